// The daemon's flags that the mirror reads, with their defaults; quentad
// defines them in its start-up.
#include <gflags/gflags.h>

DEFINE_bool(multicast, true, "mirror the bridge multicast database");
DEFINE_bool(mark_fwd_offload, true, "mark frames forwarded by the switch");
DEFINE_int32(port_untagged_vid, 1, "VLAN of untagged traffic");
