/*
 * Saves and restores event logs in a temporary directory and checks which records come back.
 * Recorders share no memory with each other: the cache file under mDir carries the state, so a
 * test must call Save before it builds the next recorder with Make. Events passed in and answers
 * read out are allocated in the fixture's mBlob. Several tests depend on the default ring of five
 * events, where record n sits in slot n mod 5 and a sixth append overwrites the oldest.
 */
#include "xlvyr/logs/evt_rec.h"

#include <gtest/gtest.h>

#include "log_fixture.h"
#include "platform/atomic_file.h"
#include "vyr/tree/treefile.h"
#include "vyr/typescpp/duqparse.h"

using namespace XLVYR;
using namespace logtest;

namespace {

class EventLogTest : public ::testing::Test {
 protected:
  // The cast below is unchecked and holds because the handle is fixed to kEventLog. The number in
  // next plays the part of the stored position, which the recorder weighs against its cache.
  IRefPtr<EventLogRecorder> Make(uint32_t next = 0, const TreeSpec& spec = {}) {
    IRefPtr<BufRecorder> r =
        BufRecorder::Create(MakeTree(spec), "KT2610_LE", 17, kEventLog, next, Z(mDir.Path()));
    return IRefPtr<EventLogRecorder>(static_cast<EventLogRecorder*>(r.Get()));
  }
  std::string CachePath() const { return mDir.Sub("KT2610_LE.17/KT2610_LE.17.0x0000b000.vyr"); }
  // The event's first and last arguments are fixed, so two calls differ just in time, cause, aux
  // value and channel, which are what the duplicate test is tried on.
  bool Append(EventLogRecorder& r, double time, uint32_t cause, uint64_t aux = 0,
              uint32_t channel = 0) {
    return r.Append(time, MakeEvent(&mBlob, 3, cause, 1.5), aux, channel);
  }
  std::vector<uint32_t> Numbers(EventLogRecorder& r) {
    return RecordNumbers(r.GetLogs(DUQNew<RangeType>(&mBlob, 0u, 1000u)));
  }

