/*
 * Holds an error as type, code and opaque body in cofmsg_error, and generates one sending class
 * per table row. Building such a class follows a fixed path: the public constructor hands the
 * version and the row's data to error_detail::choose, which returns the numbers or throws, and a
 * private constructor passes them on to cofmsg_error. The generated classes add constants but no
 * data members and override nothing, so packing, parsing and length come from cofmsg_error. A new
 * error needs a new row, and the exception it names must exist in velt and supply ofp_type and
 * ofp_code.
 */
#pragma once
// ERROR: every received error is parsed into cofmsg_error; the library sends
// errors through one class per type and code, generated from the table below.
#include <velt/common/cmemory.h>
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

// Built directly, it takes any type and code without a version check; the check belongs to the
// generated classes. The numbers have no setters, but unpack overwrites them with whatever the
// received error carries. That also holds for an object of a generated class, whose constants then
// need not match its contents.
class cofmsg_error : public cofmsg {
 public:
  // A null data pointer forces the body length to 0 whatever datalen says: with nullptr and 64 the
  // message has length() 12, not 76.
  explicit cofmsg_error(uint8_t version = 0, uint32_t xid = 0, uint16_t err_type = 0, uint16_t err_code = 0,
                        const uint8_t *data = nullptr, size_t datalen = 0)
      : cofmsg(version, 1, xid), err_type(err_type), err_code(err_code), body(data, data ? datalen : 0) {}

  // The 12 bytes are the 8-byte OpenFlow header and two 16-bit numbers, so a 64-byte body gives
  // 76. unpack compares the header's length with this value after filling the body, so the result
  // depends on when it is called.
  size_t length() const override { return 12 + body.length(); }
  // Needs room for the whole message and throws eInvalid otherwise, after the base class has
  // already handled the header. Without a buffer it returns right after the base call.
  void pack(uint8_t *buf, size_t buflen) override;
  // Takes everything from byte 12 to the end of the buffer as body, so buflen must be the size of
  // this one message, not of a larger read. Trailing bytes make length() exceed the header's
  // length, and the call throws eBadRequestBadLen with the fields already replaced.
  void unpack(uint8_t *buf, size_t buflen) override;

  uint16_t get_err_type() const { return err_type; }
  uint16_t get_err_code() const { return err_code; }
  // Refers to the member itself, so a later unpack changes what the caller sees, and the reference
  // must not outlive the message.
  const cmemory &get_body() const { return body; }

 private:
  // In a generated class this starts as the number choose returned, which for version 1 can differ
  // from the class's ofp_type.
  uint16_t err_type;
  uint16_t err_code;
  // Opaque here: neither pack nor unpack looks inside it. It is empty when no data was given.
  cmemory body;
};

// Which version bytes an error class may be built for.
enum class ofp_error_versions {
  // No version is refused, not even the default 0, and the OpenFlow 1.0 column is ignored.
  all,      // one numbering for every version
  // Used by five flow-mod rows. The bad_timeout row has 3 in its last column, so version 1 sends
  // type 3 with code 3, while version 4 sends the exception's own pair.
  all_of10, // every version; version 1 uses type 3 (flow-mod failed of 1.0) and its own code
  // Versions 0, 1 and 2 throw eBadVersion. Since the version argument defaults to 0, classes under
  // this rule cannot be built without naming a version.
  from_v3,  // 1.2 and later
  // Versions 0 to 3 throw. There is no upper limit, so 4 and anything above it pass.
  from_v4,  // 1.3 and later
};

