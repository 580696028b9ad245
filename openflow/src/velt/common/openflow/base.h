/*
 * Maps a protocol version byte to reserved OpenFlow numbers, with 16-bit ports for version 1,
 * 32-bit ports for versions 3 and 4, and 0 for versions that are not served.
 */
#pragma once
// OpenFlow constants whose values differ between protocol versions.
#include <cstdint>

namespace velt {
namespace openflow {

class base {
 public:
  static uint32_t get_ofp_no_buffer(uint8_t version) { return served(version) ? 0xffffffff : 0; }
  static uint32_t get_ofpp_flood_port(uint8_t version) {
    // Version 1 is tested first because served() accepts it too and would yield the 32-bit number.
    return version == 1 ? 0xfffb : served(version) ? 0xfffffffb : 0;
  }
  static uint32_t get_ofpp_controller_port(uint8_t version) {
    return version == 1 ? 0xfffd : served(version) ? 0xfffffffd : 0;
  }
  static uint8_t get_ofptt_all(uint8_t version) { return served(version) ? 0xff : 0; }

 private:
  static bool served(uint8_t version) { return version == 1 || version == 3 || version == 4; }
};

}  // namespace openflow
}  // namespace velt
