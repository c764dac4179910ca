/*
 * Builds caches from small hand-made translation maps and checks which registers get an entry,
 * with which flags and period, and in what order. Entries come from three rules that add up on the
 * same handle: the map entry's own cache text or setup mark, being the scale or offset of another
 * map entry, and being an input of a module listed in the map. Tests describe map entries as
 * EntrySpec values, MapOf turns them into a map, CreateCache does the build, and FlagsOf and
 * PeriodOf read the result under the cache's lock.
 */
#include "xlvyr/device/cache_builder.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "vyr/tree/moduleobj.h"
#include "vyr/tree/registerobj.h"

namespace {

using namespace XLVYR;

// A scale or offset of 0 means no reference, so {300} alone describes a mapped register that no
// rule of its own brings into the cache.
struct EntrySpec {
  uint32_t handle;
  const char* cacheSpec = "";
  bool setup = false;
  uint32_t scale = 0;
  uint32_t offset = 0;
};

IRefPtr<TranslationMap> MapOf(const std::vector<EntrySpec>& specs) {
  IRefPtr<TranslationMap> map(new TranslationMap);
  TranslationMapWriter writer(map);
  for (const EntrySpec& s : specs) {
    auto e = std::make_unique<ModbusInfo>();
    e->VYRHandle = s.handle;
    e->CacheSpec = s.cacheSpec;
    e->SetupReg = s.setup;
    e->ScaleHandle = s.scale;
    e->OffsetHandle = s.offset;
    EXPECT_TRUE(writer.Insert(std::move(e)));
  }
  return map;
}

// Null inputs leave the module without an input list at all, a case the build has to pass over.
std::unique_ptr<VYRObj> Module(uint32_t handle, const std::vector<uint32_t>* inputs) {
  VYRObjArgs base;
  base.handle = handle;
  base.classId = 511;
  base.parent = 1;
  base.name = "module";
  ModuleArgs module;
  if (inputs) {
    module.inputs = std::make_unique<CompleteHandleList>();
    for (uint32_t h : *inputs) module.inputs->emplace_back(h);
  }
  return std::make_unique<ModuleObj>(std::move(base), std::move(module));
}

// The entry's flags and period, or -1 when there is none.
int64_t FlagsOf(Cache& cache, uint32_t handle) {
  std::lock_guard<CountingRecursiveLock> hold(cache.Lock);
  const CacheValue* entry = cache.Find(handle);
  return entry ? int64_t{entry->Flags} : -1;
}
uint32_t PeriodOf(Cache& cache, uint32_t handle) {
  std::lock_guard<CountingRecursiveLock> hold(cache.Lock);
  return cache.Find(handle)->PeriodMs;
}

// The expected words show how the rules add up: C gives 0x44, D gives the same plus 0x08, and a
// setup register gives 0x51, plus 0x04 when its text holds C or D but without the 0x08. The
// letters need no comma between them, yet nothing after an empty item counts, so X,,D stays at the
// plain 0x40.
TEST(CacheBuild, CacheSpecAndSetupFlagsOfAnEntry) {
  struct Case {
    const char* spec;
    bool setup;
    int64_t flags;  // -1: no entry
  } cases[] = {
      {"", false, -1},     {"", true, 0x51},    {"D", true, 0x55},     {"C", true, 0x55},
      {"x", false, 0x40},  {"C", false, 0x44},  {"D", false, 0x4C},    {"C,D", false, 0x4C},
      {"CD", false, 0x4C}, {",D", false, 0x40}, {"X,,D", false, 0x40}, {"X,C,", false, 0x44},
  };
  for (const Case& c : cases) {
    IRefPtr<Cache> cache = CreateCache(nullptr, MapOf({{100, c.spec, c.setup}}));
    EXPECT_EQ(FlagsOf(*cache, 100), c.flags) << '"' << c.spec << '"' << c.setup;
    if (c.flags >= 0) {
      EXPECT_EQ(PeriodOf(*cache, 100), 30000u);
      EXPECT_EQ(cache->Order, std::vector<uint32_t>{100});
    } else {
      EXPECT_EQ(cache->Count(), 0u);
    }
  }
}

TEST(CacheBuild, ReferencedRegistersComeFirstInOrder) {
  // 300 is the scale of 200 and the offset of 201; 301 refers to 302, which refers to 303;
  // 304 and 305 refer to each other; 999 is not mapped.
  IRefPtr<Cache> cache = CreateCache(nullptr, MapOf({
                                                  {200, "C", false, 300, 999},
                                                  {201, "", true, 0, 300},
                                                  {300},
                                                  {301, "", false, 302},
                                                  {302, "D", false, 303},
                                                  {303},
                                                  {304, "", false, 305},
                                                  {305, "", false, 0, 304},
                                              }));
  EXPECT_EQ(FlagsOf(*cache, 300), 0x50);
  EXPECT_EQ(FlagsOf(*cache, 200), 0x44);
  EXPECT_EQ(FlagsOf(*cache, 201), 0x51);
  EXPECT_EQ(FlagsOf(*cache, 301), -1);  // refers, but is referred to by nobody
  // D gives 0x4C and being referenced adds 0x10. The reference counts although 301, which makes
  // it, has no entry.
  EXPECT_EQ(FlagsOf(*cache, 302), 0x5C);
  EXPECT_EQ(FlagsOf(*cache, 303), 0x50);
  EXPECT_EQ(FlagsOf(*cache, 304), 0x50);
  EXPECT_EQ(FlagsOf(*cache, 305), 0x50);
  EXPECT_EQ(FlagsOf(*cache, 999), -1);
  const std::vector<uint32_t>& order = cache->Order;
  EXPECT_EQ(order.size(), cache->Count());
  auto at = [&](uint32_t h) { return std::find(order.begin(), order.end(), h) - order.begin(); };
  for (uint32_t h : {200u, 201u, 300u, 302u, 303u, 304u, 305u}) {
    // This also guards the comparisons below: at() gives the list's length for an absent handle,
    // which could make them pass.
    EXPECT_EQ(std::count(order.begin(), order.end(), h), 1) << h;
  }
  EXPECT_LT(at(300), at(200));
  EXPECT_LT(at(300), at(201));
  EXPECT_LT(at(303), at(302));
}

TEST(CacheBuild, ModuleInputsJoinTheHighSpeedCycle) {
  const std::vector<uint32_t> inputs = {300, 400, 401, 0};
  RefPtr<ObjList> list(new ObjList());
  list->Insert(Module(500, &inputs));
  list->Insert(Module(502, nullptr));  // no input list
  list->Insert(std::make_unique<RegisterObj>(601, 23, 1, "register", nullptr));
  IRefPtr<TranslationTree> tree(new TranslationTree(list));
  IRefPtr<TranslationMap> map = MapOf({{200, "", false, 300}, {300}, {400}});
  map->CalcInfoHandles = {600, 601, 502, 500};  // 600 is not in the tree, 601 no module
  IRefPtr<Cache> cache = CreateCache(tree, map);

  // 0x50 from the reference is joined with the 0x22 that a module input adds.
  EXPECT_EQ(FlagsOf(*cache, 300), 0x72);  // referenced, then a module input
  EXPECT_EQ(PeriodOf(*cache, 300), 10000u);
  EXPECT_EQ(FlagsOf(*cache, 400), 0x62);
  EXPECT_EQ(PeriodOf(*cache, 400), 10000u);
  EXPECT_EQ(FlagsOf(*cache, 401), -1);  // not mapped: not created here
  EXPECT_EQ(FlagsOf(*cache, 0), -1);
  // 300 is reached by two rules but listed once, and 200, with no text, no setup mark and nobody
  // referring to it, is left out.
  EXPECT_EQ(cache->Order, (std::vector<uint32_t>{300, 400}));

  // An unmapped input only marks an entry another rule created.
  std::lock_guard<CountingRecursiveLock> hold(cache->Lock);
  cache->AddHandle(401, true, CacheFlagAnswerFromCache, 0);
  AddModuleInput(401, *cache, *map);
  EXPECT_EQ(cache->Find(401)->Flags, CacheFlagAnswerFromCache | CacheFlagModule);
  // The entry was made with period 0, which stands for none rather than for the smallest, so the
  // module's 10000 replaces it.
  EXPECT_EQ(cache->Find(401)->PeriodMs, 10000u);
}

TEST(CacheBuild, SmallerLowSpeedPeriodStaysForAModuleInput) {
  const std::vector<uint32_t> inputs = {300};
  RefPtr<ObjList> list(new ObjList());
  list->Insert(Module(500, &inputs));
  IRefPtr<TranslationMap> map = MapOf({{300, "C"}});
  map->LowSpeedUpdateRate = 5000;
  map->CalcInfoHandles = {500};
  IRefPtr<Cache> cache = CreateCache(new TranslationTree(list), map);
  // C's 0x44 is joined with 0x22; the map's 5000 is below the module rate of 10000 and so is kept.
  EXPECT_EQ(FlagsOf(*cache, 300), 0x66);
  EXPECT_EQ(PeriodOf(*cache, 300), 5000u);
}

// A chain of references as long as the map runs on a small stack: the build keeps its own.
TEST(CacheBuild, LongChainOfReferencesNeedsNoDeepStack) {
  constexpr uint32_t kEntries = 10000;
  std::vector<EntrySpec> specs;
  for (uint32_t h = 1; h <= kEntries; ++h) specs.push_back({h});
  // Chained in the map's own visiting order, so the first entry visited starts the chain.
  std::vector<uint32_t> visited;
  MapOf(specs)->ForEachEntry([&](const TranslationInfo& e) { visited.push_back(e.VYRHandle); });
  ASSERT_EQ(visited.size(), kEntries);
  // Handle h sits at index h - 1. If the visiting order began 5, 2, then specs[4].scale would
  // become 2; the last one visited keeps 0 and ends the chain.
  for (uint32_t i = 0; i + 1 < kEntries; ++i) specs[visited[i] - 1].scale = visited[i + 1];
  struct Job {
    IRefPtr<TranslationMap> map;
    IRefPtr<Cache> cache;
  } job{MapOf(specs), nullptr};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 KiB over 10000 links is about 26 bytes each, too little for one nested call per link.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  j->cache = CreateCache(nullptr, j->map);
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_TRUE(job.cache);
  EXPECT_EQ(job.cache->Count(), kEntries - 1);  // every entry but the head is referenced
  // A referenced entry precedes the one referring to it, so the chain comes out reversed.
  EXPECT_EQ(job.cache->Order.front(), visited.back());
  EXPECT_EQ(job.cache->Order.back(), visited[1]);
}

}  // namespace
