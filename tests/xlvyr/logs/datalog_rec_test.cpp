/*
 * Checks the data log's file format, saving and restoring, down to single bytes where the layout
 * matters. A typical test appends to one recorder, saves it, often alters the file by hand and
 * then makes a second recorder over the same directory, which restores from that file while it is
 * created. A refused file leaves the ring empty and sets RestoreMessage; the next save keeps it
 * under a .bad name and writes a new one. Fixed offsets rest on the default tree: a 126-byte
 * header, 32-byte slots and a 4-byte end mark.
 */
#include "xlvyr/logs/datalog_rec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "log_fixture.h"
#include "platform/atomic_file.h"
#include "tools/byteorder.h"

using namespace XLVYR;
using namespace logtest;

namespace {

// Each test runs on its own fixture and so starts with an empty directory. Recorders made within
// one test share the file, so a later Make sees what an earlier one saved.
class DataLogTest : public ::testing::Test {
 protected:
  // The downcast holds because kDataLog yields a DataLogRecorder. `next` plays the part of the
  // stored position, which restoring may raise.
  IRefPtr<DataLogRecorder> Make(uint32_t next = 0, const TreeSpec& spec = {}) {
    IRefPtr<BufRecorder> r =
        BufRecorder::Create(MakeTree(spec), "KT2610_LE", 17, kDataLog, next, Z(mDir.Path()));
    return IRefPtr<DataLogRecorder>(static_cast<DataLogRecorder*>(r.Get()));
  }
  std::string FilePath() const { return mDir.Sub("KT2610_LE.17/KT2610_LE.17.0x0000a000.vyr"); }
  void Append(DataLogRecorder& r, double time, double value) {
    r.Append(time, {DUQNew<Float64Type>(&mBlob, value), DUQNew<BooleanType>(&mBlob, 1u)}, 0, 0);
  }
  DUQType* Read(DataLogRecorder& r, uint32_t first = 0, uint32_t last = 1000) {
    return r.GetLogs(DUQNew<RangeType>(&mBlob, first, last));
  }

  TempDir mDir;
  RegisteredMemoryBlob mBlob{4096};
};

std::string U32(uint32_t v) {
  std::string s;
  AppendU32BE(s, v);
  return Hex(s);
}

// With depth 3, eight appends wrap the ring and leave records 5, 6 and 7 for the save.
TEST_F(DataLogTest, FileLayoutGoldenBytes) {
  IRefPtr<DataLogRecorder> r = Make();
  ASSERT_TRUE(r->Configured());
  EXPECT_EQ(r->HeaderSize(), 126u);
  EXPECT_EQ(r->SlotSize(), 32u);
  for (uint32_t n = 0; n < 8; ++n) Append(*r, 1000.0 + n, 0.5 * n);
  r->Save();
  const std::string file = ReadAll(FilePath());
  ASSERT_EQ(file.size(), 126u + 3 * 32 + 4);

  // The mark, ten 32-bit fields and twenty channels give 4 + 40 + 80 = 124 bytes; the CRC over
  // them fills bytes 124 and 125. The 3 is the depth, the last two fields count channels and
  // values.
  std::string header = "aaff55aa" + U32(2) + U32(126) + U32(kDataModule) + U32(kDataLog) + U32(3) +
                       U32(0) + U32(0) + U32(0) + U32(20) + U32(2);
  for (uint32_t c : DefaultDataInputs()) header += U32(c);
  EXPECT_EQ(Hex(file.substr(0, 124)), header);
  EXPECT_EQ(LoadU16BE(Bytes(file) + 124), Crc16Modbus(124, file.data()));

  // Record 7 lives in slot 1: 126 + 32 * 1 = 158.
  std::string slot = U32(7);
  // Time and values are little-endian doubles, unlike the big-endian record number. A kind byte
  // precedes each value: 2 for the Float64, 3 for the Boolean, whose true is stored as 1.0. With
  // the number that makes 4 + 8 + 9 + 9 = 30 bytes ahead of the CRC.
  std::string body;
  AppendDoubleLE(body, 1007.0);
  body.push_back(2);
  AppendDoubleLE(body, 3.5);
  body.push_back(3);
  AppendDoubleLE(body, 1.0);
  slot += Hex(body);
  EXPECT_EQ(Hex(file.substr(158, 30)), slot);
  EXPECT_EQ(LoadU16BE(Bytes(file) + 188), Crc16Modbus(30, file.data() + 158));
  EXPECT_EQ(Hex(file.substr(file.size() - 4)), "aa55ffaa");
}

// The inner scope ends the first recorder before the second is made, so the answer comes from the
// file. A slot keeps a kind and a double per value, which is why the signed -4 returns as a
// Float64.
TEST_F(DataLogTest, KindsRoundTrip) {
  {
    IRefPtr<DataLogRecorder> r = Make();
    auto* exception = DUQNew<ExceptionType>(&mBlob, 5u, *DUQNew<VoidType>(&mBlob), "stale");
    r->Append(1.0, {DUQNew<Float64Type>(&mBlob, 2.5), DUQNew<BooleanType>(&mBlob, 1u)}, 0, 0);
    r->Append(2.0, {DUQNew<VoidType>(&mBlob), exception}, 0, 0);
    r->Append(3.0, {nullptr, DUQNew<SignedType>(&mBlob, -4)}, 0, 0);
    r->Save();
  }
  IRefPtr<DataLogRecorder> r = Make();
  DUQType* answer = Read(*r);
  ASSERT_EQ(RecordNumbers(answer), (std::vector<uint32_t>{0, 1, 2}));
  const auto values = [&](int i) {
    return static_cast<LogRecordType*>(static_cast<DUQStrucArrayBase*>(answer)->at(i))
        ->valuesField();
  };
  ASSERT_EQ(values(0)->count(), 2);
  EXPECT_TRUE(values(0)->at(0)->isKind(DUQKind::Float64Type));
  EXPECT_EQ(static_cast<Float64Type*>(values(0)->at(0))->value(), 2.5);
  ASSERT_TRUE(values(0)->at(1)->isKind(DUQKind::BooleanType));
  EXPECT_TRUE(static_cast<BooleanType*>(values(0)->at(1))->isTrue());
  // The void value and the exception come back alike, as code 5 without text; "stale" is not
  // stored.
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(values(1)->at(k)->isKind(DUQKind::ExceptionType));
    EXPECT_EQ(static_cast<ExceptionType*>(values(1)->at(k))->code(), 5u);
    EXPECT_EQ(MessageOf(values(1)->at(k)), "");
  }
  ASSERT_EQ(values(2)->count(), 1);  // no value: no place in the answer
  EXPECT_EQ(static_cast<Float64Type*>(values(2)->at(0))->value(), -4.0);
}

