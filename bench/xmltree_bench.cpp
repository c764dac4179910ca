// Loading and saving a generated tree of 20,000 objects as an XML tree document, beside the
// time libxml2 alone takes to parse the same text. Goal: loading costs at most 3 times the bare
// parse. The same tree is also loaded from its .dat text, for comparison with the XML load.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <sstream>
#include <string>

#include "platform/xml_dom.h"
#include "tools/format.h"
#include "vyr/tree/dat_parser.h"
#include "vyr/tree/dat_writer.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/registerclasses.h"
#include "vyr/tree/xmltree_reader.h"
#include "vyr/tree/xmltree_writer.h"

namespace {

// Together these give the 20,000 objects that both loads are checked against by count.
constexpr uint32_t kModules = 2000;
constexpr uint32_t kRegistersPerModule = 9;  // 2,000 modules + 18,000 registers

VYRObjArgs Args(uint32_t handle, uint32_t classId, uint32_t parent, const std::string& name) {
  VYRObjArgs a;
  a.handle = handle;
  a.classId = classId;
  a.parent = parent;
  a.name = ZRString(std::string_view(name));
  return a;
}

// The remainder of kind by 5 picks the class, so a caller that counts kind upward gets the classes
// in turn. The handle goes into the name and the numeric value, so the texts differ from object to
// object: handle 100003 gives the name Reg 100003 and the value (f)100003.25.
std::unique_ptr<VYRObj> MakeRegister(uint32_t handle, uint32_t module, uint32_t kind) {
  const std::string name = "Reg " + std::to_string(handle);
  const ZRString value(std::string_view("(f)" + std::to_string(handle) + ".25"));
  switch (kind % 5) {
    case 0: {
      VYRObjArgs a = Args(handle, 23, module, name);
      // The byte 0xE9 keeps this label from being plain ASCII. The space after it matters, since a
      // hex escape runs on through any hex digit that follows.
      a.label = ZRString("Voltage \xE9 phase");
      return std::make_unique<RegisterObj>(std::move(a), &value, handle);
    }
    case 1: {
      BoolTexts t{ZRString("On"), ZRString("Off"), ZRString("ON"), ZRString("OFF")};
      const ZRString b("(b)TRUE");
      return std::make_unique<BoolObj>(Args(handle, 21, module, name), &b, 0, nullptr, t);
    }
    case 2: {
      auto options = std::make_unique<EnumOptions>();
      (*options)[0] = "zero";
      (*options)[1] = "one";
      const ZRString e("\"one\"");
      return std::make_unique<EnumObj>(Args(handle, 22, module, name), &e, 0, nullptr,
                                       std::move(options));
    }
    case 3:
      return std::make_unique<BoundedObj>(Args(handle, 24, module, name), &value, 0, nullptr,
                                          std::make_unique<BoundList>(BoundList{-1.5, 1e6}));
    default:
      return std::make_unique<LogRegisterObj>(Args(handle, 30, module, name), nullptr, 0, nullptr,
                                              1000, 1, 17);
  }
}

// Builds the tree on the first call and hands out the same one afterwards; it is never freed.
// Modules take handles 1000 to 2999 and registers 100000 to 117999. With more than 99,000 modules
// the two ranges would overlap.
const ObjList& GeneratedTree() {
  static const ObjList* tree = [] {
    auto* t = new ObjList;
    uint32_t next = 100000;
    for (uint32_t m = 0; m < kModules; ++m) {
      const uint32_t module = 1000 + m;
      ModuleArgs args;
      args.state = 1;
      args.setupCounter = m;
      args.outputs = std::make_unique<HandleList>();
      args.setups = std::make_unique<HandleList>();
      args.inputs = std::make_unique<CompleteHandleList>();
      // At this point next is one past the previous module's last register, so the modules form a
      // chain: module 1001 takes 100008 as its input. The first module names 99999, a handle that
      // no object in the tree has.
      args.inputs->emplace_back(next - 1);
      // Here r doubles as the kind: 0 to 8 gives each module two of each of the first four classes
      // and one LogRegisterObj. The first five become outputs, the other four setups. Since next
      // is not reset, register handles run on from module to module.
      for (uint32_t r = 0; r < kRegistersPerModule; ++r, ++next) {
        t->Insert(MakeRegister(next, module, r));
        (r < 5 ? *args.outputs : *args.setups).push_back(next);
      }
      VYRObjArgs base = Args(module, 511, 0, "MN" + std::to_string(m));
      base.securityLevels = std::make_unique<SecurityLevelTable>(SecurityLevelTable{{21, 1}});
      base.comment = ZRString("generated");
      t->Insert(std::make_unique<ModuleObj>(std::move(base), std::move(args)));
    }
    return t;
  }();
  return *tree;
}

// Made once and kept. The benchmarks fetch it before their timed loops, so generating and saving
// the tree stays out of their figures.
const std::string& GeneratedText() {
  static const std::string* text = new std::string(SaveTreeToXml(GeneratedTree())->ToXml());
  return *text;
}

void BM_BareParse(benchmark::State& state) {
  const std::string& text = GeneratedText();
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET);
    benchmark::DoNotOptimize(doc);
    // Freeing is timed too, as the destructors in BM_Load are, so both figures cover the whole
    // life of a document.
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
  const std::string& text = GeneratedText();
  for (auto _ : state) {
    Platform::XmlDocument doc;
    if (!doc.LoadXml(text)) state.SkipWithError("parse failed");
    ObjList tree;
    ReadXmlTree(doc.Root(), tree);
    if (tree.Count() != GeneratedTree().Count()) state.SkipWithError("objects lost");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

const std::string& GeneratedDatText() {
  static const std::string* text = [] {
    std::ostringstream out;
    out << "REVISION = 1005\n";
    DatWriter writer(out);
    // Objects that the writer reports as already written are passed over, so none is put out
    // twice.
    for (const ObjList::Entry& e : GeneratedTree())
      if (!writer.Written(e.handle)) writer.WriteDat(*e.object);
    return new std::string(out.str());
  }();
  return *text;
}

void BM_LoadDat(benchmark::State& state) {
  const std::string& text = GeneratedDatText();
  NullStream diagnostics;
  for (auto _ : state) {
    std::unique_ptr<ObjList> tree = ParseDatTree(text, diagnostics);
    if (tree->Count() != GeneratedTree().Count()) state.SkipWithError("objects lost");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadDat)->Unit(benchmark::kMillisecond);

// Each pass covers both building the document from the tree and turning it into text.
void BM_Save(benchmark::State& state) {
  for (auto _ : state) {
    ZRLDOMHelpers::Document doc = SaveTreeToXml(GeneratedTree());
    benchmark::DoNotOptimize(doc->ToXml());
  }
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

}  // namespace
