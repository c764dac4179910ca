// Reader of the compact binary form of typed values (see duqwriter.h for the format).
//
// The decoder is hand-written and re-entrant: all of its state lives on the caller's stack, so
// any number of threads decode at once without a shared lock. Structures, structure arrays and
// argument values may nest kMaxDecodeNesting levels deep; deeper input is refused with code 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vyr/typescpp/duqwriter.h"

class DUQType;
class MemoryBlob;

constexpr int kMaxDecodeNesting = 64;

// Decodes count bytes into values placed in blob. When blob is null, a registered arena with
// blocks of DecodeArenaCapacity(count) bytes is created and stored there; on any failure that arena
// is deleted and blob is reset to null before the exception leaves. A blob passed in stays with the
// caller and keeps what the failed decode had placed in it. The result is a Program when the input
// starts with the program key, otherwise a DUQTypeContainer of the input's values in order (empty
// for empty input). Format errors throw DUQType::ParseError "Parse Error <code>"; errors of the
// value classes (DUQType::InvalidType and the like) pass through unchanged.
DUQType* DecodeValue(const uint8_t* input, size_t count, MemoryBlob*& blob);

// The block size of the arena that DecodeValue creates for count input bytes: 4096, or more for
// a long input in proportion to its length, never more than MemoryBlob::kMaxRequest.
uint64_t DecodeArenaCapacity(size_t count);

// The decode core: 0 and the result on success, else the DUQErrors code that stopped the decode
// (result is then null). Exceptions of the value classes pass through.
int32_t DecodeCore(const uint8_t* input, size_t count, MemoryBlob* blob, DUQType*& result);

// The trace switch: on when the environment variable YYDEBUG, read once at load, begins with
// 'y' or 'Y'. While on, every decode writes its trace lines to the module's standard output
// (DiagnosticOut).
bool DecodeTraceEnabled();
void SetDecodeTrace(bool on);
