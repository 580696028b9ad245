/*
 * Fills in the body of a copy-field action, in network byte order, inside the memory block
 * inherited from cmemory. The 16-bit setters share one checked write into the fixed 12 bytes, and
 * set_oxm_ids() writes the variable part behind them. Nothing here grows the block, so the caller
 * sizes it beforehand: 20 bytes with two plain ids, up to 28 when both carry an experimenter id.
 * The setters touch separate bytes and may run in any order.
 */
#include <velt/ofdpa/cofaction_copy_field.h>

#include <velt/common/exception.h>
#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {
namespace experimental {
namespace ext320 {

namespace {
constexpr size_t fixed_len = 12;  // everything before the OXM ids
}

cofaction_body_copy_field::~cofaction_body_copy_field() = default;

// Asks for the whole fixed part, not just offset + 2, so even exp_type is refused on a 6-byte
// block. func and msg make the exception name the public setter.
void cofaction_body_copy_field::set_u16(size_t offset, uint16_t value, const char *func, const char *msg) {
  if (memlen() < fixed_len)
    throw eInvalid(msg, __FILE__, func, __LINE__);
  wire::put16(somem() + offset, value);
}

void cofaction_body_copy_field::set_exp_type(uint16_t v) {
  set_u16(0, v, "set_exp_type", "cofaction_body_copy_field::set_exp_type()");
}

void cofaction_body_copy_field::set_n_bits(uint16_t v) {
  set_u16(4, v, "set_n_bits", "cofaction_body_copy_field::set_n_bits()");
}

void cofaction_body_copy_field::set_src_offset(uint16_t v) {
  set_u16(6, v, "set_src_offset", "cofaction_body_copy_field::set_src_offset()");
}

void cofaction_body_copy_field::set_dst_offset(uint16_t v) {
  set_u16(8, v, "set_dst_offset", "cofaction_body_copy_field::set_dst_offset()");
}

void cofaction_body_copy_field::set_oxm_ids(uint32_t src_oxm_id, uint32_t src_exp_id, uint32_t dst_oxm_id,
                                            uint32_t dst_exp_id) {
  auto fail = [](const char *msg, int line) { return eInvalid(msg, __FILE__, "set_oxm_ids", line); };
  if (memlen() < fixed_len)
    throw fail("cofaction_body_copy_field::set_oxm_ids()", __LINE__);
  // Cannot wrap, because shorter blocks were refused above.
  const size_t room = memlen() - fixed_len;
  const size_t src_len = src_exp_id ? 8 : 4;
  const size_t dst_len = dst_exp_id ? 8 : 4;
  // Every source needs room for at least a 4-byte destination behind it.
  if (room < 8)
    throw fail(src_exp_id ? "cofaction_body_copy_field::set_oxm_id() too short, not enough space for storing 64bit src_oxm_id"
                          : "cofaction_body_copy_field::set_oxm_id() too short, not enough space for storing 32bit src_oxm_id",
               __LINE__);
  uint8_t *p = somem() + fixed_len;
  wire::put32(p, src_oxm_id);
  if (src_exp_id)
    wire::put32(p + 4, src_exp_id);
  // The source is already written when this check fails: with room for 8 bytes and a source that
  // takes all 8, the exception leaves the new source id in the block.
  if (room < src_len + dst_len)
    throw fail(dst_exp_id ? "cofaction_body_copy_field::set_oxm_id() too short, not enough space for storing 64bit dst_oxm_id"
                          : "cofaction_body_copy_field::set_oxm_id() too short, not enough space for storing 32bit dst_oxm_id",
               __LINE__);
  // The destination follows the source directly, at byte 16 or 20 of the body.
  wire::put32(p + src_len, dst_oxm_id);
  if (dst_exp_id)
    wire::put32(p + src_len + 4, dst_exp_id);
}

}  // namespace ext320
}  // namespace experimental
}  // namespace openflow
}  // namespace velt
