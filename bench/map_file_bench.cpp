// Loading a generated 5,000-entry translation map and preparing it against its tree, beside the
// bare libxml2 parse of the same file.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "vyr/tree/registerobj.h"
#include "vyr/tree/translationtree.h"
#include "xlvyr/files/map_file.h"

namespace {

constexpr uint32_t kEntries = 5000;
// The map and the tree both count up from this handle, to 0x0A001387 for entry 4,999, so each map
// entry has its register in the tree.
constexpr uint32_t kFirstHandle = 0x0A000000;

const char* const kFormats[] = {"UINT16", "S32-4321", "F32-4321", "U64-M10K-21-87", "ASCII"};

const std::string& MapPath() {
  // The file is written once, on the first call; the stream closes as the lambda returns, so
  // callers get the path of a complete file.
  static const std::string* path = [] {
    auto* p = new std::string("/tmp/map_file_bench_" + std::to_string(::getpid()) + ".xml");
    std::ofstream out(*p);
    out << "<?xml version=\"1.0\"?>\n<TranslationMap>\n"
           "<DeviceInfo Type=\"bench\" GlobalNotAvailable=\"AllBitsSet\"/>\n"
           "<EnumInfo Name=\"States\"><Option Value=\"Off\"/><Option Value=\"On\"/></EnumInfo>\n";
    for (uint32_t i = 0; i < kEntries; ++i) {
      char line[512];
      // Addresses are 7 apart and distinct: entry 0 gets 400001, entry 4,999 gets 434994. Every
      // tenth entry names the States enum, and as 10 is a multiple of the 5 formats, those are all
      // UINT16.
      std::snprintf(line, sizeof line,
                    "<ModbusInfo VYRHandle=\"0x%08X\" Name=\"Register %u\" ModbusAddress=\"4%05u\" "
                    "RequestType=\"RW\" Format=\"%s\" Scale=\"10\" Offset=\"r0x%08X\" "
                    "CacheSpec=\"h\"%s/>\n",
                    kFirstHandle + i, i, 1 + (i * 7) % 65000, kFormats[i % 5], kFirstHandle,
                    i % 10 == 0 ? " EnumName=\"States\"" : "");
      out << line;
    }
    // These handles are written in decimal, 167772260 to 167772309, unlike the hexadecimal ones
    // above.
    for (uint32_t i = 0; i < 50; ++i) {
      out << "<HandleExclusionList VYRHandle=\"" << kFirstHandle + 100 + i
          << "\" ConfigVYRHandle=\"" << kFirstHandle << "\"/>\n";
    }
    out << "<DatasetAddressBlock ModbusAddress=\"400001\" NumberOfRegisters=\"100\"/>\n"
           "</TranslationMap>\n";
    return p;
  }();
  return *path;
}

IRefPtr<TranslationTree> Tree() {
  RefPtr<ObjList> list(new ObjList());
  for (uint32_t i = 0; i < kEntries; ++i) {
    list->Insert(std::make_unique<RegisterObj>(kFirstHandle + i, 23, 1, "r", nullptr));
  }
  return new TranslationTree(list);
}

void BM_LoadAndPrepareMap(benchmark::State& state) {
  const ZRString path(MapPath());
  const IRefPtr<TranslationTree> tree = Tree();
  // Path and tree are made before the timing starts. Each round prepares a newly loaded map, and
  // its release at the end of the round is timed too.
  for (auto _ : state) {
    IRefPtr<TranslationMap> map = LoadTranslationMap(path);
    map->Prepare(tree.Get());
    benchmark::DoNotOptimize(map.Get());
  }
}
BENCHMARK(BM_LoadAndPrepareMap)->Unit(benchmark::kMillisecond);

void BM_BareLibxml2Parse(benchmark::State& state) {
  const std::string& path = MapPath();
  for (auto _ : state) {
    xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    benchmark::DoNotOptimize(doc);
    // Freeing the document is inside the timed loop, as the map's release is in the benchmark
    // above.
    xmlFreeDoc(doc);
  }
}
BENCHMARK(BM_BareLibxml2Parse)->Unit(benchmark::kMillisecond);

}  // namespace