TEST_F(DataLogTest, CorruptSlotSkipsOnlyThatSlot) {
  {
    IRefPtr<DataLogRecorder> r = Make();
    for (int n = 0; n < 3; ++n) Append(*r, n, n);
    r->Save();
  }
  std::string file = ReadAll(FilePath());
  // The time fills bytes 4 to 11 of a slot, so this breaks the slot's CRC. Record 2 is still read
  // and raises the next number to 3.
  file[126 + 32 + 9] ^= 0x40;  // a byte of record 1's time
  WriteAll(FilePath(), file);
  IRefPtr<DataLogRecorder> r = Make();
  EXPECT_EQ(RecordNumbers(Read(*r)), (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(r->NextRecordNumber(), 3u);
}

// Slots hold values without their channels, so after a relink the old values would be credited to
// the wrong input. The file is therefore refused as a whole.
TEST_F(DataLogTest, RelinkedChannelsRewriteTheFile) {
  {
    IRefPtr<DataLogRecorder> r = Make();
    Append(*r, 1, 1);
    r->Save();
  }
  const std::string old = ReadAll(FilePath());
  TreeSpec relinked;
  relinked.dataInputs = DefaultDataInputs();
  relinked.dataInputs[1] = 0x25;
  IRefPtr<DataLogRecorder> r = Make(0, relinked);
  EXPECT_EQ(r->RestoreMessage(),
            "Configuration does not match 2 so file not restored in "
            "DataLogRecorder::RestoreHeaderData");
  EXPECT_EQ(MessageOf(Read(*r)), "Not Available");
  EXPECT_EQ(r->NextRecordNumber(), 0u);  // no position stored in this test
  EXPECT_TRUE(r->FullRewrite());
  r->Save();
  const std::string now = ReadAll(FilePath());
  EXPECT_EQ(Hex(now.substr(44 + 4, 4)), "00000025");
  EXPECT_EQ(ReadAll(FilePath() + ".bad"), old);  // kept aside, not lost
}

// A flipped bit also spoils the header CRC, so the configuration messages show that those
// comparisons run before the CRC check. Byte 23 turns the depth from 3 into 2 and byte 47 changes
// the first channel. Byte 8 belongs to the stored header size and byte 125 to the CRC itself; both
// end in the CRC message.
TEST_F(DataLogTest, HeaderChecksInOrder) {
  {
    IRefPtr<DataLogRecorder> r = Make();
    Append(*r, 1, 1);
    r->Save();
  }
  const std::string good = ReadAll(FilePath());
  const struct {
    size_t at;
    const char* message;
  } cases[] = {
      {1,
       "Configuration does not match 1 so file not restored in "
       "DataLogRecorder::RestoreHeaderData"},
      {23,
       "Configuration does not match 1 so file not restored in "
       "DataLogRecorder::RestoreHeaderData"},
      {47,
       "Configuration does not match 2 so file not restored in "
       "DataLogRecorder::RestoreHeaderData"},
      {8, "Invalid CRC on header so file not restored in DataLogRecorder::RestoreHeaderData"},
      {125, "Invalid CRC on header so file not restored in DataLogRecorder::RestoreHeaderData"},
  };
  for (const auto& c : cases) {
    std::string file = good;
    file[c.at] ^= 1;
    WriteAll(FilePath(), file);
    IRefPtr<DataLogRecorder> r = Make();
    EXPECT_EQ(r->RestoreMessage(), c.message) << c.at;
  }
}

// Growing the file with zeros leaves header and slots in place, so there the length alone decides:
// 1816000 bytes are accepted, one more is not.
TEST_F(DataLogTest, FileSizeLimits) {
  {
    IRefPtr<DataLogRecorder> r = Make();
    Append(*r, 1, 1);
    r->Save();
  }
  const std::string good = ReadAll(FilePath());
  const struct {
    size_t size;
    bool restored;
  } cases[] = {{53, false}, {1816001, false}, {1816000, true}};
  for (const auto& c : cases) {
    std::string file = good;
    file.resize(c.size, '\0');
    WriteAll(FilePath(), file);
    IRefPtr<DataLogRecorder> r = Make();
    EXPECT_EQ(RecordNumbers(Read(*r)).size(), c.restored ? 1u : 0u) << c.size;
    if (!c.restored) {
      EXPECT_EQ(r->RestoreMessage(), "Bad file size occurred in DataLogRecorder::ReadLogFile");
    }
  }
}

TEST_F(DataLogTest, OrdinarySaveWritesOnlyDirtySlots) {
  TreeSpec spec;
  spec.dataDepth = 10;
  IRefPtr<DataLogRecorder> r = Make(0, spec);
  Append(*r, 1, 1);
  Append(*r, 2, 2);
  r->Save();
  std::string file = ReadAll(FilePath());
  const size_t h = r->HeaderSize();
  file[h + 3] = 'X';  // record 0's number: were its slot rewritten, this would be gone
  // A full write would put the real end mark back, so this text reveals one.
  file.replace(file.size() - 4, 4, "TAIL");
  WriteAll(FilePath(), file);
  // Record 2 goes to slot 2, the one slot the next save may touch.
  Append(*r, 3, 3);
  r->Save();
  const std::string after = ReadAll(FilePath());
  ASSERT_EQ(after.size(), file.size());
  EXPECT_EQ(after.substr(0, h + 2 * 32), file.substr(0, h + 2 * 32));
  EXPECT_NE(after.substr(h + 2 * 32, 32), file.substr(h + 2 * 32, 32));
  EXPECT_EQ(after.substr(after.size() - 4), "TAIL");
}

// Saving alone does not release a record's object; it goes once the record has been read as well.
// The second read then has to fetch the values from the file.
TEST_F(DataLogTest, DroppedRecordsReloadFromTheFile) {
  IRefPtr<DataLogRecorder> r = Make();
  Append(*r, 5, 7.25);
  EXPECT_TRUE(r->Ring()[0].Object);  // appended, not yet read: kept
  r->Save();
  EXPECT_TRUE(r->Ring()[0].Object);
  Read(*r);
  EXPECT_FALSE(r->Ring()[0].Object);  // read and saved: dropped
  DUQType* again = Read(*r);
  ASSERT_EQ(RecordNumbers(again), std::vector<uint32_t>{0});
  const auto* record = static_cast<LogRecordType*>(static_cast<DUQStrucArrayBase*>(again)->at(0));
  EXPECT_EQ(static_cast<Float64Type*>(record->valuesField()->at(0))->value(), 7.25);
  EXPECT_EQ(record->timeField()->asFloat64(), 5.0);
}

// An empty vector is accepted without using a number. One value for two linked inputs throws
// before a number is taken, so the numbering gets no gap.
TEST_F(DataLogTest, EmptyAppendAndShortVector) {
  IRefPtr<DataLogRecorder> r = Make();
  EXPECT_TRUE(r->Append(1.0, std::vector<DUQType*>{}, 0, 0));
  EXPECT_EQ(r->NextRecordNumber(), 0u);
  EXPECT_THROW(r->Append(1.0, std::vector<DUQType*>{DUQNew<Float64Type>(&mBlob, 1.0)}, 0, 0),
               DUQType::BadIndex);
  EXPECT_EQ(r->NextRecordNumber(), 0u);
}

// Records 0 to 7 in the file demand at least 8: a start of 3 is raised to that, a start of 100
// stays. Anything lower would hand out used numbers again.
TEST_F(DataLogTest, RestoreNeverLowersTheNumber) {
  {
    IRefPtr<DataLogRecorder> r = Make();
    for (int n = 0; n < 8; ++n) Append(*r, n, n);
    r->Save();
  }
  EXPECT_EQ(Make(3)->NextRecordNumber(), 8u);
  EXPECT_EQ(Make(100)->NextRecordNumber(), 100u);
}

TEST_F(DataLogTest, WriteFailureKeepsOldFileAndRecordsUnsaved) {
  IRefPtr<DataLogRecorder> r = Make();
  Append(*r, 1, 1);
  r->Save();
  const std::string old = ReadAll(FilePath());
  // Clear forces a full rewrite, so each failing save below is one that would replace the whole
  // file.
  r->Clear();
  Append(*r, 2, 2);
  for (int64_t k : {0, 1, 100, 200}) {
    Platform::SetWriteFailureAfter(k);
    EXPECT_THROW(r->Save(), ZRXmsg) << k;
    Platform::SetWriteFailureAfter(-1);
    EXPECT_EQ(ReadAll(FilePath()), old) << k;
    // Were the record marked saved here, the retry after the loop would have no reason to write
    // it.
    EXPECT_FALSE(r->Ring()[1].Saved);
  }
  r->Save();
  EXPECT_TRUE(r->Ring()[1].Saved);
  EXPECT_EQ(RecordNumbers(Read(*Make())), std::vector<uint32_t>{1});
}

TEST_F(DataLogTest, OpenErrorOtherThanMissingIsRetried) {
  IRefPtr<DataLogRecorder> r = Make();
  Append(*r, 1, 1);
  r->Save();
  const std::string directory = mDir.Sub("KT2610_LE.17");
  // With a plain file in the directory's place the open fails with ENOTDIR, not with the ENOENT of
  // a missing file.
  ASSERT_EQ(::rename(directory.c_str(), mDir.Sub("moved").c_str()), 0);
  WriteAll(directory, "no directory");  // the file's directory is something else
  Append(*r, 2, 2);
  try {
    r->Save();
    ADD_FAILURE();
  } catch (const ZRXmsg& e) {
    EXPECT_EQ(e.Message(), "A file open error occurred in DataLogRecorder::Save");
  }
  EXPECT_FALSE(r->Ring()[1].Saved);
  ASSERT_EQ(::unlink(directory.c_str()), 0);
  ASSERT_EQ(::rename(mDir.Sub("moved").c_str(), directory.c_str()), 0);
  r->Save();
  EXPECT_EQ(RecordNumbers(Read(*Make())), (std::vector<uint32_t>{0, 1}));
}

// The next number is one above the highest restored, and 0xFFFFFFFF + 1 wraps to 0, which would
// hand out used numbers again. The slot needs a good CRC to get that far; a corrupt one is merely
// skipped.
TEST_F(DataLogTest, RecordNumberThatWouldWrapSetsTheFileAside) {
  {
    IRefPtr<DataLogRecorder> r = Make();
    Append(*r, 1, 1);
    Append(*r, 2, 2);
    r->Save();
  }
  // The empty slot 2 gets record 0xFFFFFFFF, with a good CRC.
  std::string file = ReadAll(FilePath());
  file.replace(126 + 2 * 32, 32, Make(0)->SlotBytes(0xFFFFFFFF, 9.0, DataRecord(2)));
  WriteAll(FilePath(), file);
  // The refusal covers records 0 and 1 too, and the next number stays at the given 2.
  IRefPtr<DataLogRecorder> r = Make(2);
  EXPECT_EQ(r->NextRecordNumber(), 2u);
  EXPECT_EQ(r->RestoreMessage(),
            "Invalid record number so file not restored in DataLogRecorder::RestoreRecordData");
  Append(*r, 4, 4);
  r->Save();
  EXPECT_EQ(ReadAll(FilePath() + ".bad"), file);
  // The new file holds just the record appended after the refusal; the earlier ones remain in the
  // .bad copy.
  EXPECT_EQ(RecordNumbers(Read(*Make(3))), std::vector<uint32_t>{2});
}

}  // namespace
