// What the switch offers only over the OF-DPA RPC service: source-MAC
// learning per port, LAGs, spanning-tree groups and KNET interfaces.
#include <cerrno>
#include <mutex>

#include <glog/logging.h>

#include "of-dpa/controller.h"
#include "of-dpa/controller_bookkeeping.h"
#include "of-dpa/controller_ops.h"
#include "of-dpa/ofdpa_client.h"

namespace quenta {

namespace {

constexpr uint32_t lag_id_of(uint16_t number) {
  return PORT_KIND_LAG << 16 | number;
}

// The number of the next LAG, counted for the whole process and never set
// back: a switch that was not restarted still reports the LAGs of an
// earlier connection, which its port list deletes, so a LAG made after a
// reconnect must not take one of their numbers.
std::mutex lag_number_mutex;
uint16_t next_lag_number = 1;

struct hex_id {
  uint32_t id;
};
std::ostream &operator<<(std::ostream &os, hex_id h) {
  return os << "0x" << std::hex << h.id << std::dec;
}

} // namespace

// --- learning ------------------------------------------------------------------

int controller::port_set_learn(uint32_t port_id,
                               sai_bridge_port_fdb_learning_t mode) {
  return rpc_call("port_set_learn", [&](ofdpa_client &c) {
    uint32_t flags;
    if (sai_learn_mode_to_flags(mode, &flags) != 0)
      return -EINVAL;
    return c.ofdpaPortSourceMacLearningSet(port_id, flags);
  });
}

int controller::port_set_move_learn(uint32_t port_id,
                                    sai_bridge_port_fdb_learning_t mode) {
  return rpc_call("port_set_move_learn", [&](ofdpa_client &c) {
    uint32_t flags;
    if (sai_learn_mode_to_flags(mode, &flags) != 0)
      return -EINVAL;
    return c.ofdpaPortSourceMacMoveLearningSet(port_id, flags);
  });
}

// --- LAGs ----------------------------------------------------------------------

int controller::lag_create(uint32_t *lag_id, std::string name, uint8_t mode) {
  return rpc_call("lag_create", [&](ofdpa_client &c) {
    if (!lag_id)
      return -EINVAL;
    uint16_t n;
    {
      std::lock_guard<std::mutex> lock(flood_groups_mutex);
      std::lock_guard<std::mutex> number_lock(lag_number_mutex);
      n = take_lag_number(next_lag_number, lags);
      if (n == 0) {
        LOG(ERROR) << "lag_create: maximum number of lags were created.";
        return -EINVAL;
      }
      lags[n];
    }
    *lag_id = lag_id_of(n);
    // The number stays taken also when the switch refuses the trunk: a
    // lost reply may have created it after all.
    return c.OfdpaTrunkCreate(*lag_id, name, mode);
  });
}

int controller::lag_remove(uint32_t lag_id) {
  return rpc_call("lag_remove", [&](ofdpa_client &c) {
    // Any other kind of id would take the bookkeeping of an unrelated LAG
    // along.
    if (port_kind(lag_id) != PORT_KIND_LAG) {
      LOG(ERROR) << "lag_remove: invalid lag_id " << hex_id{lag_id};
      return -EINVAL;
    }
    size_t rv;
    {
      std::lock_guard<std::mutex> lock(flood_groups_mutex);
      rv = lags.erase(lag_id & 0xffff);
    }
    if (rv != 1)
      LOG(WARNING) << "lag_remove: rv=" << rv
                   << " entries in lag map were removed";
    return c.OfdpaTrunkDelete(lag_id);
  });
}

int controller::lag_member_change(const char *func, uint32_t lag_id,
                                  uint32_t port_id, bool add) {
  if (port_kind(lag_id) != PORT_KIND_LAG) {
    LOG(ERROR) << func << ": invalid lag_id " << hex_id{lag_id};
    return -EINVAL;
  }
  std::lock_guard<std::mutex> lock(flood_groups_mutex);
  auto it = lags.find(lag_id & 0xffff);
  if (it == lags.end()) {
    LOG(ERROR) << func << ": lag_id does not exist " << hex_id{lag_id};
    return -ENODATA;
  }
  if (add) {
    it->second.insert(port_id);
  } else if (it->second.erase(port_id) == 0) {
    LOG(ERROR) << func << ": failed to remove port_id=" << hex_id{port_id}
               << " from lag_id=" << hex_id{lag_id};
    return -EINVAL;
  }
  return 0;
}

// The member stays recorded also when the switch refuses it.
int controller::lag_add_member(uint32_t lag_id, uint32_t port_id) {
  return rpc_call("lag_add_member", [&](ofdpa_client &c) {
    const int rv = lag_member_change("lag_add_member", lag_id, port_id, true);
    return rv != 0 ? rv : c.OfdpaPortTrunkGroupSet(port_id, lag_id);
  });
}

int controller::lag_remove_member(uint32_t lag_id, uint32_t port_id) {
  return rpc_call("lag_remove_member", [&](ofdpa_client &c) {
    const int rv =
        lag_member_change("lag_remove_member", lag_id, port_id, false);
    return rv != 0 ? rv : c.OfdpaPortTrunkGroupSet(port_id, 0);
  });
}

int controller::lag_set_member_active(uint32_t lag_id, uint32_t port_id,
                                      uint8_t active) {
  return rpc_call("lag_set_member_active", [&](ofdpa_client &c) {
    if (lag_id == 0) {
      LOG(ERROR) << "lag_set_member_active: invalid lag_id";
      return -EINVAL;
    }
    if (port_id == 0) {
      LOG(ERROR) << "lag_set_member_active: invalid port_id";
      return -EINVAL;
    }
    return c.OfdpaTrunkPortMemberActiveSet(port_id, lag_id, active);
  });
}

int controller::lag_set_mode(uint32_t lag_id, uint8_t mode) {
  return rpc_call("lag_set_mode", [&](ofdpa_client &c) {
    return c.ofdpaTrunkPortPSCSet(lag_id, mode);
  });
}

// --- spanning-tree groups ------------------------------------------------------------

int controller::ofdpa_stg_create(uint16_t vlan_id) {
  return rpc_call("ofdpa_stg_create", [&](ofdpa_client &c) {
    if (!valid_vid(vlan_id))
      return -EINVAL;
    int id;
    {
      std::lock_guard<std::mutex> lock(flood_groups_mutex);
      if (const uint32_t existing = lookup_stpid(vlan_stg, vlan_id))
        return static_cast<int>(existing);
      id = find_free_stgid(next_stg_id, stg_used);
    }
    if (id < 0) {
      LOG(ERROR) << "ofdpa_stg_create: failed to allocate STG ID: " << id;
      return id;
    }
    int rv = c.ofdpaStgCreate(id);
    if (rv < 0) {
      LOG(ERROR) << "ofdpa_stg_create: failed to create the STP group";
      return rv;
    }
    rv = c.ofdpaStgVlanAdd(vlan_id, id);
    if (rv < 0) {
      LOG(ERROR) << "ofdpa_stg_create: failed to add VLAN=" << vlan_id
                 << " to the STP group=" << id;
      // A group left in the switch would make every later create of this
      // id fail.
      if (c.ofdpaStgDestroy(id) < 0) {
        LOG(ERROR) << "ofdpa_stg_create: failed to destroy the STP group="
                   << id << ", its id stays taken";
        std::lock_guard<std::mutex> lock(flood_groups_mutex);
        stg_used.set(id);
      }
      return rv;
    }
    std::lock_guard<std::mutex> lock(flood_groups_mutex);
    vlan_stg[vlan_id] = id;
    stg_used.set(id);
    return rv;
  });
}

int controller::ofdpa_stg_destroy(uint16_t vlan_id) {
  return rpc_call("ofdpa_stg_destroy", [&](ofdpa_client &c) {
    uint32_t id;
    {
      std::lock_guard<std::mutex> lock(flood_groups_mutex);
      id = lookup_stpid(vlan_stg, vlan_id);
    }
    if (id == 0)
      return 0;
    const int rv = c.ofdpaStgDestroy(id);
    if (rv < 0) {
      LOG(ERROR) << "ofdpa_stg_destroy: failed to destroy the STP group";
      return rv;
    }
    std::lock_guard<std::mutex> lock(flood_groups_mutex);
    vlan_stg.erase(vlan_id);
    stg_used.reset(id);
    return rv;
  });
}

int controller::ofdpa_stg_state_port_set(uint32_t port_id, uint16_t vlan_id,
                                         uint8_t state) {
  return rpc_call("ofdpa_stg_state_port_set", [&](ofdpa_client &c) {
    const char *name = stg_state_name(state);
    if (!name || !valid_vid(vlan_id))
      return -EINVAL;
    uint32_t id;
    {
      std::lock_guard<std::mutex> lock(flood_groups_mutex);
      id = lookup_stpid(vlan_stg, vlan_id);
    }
    const int rv =
        c.ofdpaStgStatePortSet(port_id, name, id ? id : default_stg_id);
    if (rv < 0)
      LOG(ERROR) << "ofdpa_stg_state_port_set: failed to set the STP state";
    return rv;
  });
}

// --- KNET ------------------------------------------------------------------------------
// No connection check: the port manager deletes the KNET interfaces while
// the close of the datapath reports its ports as gone.

int controller::port_knet_create(uint32_t port_id) {
  return rpc_call_unchecked("port_knet_create", [&](ofdpa_client &c) {
    return c.ofdpaPortKnetCreate(port_id);
  });
}

int controller::port_knet_delete(uint32_t port_id) {
  return rpc_call_unchecked("port_knet_delete", [&](ofdpa_client &c) {
    return c.ofdpaPortKnetDelete(port_id);
  });
}

} // namespace quenta
