// Conversions of object handles to typed values, so that handle lists can be answered as
// method results.
#pragma once

#include <cstdint>
#include <span>

#include "tools/objhandle.h"
#include "vyr/typescpp/duqarray.h"
#include "vyr/typescpp/duqcontainer.h"
#include "vyr/typescpp/duqstruct.h"

// An ExtendedHandleType in blob: with the node name as its name part, or no name part when
// the node name is empty.
ExtendedHandleType* MakeExtendedHandle(MemoryBlob* blob, const CompleteObjectHandle& handle);

// The handles in order as a structure array in blob (empty for an empty list).
DUQStrucArray<ExtendedHandleType>* MakeHandleStrucArray(
    std::span<const CompleteObjectHandle> handles, MemoryBlob* blob);

// A Uint32Array in blob holding the handles in order; fewer than 2^30 handles.
Uint32Array* MakeHandleArray(MemoryBlob* blob, std::span<const uint32_t> handles);
