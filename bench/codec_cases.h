// The three decode workloads shared by the codec benchmarks: a 100-statement read program, 100
// mixed results and a 500-record log array, each built as typed values and encoded once.
#pragma once

#include <cstdint>
#include <vector>

#include "vyr/typescpp/duqtypes.h"
#include "vyr/typescpp/duqwriter.h"

namespace bench {

inline std::vector<uint8_t> Encode(const DUQType& v) {
  std::vector<uint8_t> buf(1 << 16);
  DUQValueWriter w(buf.data(), buf.size());
  if (v.isKind(DUQKind::Program)) {
    v.encode(w);
  } else {
    v.write(w);
  }
  buf.resize(w.BytesWritten());
  return buf;
}

// 100 statements reading registers: handle, read method, no argument.
inline Program* ReadProgram(MemoryBlob* b) {
  auto* p = DUQNew<Program>(b);
  for (uint32_t i = 0; i < 100; ++i)
    p->append(
        DUQNew<Statement>(b, 0x4000 + i, DUQNew<MethodInvocation>(b, 5u, DUQNew<VoidType>(b))));
  return p;
}

// 100 mixed results: numbers, texts, booleans and error values.
inline DUQTypeContainer* MixedResults(MemoryBlob* b) {
  auto* c = DUQNew<DUQTypeContainer>(b);
  for (uint32_t i = 0; i < 20; ++i) {
    c->append(DUQNew<Float64Type>(b, 230.5 + i));
    c->append(DUQNew<UnsignedType>(b, 1000 * i));
    c->append(DUQMakeChar08Array(b, "Phase A voltage", true));
    c->append(DUQNew<BooleanType>(b, i & 1));
    c->append(DUQNew<ExceptionType>(b, 5u, *DUQNew<VoidType>(b), "No value received from device."));
  }
  return c;
}

// 500 data-log records of a number, a time and eight channel values.
inline DUQStrucArray<LogRecordType>* LogArray(MemoryBlob* b) {
  auto* a = DUQNew<DUQStrucArray<LogRecordType>>(b);
  for (uint32_t r = 0; r < 500; ++r) {
    auto* values = DUQNew<DUQTypeContainer>(b);
    for (int ch = 0; ch < 8; ++ch) values->append(DUQNew<Float64Type>(b, r * 0.25 + ch));
    a->append(DUQNew<LogRecordType>(b, DUQNew<UnsignedType>(b, 100000 + r),
                                    DUQNew<Float64Type>(b, 1.7e9 + r * 900), values));
  }
  return a;
}

// The encoded bytes of one workload, made once and kept.
template <auto Build>
const std::vector<uint8_t>& EncodedOnce() {
  static const auto* bytes = [] {
    RegisteredMemoryBlob blob(4096);
    return new std::vector<uint8_t>(Encode(*Build(&blob)));
  }();
  return *bytes;
}

inline const std::vector<uint8_t>& ReadProgramBytes() {
  return EncodedOnce<ReadProgram>();
}
inline const std::vector<uint8_t>& MixedResultsBytes() {
  return EncodedOnce<MixedResults>();
}
inline const std::vector<uint8_t>& LogArrayBytes() {
  return EncodedOnce<LogArray>();
}

}  // namespace bench
