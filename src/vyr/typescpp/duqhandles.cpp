/*
 * Turns object handles into typed values in a given arena, either as structures that can carry a
 * node name or as a plain array of numbers. The structure array is built by passing each handle
 * through MakeExtendedHandle.
 */
#include "vyr/typescpp/duqhandles.h"

#include <string>

#include "tools/zrxmsg.h"

ExtendedHandleType* MakeExtendedHandle(MemoryBlob* blob, const CompleteObjectHandle& handle) {
  if (handle.NodeName().IsEmpty()) return DUQNew<ExtendedHandleType>(blob, handle.Handle());
  return DUQNew<ExtendedHandleType>(blob, handle.Handle(), handle.NodeName().View());
}

DUQStrucArray<ExtendedHandleType>* MakeHandleStrucArray(
    std::span<const CompleteObjectHandle> handles, MemoryBlob* blob) {
  auto* array = DUQNew<DUQStrucArray<ExtendedHandleType>>(blob);
  for (const CompleteObjectHandle& h : handles) array->appendCopy(MakeExtendedHandle(blob, h));
  return array;
}

Uint32Array* MakeHandleArray(MemoryBlob* blob, std::span<const uint32_t> handles) {
  // The element storage size must fit in 32 bits.
  if (handles.size() >= (size_t{1} << 30)) {
    // At four bytes an element, 2^30 handles would take 2^32 bytes, one more than 32 bits can
    // express.
    throw ZRXmsg(ZRString("MakeHandleArray: too many handles: ") +
                 std::to_string(handles.size()).c_str());
  }
  auto* array = DUQNew<Uint32Array>(blob, static_cast<uint32_t>(handles.size()));
  for (uint32_t i = 0; i < handles.size(); ++i) array->data()[i] = handles[i];
  return array;
}
