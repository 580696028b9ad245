/*
 * Separates the generic element, a memory block with a type and length header, from the version
 * bitmap built on it and from the list that owns such elements. To negotiate, a caller fills a
 * bitmap with its versions, combines it with the peer's through operator& and asks the result for
 * its highest version.
 */
#pragma once
// The body of HELLO: a list of type-length elements, of which only the
// version bitmap is kept. Connections intersect two bitmaps to pick the
// protocol version they speak.
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <velt/common/cmemory.h>
#include <velt/common/exception.h>

namespace velt {
namespace openflow {

// Abstract because of clone(); usable elements come from derived classes.
class cofhello_elem : public cmemory {
 public:
  explicit cofhello_elem(size_t size = 4);
  cofhello_elem(const uint8_t *buf, size_t buflen);
  cofhello_elem(const cofhello_elem &other);
  cofhello_elem &operator=(const cofhello_elem &other);
  ~cofhello_elem() override = default;

  uint8_t *assign(const uint8_t *buf, size_t buflen) override;
  size_t length() const override;
  uint8_t *resize(size_t len) override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  virtual cofhello_elem *clone() const = 0;

  // Header fields as stored in the block (zero when the block is shorter).
  uint16_t get_type() const;
  void set_type(uint16_t type);
  uint16_t get_length() const;
  void set_length(uint16_t len);
};

// The vector holds the bitmap's real content. The block supplies only the four header bytes when
// packing, so changing its later bytes does not change the versions.
class cofhello_elem_versionbitmap : public cofhello_elem {
 public:
  cofhello_elem_versionbitmap();
  cofhello_elem_versionbitmap(const uint8_t *buf, size_t buflen);
  cofhello_elem_versionbitmap(const cofhello_elem_versionbitmap &other);
  explicit cofhello_elem_versionbitmap(const cofhello_elem &elem);
  cofhello_elem_versionbitmap &operator=(const cofhello_elem_versionbitmap &other);
  ~cofhello_elem_versionbitmap() override = default;

  size_t length() const override;
  uint8_t *resize(size_t len) override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  // The caller owns the returned copy and must delete it.
  cofhello_elem *clone() const override { return new cofhello_elem_versionbitmap(*this); }

  void add_ofp_version(uint8_t v);
  void drop_ofp_version(uint8_t v);
  bool has_ofp_version(uint8_t v) const;
  void clear_ofp_versions();
  // Returns 0 when no version is set, so a caller must treat 0 as no match.
  uint8_t get_highest_ofp_version() const;
  cofhello_elem_versionbitmap operator&(const cofhello_elem_versionbitmap &other) const;
  std::string str() const;

  const std::vector<uint32_t> &get_bitmaps() const { return bitmaps; }

 private:
  std::vector<uint32_t> bitmaps;
};

class cofhelloelems {
 public:
  cofhelloelems() = default;
  cofhelloelems(const cofhelloelems &other);
  // Copies the element itself and not its pointer; two lists sharing one pointer would both delete
  // it.
  cofhelloelems &operator=(const cofhelloelems &other);
  virtual ~cofhelloelems() { clear(); }

  void clear();
  cofhello_elem_versionbitmap &add_hello_elem_versionbitmap();
  cofhello_elem_versionbitmap &set_hello_elem_versionbitmap();
  // Throws eHelloElemsNotFound if there is no bitmap, so ask has_hello_elem_versionbitmap() first.
  const cofhello_elem_versionbitmap &get_hello_elem_versionbitmap() const;
  void drop_hello_elem_versionbitmap();
  bool has_hello_elem_versionbitmap() const;

  size_t length() const;
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);

 private:
  // Owning pointers, at most one element for each type; clear() and the destructor free them.
  std::map<uint8_t, cofhello_elem *> elems;
};

std::ostream &operator<<(std::ostream &os, const cofhello_elem &elem);
std::ostream &operator<<(std::ostream &os, const cofhello_elem_versionbitmap &elem);

}  // namespace openflow
}  // namespace velt