  TempDir mDir;
  RegisteredMemoryBlob mBlob{4096};
};

TEST_F(EventLogTest, DuplicateAtTheSameTimeIsRefused) {
  IRefPtr<EventLogRecorder> r = Make();
  EXPECT_TRUE(Append(*r, 100.0, 0x10));
  EXPECT_FALSE(Append(*r, 100.0, 0x10));
  EXPECT_TRUE(Append(*r, 101.0, 0x10));
  EXPECT_TRUE(Append(*r, 100.0, 0x11));
  // The three accepted appends took numbers 0, 1 and 2; the refused one used none up.
  EXPECT_EQ(r->NextRecordNumber(), 3u);
  // A new auxiliary value passes the duplicate test; a known one does not.
  EXPECT_TRUE(Append(*r, 100.0, 0x10, 77, 2));
  EXPECT_FALSE(Append(*r, 100.0, 0x10, 77, 2));
}

TEST_F(EventLogTest, DuplicateTestSeesOnlyWhatTheRingHolds) {
  IRefPtr<EventLogRecorder> r = Make();  // depth 5
  ASSERT_TRUE(Append(*r, 1.0, 0x10));
  // With the event at 1.0 these four fill the five slots exactly, so nothing has been overwritten
  // yet.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Append(*r, 10.0 + i, 0x10));
  EXPECT_FALSE(Append(*r, 1.0, 0x10));  // still in the ring
  ASSERT_TRUE(Append(*r, 20.0, 0x10));  // overwrites it
  // The append at 20.0 took the slot of the event at 1.0, so that event counts as new again. This
  // append in turn overwrites 10.0, which leaves 20.0 in the ring for the next check.
  EXPECT_TRUE(Append(*r, 1.0, 0x10));
  EXPECT_FALSE(Append(*r, 20.0, 0x10));
  r->Clear();
  EXPECT_TRUE(Append(*r, 20.0, 0x10));
  // Restored events count too.
  r->Save();
  IRefPtr<EventLogRecorder> restored = Make();
  EXPECT_FALSE(Append(*restored, 20.0, 0x10));
  EXPECT_TRUE(Append(*restored, 20.0, 0x11));
}

TEST_F(EventLogTest, SaveAndRestoreOldestFirst) {
  TreeSpec spec;
  {
    IRefPtr<EventLogRecorder> r = Make(0, spec);
    // Seven appends get numbers 0 to 6. A ring of five keeps 2 to 6, so the oldest record left has
    // the time 1700000002.123456.
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(Append(*r, 1700000000.123456 + i, 0x10));
    r->Save();
    EXPECT_FALSE(r->RecordsDirty());
  }
  // The cache itself: the log register holds records 2 to 6, oldest first.
  std::unique_ptr<ObjList> cached = LoadTreeFile(Z(CachePath()));
  ASSERT_TRUE(cached);
  const auto* reg = dynamic_cast<const RegisterObj*>(cached->Find(kEventLog));
  ASSERT_TRUE(reg && reg->ValueText());
  EXPECT_EQ(RecordNumbers(reg->GetValue(&mBlob)), (std::vector<uint32_t>{2, 3, 4, 5, 6}));
  EXPECT_NE(reg->ValueText()->View().find("1700000002.123456"), std::string_view::npos);

  IRefPtr<EventLogRecorder> r = Make(0, spec);
  EXPECT_EQ(r->NextRecordNumber(), 7u);
  EXPECT_EQ(Numbers(*r), (std::vector<uint32_t>{2, 3, 4, 5, 6}));
  // A restored record must return to slot number mod depth, here 2 mod 5 = 2. The times are
  // compared exactly: six decimals in the text are enough to give back the same double at this
  // size.
  EXPECT_EQ(r->Ring()[2 % 5].Time, 1700000002.123456);
  // A number in the position file above the cache's wins: numbers are never handed out twice.
  EXPECT_EQ(Make(50, spec)->NextRecordNumber(), 50u);
  // The other way round, a position of 3 lags behind the cache. Its last record is 6, so numbering
  // goes on at 7: the larger of the two candidates is taken.
  EXPECT_EQ(Make(3, spec)->NextRecordNumber(), 7u);
}

TEST_F(EventLogTest, CacheOfAnotherConfigurationIsKeptAside) {
  {
    IRefPtr<EventLogRecorder> r = Make();
    Append(*r, 1.0, 0x10);
    r->Save();
  }
  const std::string old = ReadAll(CachePath());
  TreeSpec deeper;
  deeper.eventDepth = 6;
  TreeSpec otherInputs;
  otherInputs.eventInputs = {0x10, 0x12};
  TreeSpec fewerInputs;
  fewerInputs.eventInputs = {0x10};
  // Each tree differs from the default in one respect, ring depth or event inputs, and either is
  // enough to refuse the cache. No recorder in the loop calls Save.
  for (const TreeSpec& spec : {deeper, otherInputs, fewerInputs}) {
    IRefPtr<EventLogRecorder> r = Make(0, spec);
    EXPECT_TRUE(Numbers(*r).empty());
  }
  IRefPtr<EventLogRecorder> r = Make(0, deeper);
  Append(*r, 2.0, 0x10);
  r->Save();
  // The refused cache must survive byte for byte under the .bad name while the new log takes over
  // the usual one.
  EXPECT_EQ(ReadAll(CachePath() + ".bad"), old);
  // Numbering went on from the position (none here), not from the cache that did not fit.
  EXPECT_EQ(Numbers(*Make(0, deeper)), std::vector<uint32_t>{0});
}

TEST_F(EventLogTest, RecordNumberThatWouldWrapSetsTheCacheAside) {
  {
    // The two appends get 0xFFFFFFFE and 0xFFFFFFFF. The number after the last would wrap to 0, so
    // a restore cannot continue from this cache.
    IRefPtr<EventLogRecorder> r = Make(0xFFFFFFFE);
    Append(*r, 1.0, 0x10);
    Append(*r, 2.0, 0x10);  // record 0xFFFFFFFF
    r->Save();
  }
  const std::string old = ReadAll(CachePath());
  IRefPtr<EventLogRecorder> r = Make(5);
  EXPECT_EQ(r->NextRecordNumber(), 5u);
  EXPECT_TRUE(Numbers(*r).empty());
  Append(*r, 3.0, 0x10);
  r->Save();
  EXPECT_EQ(ReadAll(CachePath() + ".bad"), old);
  // The file written after the refusal is an ordinary cache: record 5 comes back, and the position
  // 6 agrees with it.
  EXPECT_EQ(Numbers(*Make(6)), std::vector<uint32_t>{5});
}

TEST_F(EventLogTest, CollectGeneralRecords) {
  IRefPtr<EventLogRecorder> r = Make();
  const auto withText = [](const char* text) {
    const ZRString value(text);
    return RegisterObj(kEventLog, 31, kEventModule, "Event Log", text ? &value : nullptr);
  };
  EXPECT_FALSE(r->CollectGeneralRecords(withText(nullptr)));
  // Text that is present but holds something other than a log array is refused with false, whereas
  // the empty array below is accepted.
  EXPECT_FALSE(r->CollectGeneralRecords(withText("5u")));
  EXPECT_TRUE(r->CollectGeneralRecords(withText("LogArrayType\n{\n}\n")));

  // An element of another type (the parser never builds one; a damaged cache might).
  auto* records = DUQNew<DUQStrucArray<LogRecordType>>(&mBlob);
  records->container()->append(DUQNew<RangeType>(&mBlob, 1u, 2u));
  try {
    r->CollectRecords(records);
    // Reached when no exception came; without it a missing throw would let the test pass.
    ADD_FAILURE();
  } catch (const ZRXmsg& e) {
    EXPECT_EQ(e.Message(), "Log buffer file is corrupted. EventLogRecorder::CollectGeneralRecords");
  }
}

TEST_F(EventLogTest, EventsOutliveTheirArenaAndItsRenewal) {
  IRefPtr<EventLogRecorder> r = Make();
  for (int i = 0; i < 40; ++i) {
    RegisteredMemoryBlob caller(4096);  // the event writer's arena dies at once
    // The caller's arena is destroyed at the end of each round, so the recorder must hold its own
    // copy of the event. Forty appends also go round the ring of five eight times.
    ASSERT_TRUE(r->Append(i, MakeEvent(&caller, 3, 0x10 + i, i), 0, 0));
  }
  DUQType* answer = r->GetLogs(DUQNew<RangeType>(&mBlob, 0u, 100u));
  ASSERT_EQ(RecordNumbers(answer), (std::vector<uint32_t>{35, 36, 37, 38, 39}));
  // Index 4 is the last of the five answers, record 39, which is compared with an event built
  // afresh from the same arguments.
  const auto* record = static_cast<LogRecordType*>(static_cast<DUQStrucArrayBase*>(answer)->at(4));
  EXPECT_TRUE(record->valuesField()->at(0)->isEqual(*MakeEvent(&mBlob, 3, 0x10 + 39, 39)));
}

TEST_F(EventLogTest, AuxValuesSurviveSaveAndRestore) {
  {
    IRefPtr<EventLogRecorder> r = Make();
    Append(*r, 1.0, 0x10, 0x1122334455667788ull, 3);
    r->Save();
  }
  IRefPtr<EventLogRecorder> r = Make();
  ASSERT_EQ(r->AuxChannels().count(3), 1u);
  EXPECT_EQ(r->AuxChannels().at(3)->Values, std::vector<uint64_t>{0x1122334455667788ull});
  // The restored value counts as known, so the same event with it is a duplicate. Had the
  // auxiliary values been lost, it would look new and pass.
  EXPECT_FALSE(Append(*r, 1.0, 0x10, 0x1122334455667788ull, 3));
}

TEST_F(EventLogTest, WriteFailureKeepsOldCache) {
  IRefPtr<EventLogRecorder> r = Make();
  Append(*r, 1.0, 0x10);
  r->Save();
  const std::string old = ReadAll(CachePath());
  Append(*r, 2.0, 0x10);
  for (int64_t k : {0, 1, 500}) {
    Platform::SetWriteFailureAfter(k);
    EXPECT_THROW(r->Save(), ZRXmsg) << k;
    // Turns the failure off again, as the setting belongs to the platform layer and not to this
    // recorder; the Save after the loop depends on it.
    Platform::SetWriteFailureAfter(-1);
    // However far the write got, the old file stays whole, and the records stay dirty so that a
    // later save tries again.
    EXPECT_EQ(ReadAll(CachePath()), old) << k;
    EXPECT_TRUE(r->RecordsDirty());
  }
  r->Save();
  EXPECT_EQ(Numbers(*Make()), (std::vector<uint32_t>{0, 1}));
}

TEST_F(EventLogTest, WrongValueTypeIsRefused) {
  IRefPtr<EventLogRecorder> r = Make();
  try {
    r->Append(1.0, DUQNew<UnsignedType>(&mBlob, 1u), 0, 0);
    ADD_FAILURE();
  } catch (const ZRXmsg& e) {
    EXPECT_EQ(e.Message(), "Not supported type of record value");
  }
}

}  // namespace