// (class suffix, exception with the OpenFlow 1.3 type and code, versions, OpenFlow 1.0 code)
#define VELT_OFP_ERROR_CLASSES(X)                                                  \
  X(hello_failed_incompatible, eHelloIncompatible, all, 0)                         \
  X(hello_failed_eperm, eHelloEperm, from_v3, 0)                                   \
  X(bad_request_bad_version, eBadRequestBadVersion, all, 0)                        \
  X(bad_request_bad_type, eBadRequestBadType, all, 0)                              \
  X(bad_request_bad_stat, eBadRequestBadStat, all, 0)                              \
  X(bad_request_bad_experimenter, eBadRequestBadExperimenter, all, 0)              \
  X(bad_request_bad_exp_type, eBadRequestBadExpType, all, 0)                       \
  X(bad_request_eperm, eBadRequestEperm, all, 0)                                   \
  X(bad_request_bad_len, eBadRequestBadLen, all, 0)                                \
  X(bad_request_buffer_empty, eBadRequestBufferEmpty, all, 0)                      \
  X(bad_request_buffer_unknown, eBadRequestBufferUnknown, all, 0)                  \
  X(bad_request_bad_table_id, eBadRequestBadTableId, all, 0)                       \
  X(bad_request_is_slave, eBadRequestIsSlave, all, 0)                              \
  X(bad_request_bad_port, eBadRequestBadPort, all, 0)                              \
  X(bad_request_bad_packet, eBadRequestBadPacket, all, 0)                          \
  X(bad_request_multipart_buffer_overflow, eBadRequestMultipartBufferOverflow, all, 0) \
  X(bad_action_bad_type, eBadActionBadType, all, 0)                                \
  X(bad_action_bad_len, eBadActionBadLen, all, 0)                                  \
  X(bad_action_bad_experimenter, eBadActionBadExperimenter, all, 0)                \
  X(bad_action_bad_experimenter_type, eBadActionBadExperimenterType, all, 0)       \
  X(bad_action_bad_out_port, eBadActionBadOutPort, all, 0)                         \
  X(bad_action_bad_argument, eBadActionBadArgument, all, 0)                        \
  X(bad_action_eperm, eBadActionEperm, all, 0)                                     \
  X(bad_action_too_many, eBadActionTooMany, all, 0)                                \
  X(bad_action_bad_queue, eBadActionBadQueue, all, 0)                              \
  X(bad_action_bad_out_group, eBadActionBadOutGroup, from_v3, 0)                   \
  X(bad_action_match_inconsistent, eBadActionMatchInconsistent, from_v3, 0)        \
  X(bad_action_unsupported_order, eBadActionUnsupportedOrder, from_v3, 0)          \
  X(bad_action_bad_tag, eBadActionBadTag, from_v3, 0)                              \
  X(bad_action_bad_set_type, eBadActionBadSetType, from_v4, 0)                     \
  X(bad_action_bad_set_len, eBadActionBadSetLen, from_v4, 0)                       \
  X(bad_action_bad_set_argument, eBadActionBadSetArgument, from_v4, 0)             \
  X(bad_inst_unknown_inst, eBadInstUnknownInst, from_v3, 0)                        \
  X(bad_inst_unsup_inst, eBadInstUnsupInst, from_v3, 0)                            \
  X(bad_inst_bad_table_id, eBadInstBadTableId, from_v3, 0)                         \
  X(bad_inst_unsup_metadata, eBadInstUnsupMetadata, from_v3, 0)                    \
  X(bad_inst_unsup_metadata_mask, eBadInstUnsupMetadataMask, from_v3, 0)           \
  X(bad_inst_bad_experimenter, eBadInstBadExperimenter, from_v3, 0)                \
  X(bad_inst_bad_exp_type, eBadInstBadExpType, from_v4, 0)                         \
  X(bad_inst_bad_len, eBadInstBadLen, from_v4, 0)                                  \
  X(bad_inst_eperm, eBadInstEperm, from_v4, 0)                                     \
  X(bad_match_bad_type, eBadMatchBadType, from_v3, 0)                              \
  X(bad_match_bad_len, eBadMatchBadLen, from_v3, 0)                                \
  X(bad_match_bad_tag, eBadMatchBadTag, from_v3, 0)                                \
  X(bad_match_bad_dladdr_mask, eBadMatchBadDlAddrMask, from_v3, 0)                 \
  X(bad_match_bad_nwaddr_mask, eBadMatchBadNwAddrMask, from_v3, 0)                 \
  X(bad_match_bad_wildcards, eBadMatchBadWildcards, from_v3, 0)                    \
  X(bad_match_bad_field, eBadMatchBadField, from_v3, 0)                            \
  X(bad_match_bad_value, eBadMatchBadValue, from_v3, 0)                            \
  X(bad_match_bad_mask, eBadMatchBadMask, from_v3, 0)                              \
  X(bad_match_bad_prereq, eBadMatchBadPrereq, from_v3, 0)                          \
  X(bad_match_dup_field, eBadMatchDupField, from_v3, 0)                            \
  X(bad_match_eperm, eBadMatchEperm, from_v3, 0)                                   \
  X(flow_mod_failed_unknown, eFlowModUnknown, from_v3, 0)                          \
  X(flow_mod_failed_table_full, eFlowModTableFull, all_of10, 0)                    \
  X(flow_mod_failed_bad_table_id, eFlowModBadTableId, from_v3, 0)                  \
  X(flow_mod_failed_overlap, eFlowModOverlap, all_of10, 1)                         \
  X(flow_mod_failed_eperm, eFlowModEperm, all_of10, 2)                             \
  X(flow_mod_failed_bad_timeout, eFlowModBadTimeout, all_of10, 3)                  \
  X(flow_mod_failed_bad_command, eFlowModBadCommand, all_of10, 4)                  \
  X(flow_mod_failed_bad_flags, eFlowModBadFlags, from_v4, 0)                       \
  X(group_mod_failed_group_exists, eGroupModExists, from_v3, 0)                    \
  X(group_mod_failed_inval_group, eGroupModInvalGroup, from_v3, 0)                 \
  X(group_mod_failed_weight_unsupported, eGroupModWeightUnsupported, from_v3, 0)   \
  X(group_mod_failed_out_of_groups, eGroupModOutOfGroups, from_v3, 0)              \
  X(group_mod_failed_out_of_buckets, eGroupModOutOfBuckets, from_v3, 0)            \
  X(group_mod_failed_chaining_unsupported, eGroupModChainingUnsupported, from_v3, 0) \
  X(group_mod_failed_watch_unsupported, eGroupModWatchUnsupported, from_v3, 0)     \
  X(group_mod_failed_loop, eGroupModLoop, from_v3, 0)                              \
  X(group_mod_failed_unknown_group, eGroupModUnknownGroup, from_v3, 0)             \
  X(group_mod_failed_chained_group, eGroupModChainedGroup, from_v3, 0)             \
  X(group_mod_failed_bad_type, eGroupModBadType, from_v3, 0)                       \
  X(group_mod_failed_bad_command, eGroupModBadCommand, from_v3, 0)                 \
  X(group_mod_failed_bad_bucket, eGroupModBadBucket, from_v3, 0)                   \
  X(group_mod_failed_bad_watch, eGroupModBadWatch, from_v3, 0)                     \
  X(group_mod_failed_eperm, eGroupModEperm, from_v3, 0)                            \
  X(port_mod_failed_bad_port, ePortModBadPort, from_v3, 0)                         \
  X(port_mod_failed_bad_hwaddr, ePortModBadHwAddr, from_v3, 0)                     \
  X(port_mod_failed_bad_config, ePortModBadConfig, from_v3, 0)                     \
  X(port_mod_failed_bad_advertise, ePortModBadAdvertise, from_v3, 0)               \
  X(port_mod_failed_eperm, ePortModEperm, from_v3, 0)                              \
  X(table_mod_failed_bad_table, eTableModBadTable, from_v3, 0)                     \
  X(table_mod_failed_bad_config, eTableModBadConfig, from_v3, 0)                   \
  X(table_mod_failed_eperm, eTableModEperm, from_v3, 0)                            \
  X(switch_config_failed_bad_flags, eSwitchConfigBadFlags, from_v3, 0)             \
  X(switch_config_failed_bad_len, eSwitchConfigBadLen, from_v3, 0)                 \
  X(switch_config_failed_eperm, eSwitchConfigEPerm, from_v3, 0)                    \
  X(role_request_failed_stale, eRoleRequestStale, from_v3, 0)                      \
  X(role_request_failed_unsupported, eRoleRequestUnsupported, from_v3, 0)          \
  X(role_request_failed_bad_role, eRoleRequestBadRole, from_v3, 0)                 \
  X(meter_mod_unknown, eMeterModUnknown, from_v4, 0)                               \
  X(meter_mod_meter_exists, eMeterModMeterExists, from_v4, 0)                      \
  X(meter_mod_invalid_meter, eMeterModInvalidMeter, from_v4, 0)                    \
  X(meter_mod_unknown_meter, eMeterModUnknownMeter, from_v4, 0)                    \
  X(meter_mod_bad_command, eMeterModBadCommand, from_v4, 0)                        \
  X(meter_mod_bad_flags, eMeterModBadFlags, from_v4, 0)                            \
  X(meter_mod_bad_rate, eMeterModBadRate, from_v4, 0)                              \
  X(meter_mod_bad_burst, eMeterModBadBurst, from_v4, 0)                            \
  X(meter_mod_bad_band, eMeterModBadBand, from_v4, 0)                              \
  X(meter_mod_bad_band_value, eMeterModBadBandValue, from_v4, 0)                   \
  X(meter_mod_out_of_meters, eMeterModOutOfMeters, from_v4, 0)                     \
  X(meter_mod_out_of_bands, eMeterModOutOfBands, from_v4, 0)

