// An object's handle, with the name of its node when the object belongs to another node.
// Text form: the handle in hexadecimal with the 0x prefix (0 alone for zero), then, when there
// is a node name, an at sign and the name.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "tools/zrstring.h"

class CompleteObjectHandle {
 public:
  explicit CompleteObjectHandle(uint32_t handle = 0);
  CompleteObjectHandle(uint32_t handle, const ZRString& nodeName)
      : mHandle(handle), mNodeName(nodeName) {}
  CompleteObjectHandle(const CompleteObjectHandle&) = default;
  CompleteObjectHandle& operator=(const CompleteObjectHandle&) = default;
  virtual ~CompleteObjectHandle() = default;

  uint32_t Handle() const { return mHandle; }
  const ZRString& NodeName() const { return mNodeName; }
  void SetHandle(uint32_t handle) { mHandle = handle; }
  void SetNodeName(const ZRString& name) { mNodeName = name; }

  virtual std::ostream& Print(std::ostream& out) const;
  virtual std::istream& Read(std::istream& in);

  bool operator==(const CompleteObjectHandle& o) const {
    return mHandle == o.mHandle && mNodeName == o.mNodeName;
  }
  bool operator!=(const CompleteObjectHandle& o) const { return !(*this == o); }

 private:
  uint32_t mHandle;
  ZRString mNodeName;
};

uint32_t CompleteObjectHandleHash(const CompleteObjectHandle& h);

struct CompleteObjectHandleHasher {
  size_t operator()(const CompleteObjectHandle& h) const { return CompleteObjectHandleHash(h); }
};

inline std::ostream& operator<<(std::ostream& out, const CompleteObjectHandle& h) {
  return h.Print(out);
}
inline std::istream& operator>>(std::istream& in, CompleteObjectHandle& h) {
  return h.Read(in);
}
