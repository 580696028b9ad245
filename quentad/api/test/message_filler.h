#pragma once

#include <cstdint>

#include <google/protobuf/message.h>

namespace ofdpa_test {

// Sets every field of a message (recursively) to a distinct non-default
// value, so that a field lost or swapped on the way shows up. In each oneof
// the member (seed mod member count) is chosen; seed < 0 leaves the message
// empty.
void fill_message(google::protobuf::Message& msg, int seed);

} // namespace ofdpa_test
