/*
 * Holds a meter command with its flags, meter id and list of bands, sent as message type 29. The
 * constructor sets the message's version on its copy of the bands. A default-built object has
 * version 0, for which length() throws, so it needs version 4, given or decoded, before it can be
 * measured.
 */
#pragma once
// METER_MOD (OpenFlow 1.3): adds, changes or deletes meters.
#include <velt/common/openflow/cofmeterband.h>
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

class cofmsg_meter_mod : public cofmsg {
 public:
  explicit cofmsg_meter_mod(uint8_t version = 0, uint32_t xid = 0, uint16_t command = 0, uint16_t flags = 0,
                            uint32_t meter_id = 0, const cofmeter_bands &bands = cofmeter_bands(0))
      : cofmsg(version, 29, xid), command(command), flags(flags), meter_id(meter_id), meter_bands(bands) {
    // The parameter is called bands, so this names the member without this->.
    meter_bands.set_version(version);
  }

  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  std::string str() const override { return header_str() + "-Meter-Mod- "; }

  uint16_t get_command() const { return command; }
  void set_command(uint16_t v) { command = v; }
  uint16_t get_flags() const { return flags; }
  void set_flags(uint16_t v) { flags = v; }
  uint32_t get_meter_id() const { return meter_id; }
  void set_meter_id(uint32_t v) { meter_id = v; }
  cofmeter_bands &get_meter_bands() { return meter_bands; }
  const cofmeter_bands &get_meter_bands() const { return meter_bands; }
  void set_meter_bands(const cofmeter_bands &b) { meter_bands = b; }

 private:
  // Raw wire value; unpack() stores it without checking it against known commands.
  uint16_t command;
  uint16_t flags;
  uint32_t meter_id;
  cofmeter_bands meter_bands;
};

}  // namespace openflow
}  // namespace velt
