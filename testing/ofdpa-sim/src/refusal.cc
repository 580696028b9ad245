/*
 * Maps a refusal_kind to its name, its OpenFlow error type and code, and the exception to throw,
 * all from one row of a table expanded from OFDPA_SIM_REFUSALS.
 */
#include "refusal.h"

#include <velt/common/exception.h>

namespace ofdpa_sim {
namespace {

struct refusal_desc {
  const char *name;
  uint16_t type, code;
  void (*raise)();
};

const refusal_desc descs[] = {
#define OFDPA_SIM_REFUSAL_DESC(kind, error)                                    \
  {#kind, velt::error::ofp_type, velt::error::ofp_code, [] { throw velt::error(); }},
    OFDPA_SIM_REFUSALS(OFDPA_SIM_REFUSAL_DESC)
#undef OFDPA_SIM_REFUSAL_DESC
};

// The kind is the row index, unchecked, so rows must follow the enumerators' order.
const refusal_desc &desc(refusal_kind kind) { return descs[static_cast<size_t>(kind)]; }

} // namespace

const char *refusal_name(refusal_kind kind) { return desc(kind).name; }
uint16_t refusal_type(refusal_kind kind) { return desc(kind).type; }
uint16_t refusal_code(refusal_kind kind) { return desc(kind).code; }

void raise(refusal_kind kind) {
  desc(kind).raise();
  throw velt::eBadRequestBadLen(); // not reached: every raiser throws
}

} // namespace ofdpa_sim
