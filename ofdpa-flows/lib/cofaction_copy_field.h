#pragma once
// Body of the copy-field experimenter action (ONF extension 320, OpenFlow
// 1.3), the bytes after the experimenter id.
#include <cstdint>

#include <velt/common/cmemory.h>

namespace velt {
namespace openflow {
namespace experimental {
namespace ext320 {

constexpr uint32_t ONF_EXPERIMENTER_ID = 0x4f4e4600;
constexpr uint16_t ONF_ET_COPY_FIELD = 3200;

// Layout, big-endian: exp_type (2), pad (2), n_bits (2), src_offset (2),
// dst_offset (2), pad (2), then the source OXM id (with its experimenter id
// when that is not 0) and the destination OXM id (likewise). Every setter
// refuses a block too short for what it writes and leaves the bytes it has
// not reached unchanged.
class cofaction_body_copy_field : public cmemory {
 public:
  explicit cofaction_body_copy_field(size_t len = 0) : cmemory(len) {}
  ~cofaction_body_copy_field() override;

  void set_exp_type(uint16_t exp_type);
  void set_n_bits(uint16_t n_bits);
  void set_src_offset(uint16_t src_offset);
  void set_dst_offset(uint16_t dst_offset);
  void set_oxm_ids(uint32_t src_oxm_id, uint32_t src_exp_id, uint32_t dst_oxm_id, uint32_t dst_exp_id);

 private:
  void set_u16(size_t offset, uint16_t value, const char *func, const char *msg);
};

}  // namespace ext320
}  // namespace experimental
}  // namespace openflow
}  // namespace velt
