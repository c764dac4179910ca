// The codec beside msgpack-c on the same logical data (float64 values on both sides) and beside
// a memcpy of the same bytes (compare their bytes per second), measured in random interleaving
// within one run. Decoding reads the encoded bytes into a fresh arena (msgpack-c: its zone);
// encoding writes a value tree built beforehand into a reused buffer (msgpack-c: its object tree
// into a reused sbuffer). At the end it prints, per workload, the ratio of our time to msgpack-c's
// for each side (medians of the repetitions), and the throughput on 8 threads over that on one.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <msgpack.hpp>
#include <string>
#include <vector>

#include "codec_cases.h"
#include "ratio_report.h"
#include "vyr/typescpp/duqdecode.h"

namespace {

// The state of the module after its attach: values no longer verify their arena.
const bool kAttached = (SetArenaOwnershipCheck(false), true);

// The msgpack form of each workload: a statement is [handle, method, nil], an error value
// [code, nil, message], a log record [number, time, [eight values]].
std::vector<char> PackReadProgram() {
  msgpack::sbuffer out;
  msgpack::packer<msgpack::sbuffer> pk(out);
  pk.pack_array(100);
  for (uint32_t i = 0; i < 100; ++i) {
    pk.pack_array(3);
    pk.pack(0x4000 + i);
    pk.pack(5u);
    pk.pack_nil();
  }
  return {out.data(), out.data() + out.size()};
}

std::vector<char> PackMixedResults() {
  msgpack::sbuffer out;
  msgpack::packer<msgpack::sbuffer> pk(out);
  pk.pack_array(100);
  for (uint32_t i = 0; i < 20; ++i) {
    pk.pack_double(230.5 + i);
    pk.pack(1000 * i);
    pk.pack(std::string("Phase A voltage"));
    pk.pack(static_cast<bool>(i & 1));
    pk.pack_array(3);
    pk.pack(5u);
    pk.pack_nil();
    pk.pack(std::string("No value received from device."));
  }
  return {out.data(), out.data() + out.size()};
}

std::vector<char> PackLogArray() {
  msgpack::sbuffer out;
  msgpack::packer<msgpack::sbuffer> pk(out);
  pk.pack_array(500);
  for (uint32_t r = 0; r < 500; ++r) {
    pk.pack_array(3);
    pk.pack(100000 + r);
    pk.pack_double(1.7e9 + r * 900);
    pk.pack_array(8);
    for (int ch = 0; ch < 8; ++ch) pk.pack_double(r * 0.25 + ch);
  }
  return {out.data(), out.data() + out.size()};
}

struct Workload {
  const char* name;
  const std::vector<uint8_t>& ours;
  std::vector<char> theirs;
  const DUQType* oursValue;            // the same data as typed values, kept for the run
  msgpack::object_handle theirsValue;  // and as msgpack-c's object tree
};

// Values that live for the whole run, in one arena that is never freed.
MemoryBlob& KeptArena() {
  static auto* blob = new RegisteredMemoryBlob(1 << 16);
  return *blob;
}

Workload Make(const char* name, const std::vector<uint8_t>& ours, std::vector<char> theirs,
              const DUQType* value) {
  msgpack::object_handle tree = msgpack::unpack(theirs.data(), theirs.size());
  return {name, ours, std::move(theirs), value, std::move(tree)};
}

const std::vector<Workload>& Workloads() {
  static const auto* w = [] {
    auto* list = new std::vector<Workload>;
    list->reserve(3);
    list->push_back(Make("ReadProgram", bench::ReadProgramBytes(), PackReadProgram(),
                         bench::ReadProgram(&KeptArena())));
    list->push_back(Make("MixedResults", bench::MixedResultsBytes(), PackMixedResults(),
                         bench::MixedResults(&KeptArena())));
    list->push_back(
        Make("LogArray", bench::LogArrayBytes(), PackLogArray(), bench::LogArray(&KeptArena())));
    return list;
  }();
  return *w;
}

// Each decode into an arena of its own, as a request has.
void DecodeOurs(benchmark::State& state, const Workload& w) {
  for (auto _ : state) {
    MemoryBlob* blob = nullptr;
    benchmark::DoNotOptimize(DecodeValue(w.ours.data(), w.ours.size(), blob));
    delete blob;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.ours.size()));
  state.SetItemsProcessed(state.iterations());
}

