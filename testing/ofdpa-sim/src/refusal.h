#pragma once
// The OpenFlow errors with which the simulated switch refuses a request, one
// line each: the kind and the library's exception, whose class makes the
// error reply and carries its OpenFlow type and code.
#include <cstdint>
#include <string>

#define OFDPA_SIM_REFUSALS(X)                                          \
  X(bad_len, eBadRequestBadLen)                                        \
  X(buffer_unknown, eBadRequestBufferUnknown)                          \
  X(bad_port, eBadRequestBadPort)                                      \
  X(bad_experimenter, eBadRequestBadExperimenter)                      \
  X(bad_action, eBadActionBadType)                                     \
  X(bad_out_port, eBadActionBadOutPort)                                \
  X(bad_out_group, eBadActionBadOutGroup)                              \
  X(unsup_inst, eBadInstUnsupInst)                                     \
  X(bad_goto, eBadInstBadTableId)                                      \
  X(bad_field, eBadMatchBadField)                                      \
  X(bad_value, eBadMatchBadValue)                                      \
  X(bad_prereq, eBadMatchBadPrereq)                                    \
  X(bad_table, eFlowModBadTableId)                                     \
  X(bad_command, eFlowModBadCommand)                                   \
  X(group_exists, eGroupModExists)                                     \
  X(invalid_group, eGroupModInvalGroup)                                \
  X(chaining_unsupported, eGroupModChainingUnsupported)                \
  X(unknown_group, eGroupModUnknownGroup)                              \
  X(chained_group, eGroupModChainedGroup)                              \
  X(bad_group_type, eGroupModBadType)                                  \
  X(bad_group_command, eGroupModBadCommand)                            \
  X(bad_bucket, eGroupModBadBucket)                                    \
  X(port_mod_bad_port, ePortModBadPort)                                \
  X(port_mod_bad_hwaddr, ePortModBadHwAddr)

namespace ofdpa_sim {

enum class refusal_kind {
#define OFDPA_SIM_REFUSAL_ENUM(kind, error) kind,
  OFDPA_SIM_REFUSALS(OFDPA_SIM_REFUSAL_ENUM)
#undef OFDPA_SIM_REFUSAL_ENUM
};

struct refusal {
  refusal_kind kind;
  std::string why;
};

const char *refusal_name(refusal_kind kind);
uint16_t refusal_type(refusal_kind kind);
uint16_t refusal_code(refusal_kind kind);
// Throws the library exception of the kind; the library answers the request
// with its error.
[[noreturn]] void raise(refusal_kind kind);

} // namespace ofdpa_sim
