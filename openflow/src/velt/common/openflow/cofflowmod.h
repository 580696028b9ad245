/*
 * Holds the fields of a flow-mod together with a match, an action list and an instruction list,
 * and declares their wire conversion. Both lists exist under every version, but the version
 * decides which one is measured, packed and checked. Callers set the version, fill the fields and
 * the lists through references, and then pack; for reading they set the version before unpack.
 */
#pragma once
// Body of a FLOW_MOD message.
#include <cstdint>
#include <string>

#include <velt/common/openflow/cofactions.h>
#include <velt/common/openflow/cofinstructions.h>
#include <velt/common/openflow/cofmatch.h>

namespace velt {
namespace openflow {

class cofflowmod {
 public:
  // The match starts with type OFPMT_OXM whatever the version, and all parts start with the body's
  // version.
  explicit cofflowmod(uint8_t ofp_version = 0)
      : ofp_version(ofp_version), match(ofp_version, OFPMT_OXM), actions(ofp_version), instructions(ofp_version) {}
  virtual ~cofflowmod() = default;
  cofflowmod(const cofflowmod &) = default;
  cofflowmod &operator=(const cofflowmod &) = default;

  size_t length() const;
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);
  void check_prerequisites() const;
  std::string str() const;

  uint8_t get_version() const { return ofp_version; }
  // The body and every list it holds speak one version.
  void set_version(uint8_t v) {
    ofp_version = v;
    match.set_version(v);
    actions.set_version(v);
    instructions.set_version(v);
  }
  const cofmatch &get_match() const { return match; }
  // Returns the member itself for editing in place, as do the other set_ methods without an
  // argument. A version changed through such a reference does not reach the body.
  cofmatch &set_match() { return match; }
  const cofactions &get_actions() const { return actions; }
  cofactions &set_actions() { return actions; }
  const cofinstructions &get_instructions() const { return instructions; }
  cofinstructions &set_instructions() { return instructions; }

  uint8_t get_command() const { return command; }
  void set_command(uint8_t v) { command = v; }
  uint8_t get_table_id() const { return table_id; }
  void set_table_id(uint8_t v) { table_id = v; }
  uint16_t get_idle_timeout() const { return idle_timeout; }
  void set_idle_timeout(uint16_t v) { idle_timeout = v; }
  uint16_t get_hard_timeout() const { return hard_timeout; }
  void set_hard_timeout(uint16_t v) { hard_timeout = v; }
  uint64_t get_cookie() const { return cookie; }
  void set_cookie(uint64_t v) { cookie = v; }
  uint64_t get_cookie_mask() const { return cookie_mask; }
  void set_cookie_mask(uint64_t v) { cookie_mask = v; }
  uint16_t get_priority() const { return priority; }
  void set_priority(uint16_t v) { priority = v; }
  uint32_t get_buffer_id() const { return buffer_id; }
  void set_buffer_id(uint32_t v) { buffer_id = v; }
  uint32_t get_out_port() const { return out_port; }
  void set_out_port(uint32_t v) { out_port = v; }
  uint32_t get_out_group() const { return out_group; }
  void set_out_group(uint32_t v) { out_group = v; }
  uint16_t get_flags() const { return flags; }
  void set_flags(uint16_t v) { flags = v; }

 private:
  uint8_t ofp_version;
  cofmatch match;
  // Sent in version 1 only; versions 3 and 4 send the instructions instead.
  cofactions actions;
  cofinstructions instructions;
  uint8_t command = 0;
  uint8_t table_id = 0;
  uint16_t idle_timeout = 0;
  uint16_t hard_timeout = 0;
  uint64_t cookie = 0;
  uint64_t cookie_mask = 0;
  uint16_t priority = 0;
  // All ones is the default for the buffer, port and group ids; str() prints it as -1.
  uint32_t buffer_id = 0xffffffff;
  uint32_t out_port = 0xffffffff;
  uint32_t out_group = 0xffffffff;
  uint16_t flags = 0;
};

}  // namespace openflow
}  // namespace velt