void DecodeMsgpack(benchmark::State& state, const Workload& w) {
  for (auto _ : state) {
    msgpack::object_handle oh = msgpack::unpack(w.theirs.data(), w.theirs.size());
    benchmark::DoNotOptimize(oh.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.theirs.size()));
  state.SetItemsProcessed(state.iterations());
}

// Each encode into a buffer kept across iterations, as a reply's result buffer is.
void EncodeOurs(benchmark::State& state, const Workload& w) {
  std::vector<uint8_t> buffer(w.ours.size() + 64);
  const bool program = w.oursValue->isKind(DUQKind::Program);
  for (auto _ : state) {
    DUQValueWriter writer(buffer.data(), buffer.size());
    if (program)
      w.oursValue->encode(writer);
    else
      w.oursValue->write(writer);
    benchmark::DoNotOptimize(writer.BytesWritten());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.ours.size()));
  state.SetItemsProcessed(state.iterations());
}

void EncodeMsgpack(benchmark::State& state, const Workload& w) {
  msgpack::sbuffer out(w.theirs.size() + 64);
  for (auto _ : state) {
    out.clear();
    msgpack::pack(out, w.theirsValue.get());
    benchmark::DoNotOptimize(out.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.theirs.size()));
  state.SetItemsProcessed(state.iterations());
}

void CopyBytes(benchmark::State& state, const Workload& w) {
  std::vector<uint8_t> to(w.ours.size());
  for (auto _ : state) {
    std::memcpy(to.data(), w.ours.data(), w.ours.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.ours.size()));
}

std::string Name(const char* side, const Workload& w, int threads) {
  return std::string("BM_") + side + "/" + w.name + "/real_time/threads:" + std::to_string(threads);
}

}  // namespace

int main(int argc, char** argv) {
  bench::RatioTable decode{"decoder time / msgpack-c time, one thread", {}};
  bench::RatioTable encode{"encoder time / msgpack-c time, one thread", {}};
  bench::RatioTable scaling{"throughput on 8 threads / on one", {}};
  for (const Workload& w : Workloads()) {
    const std::string base = std::string("/") + w.name;
    benchmark::RegisterBenchmark(("BM_Decoder" + base).c_str(), DecodeOurs, std::cref(w))
        ->Threads(1)
        ->Threads(8)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_Msgpack" + base).c_str(), DecodeMsgpack, std::cref(w))
        ->Threads(1)
        ->Threads(8)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_Encoder" + base).c_str(), EncodeOurs, std::cref(w))
        ->Threads(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_MsgpackPack" + base).c_str(), EncodeMsgpack, std::cref(w))
        ->Threads(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_Memcpy" + base).c_str(), CopyBytes, std::cref(w))
        ->Threads(1)
        ->UseRealTime();
    decode.rows.push_back({w.name, Name("Decoder", w, 1), Name("Msgpack", w, 1)});
    encode.rows.push_back({w.name, Name("Encoder", w, 1), Name("MsgpackPack", w, 1)});
    scaling.rows.push_back(
        {std::string("decoder ") + w.name, Name("Decoder", w, 8), Name("Decoder", w, 1), true});
    // msgpack-c's scaling beside it shows what the machine itself allows at the time.
    scaling.rows.push_back(
        {std::string("msgpack-c ") + w.name, Name("Msgpack", w, 8), Name("Msgpack", w, 1), true});
  }
  return bench::RunWithRatios(argc, argv, {decode, encode, scaling});
}
