#pragma once
#include <cstdint>

namespace velt {

// Position of an action in an action list; lists order their actions by it.
class cindex {
 public:
  explicit cindex(uint32_t index = 0) : index(index) {}
  uint32_t get_index() const { return index; }
  bool operator<(const cindex &o) const { return index < o.index; }
  bool operator==(const cindex &o) const { return index == o.index; }
  bool operator!=(const cindex &o) const { return index != o.index; }

 private:
  uint32_t index;
};

}  // namespace velt