namespace error_detail {
// Type and code for a version, or throws eBadVersion naming the class.
struct numbers {
  // Returned as a pair so that one call to choose settles both before the base class is built.
  uint16_t type, code;
};
numbers choose(const char *cls, uint8_t version, ofp_error_versions rule, uint16_t type, uint16_t code,
               uint16_t of10_code);
}  // namespace error_detail

// The public constructor delegates because the base needs two arguments from a single choose call.
// choose runs while those arguments are evaluated, so a refused version throws before any
// cofmsg_error is constructed. The fifth parameter tells the private overload apart. ofp_type and
// ofp_code stay the exception's OpenFlow 1.3 numbers whatever the version; get_err_type() and
// get_err_code() give what this object sends. For example, flow_mod_failed_eperm built for version
// 1 gets {3, 2}, and for version 4 the two constants.
#define VELT_DECLARE_OFP_ERROR_CLASS(name, exc, rule, of10_code)                                             \
  class cofmsg_error_##name : public cofmsg_error {                                                           \
   public:                                                                                                    \
    static constexpr ofp_error_versions versions = ofp_error_versions::rule;                                  \
    static constexpr uint16_t ofp_type = ::velt::exc::ofp_type;                                               \
    static constexpr uint16_t ofp_code = ::velt::exc::ofp_code;                                               \
    explicit cofmsg_error_##name(uint8_t version = 0, uint32_t xid = 0, const uint8_t *data = nullptr,        \
                                 size_t datalen = 0)                                                          \
        : cofmsg_error_##name(version, xid, data, datalen,                                                    \
                              error_detail::choose("cofmsg_error_" #name, version, versions, ofp_type,        \
                                                   ofp_code, of10_code)) {}                                   \
                                                                                                              \
   private:                                                                                                   \
    cofmsg_error_##name(uint8_t version, uint32_t xid, const uint8_t *data, size_t datalen,                   \
                        error_detail::numbers n)                                                              \
        : cofmsg_error(version, xid, n.type, n.code, data, datalen) {}                                        \
  };
// Expands the declaring macro once per row: the rule becomes an enumerator of ofp_error_versions
// and the exception is looked up in velt. Suffixes must be unique, since each becomes a class
// name. The table macro stays defined after this header, so other code can expand the same rows
// with its own four-parameter macro.
VELT_OFP_ERROR_CLASSES(VELT_DECLARE_OFP_ERROR_CLASS)
#undef VELT_DECLARE_OFP_ERROR_CLASS

}  // namespace openflow
}  // namespace velt
