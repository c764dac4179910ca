/*
 * Checks the waveform log recorder, which keeps each waveform in a binary file of its own beside a
 * metadata file with the ending .vyr. Most tests append and save through one recorder, release it,
 * and make a second one over the same directory to see what it restores, often after damaging
 * files in between. The others check which waveforms are refused on append and which record images
 * the parser accepts.
 */
#include "xlvyr/logs/waverec.h"

#include <gtest/gtest.h>

#include "log_fixture.h"
#include "tools/byteorder.h"

using namespace XLVYR;
using namespace logtest;

namespace {

class WaveformLogTest : public ::testing::Test {
 protected:
  IRefPtr<WaveformLogRecorder> Make(uint32_t next = 0, const TreeSpec& spec = {}) {
    // Create returns the common base type. The static cast below relies on kWaveLog being the
    // waveform module's log, for which Create must pick this recorder.
    IRefPtr<BufRecorder> r =
        BufRecorder::Create(MakeTree(spec), "KT2610_LE", 17, kWaveLog, next, Z(mDir.Path()));
    return IRefPtr<WaveformLogRecorder>(static_cast<WaveformLogRecorder*>(r.Get()));
  }
  // The number in the name is the element of the ring, not the record number: with a depth of 4,
  // record 0xFFFFFFFF goes to element 3 and so to the file ending in .0003.dat.
  std::string RecordPath(int i) const {
    char name[128];
    std::snprintf(name, sizeof name,
                  "KT2610_LE.17/KT2610_LE.17.0x0000c000/KT2610_LE.17.0x0000c000.%04d.dat", i);
    return mDir.Sub(name);
  }
  std::vector<uint32_t> Read(WaveformLogRecorder& r, uint32_t first) {
    // The upper end is far above the numbers most tests use, so the start decides what is found.
    // The recorder answers with one waveform at a time, so the list holds one number at most.
    return RecordNumbers(r.GetLogs(DUQNew<RangeType>(&mBlob, first, 1000u)));
  }

  TempDir mDir;
  RegisteredMemoryBlob mBlob{65536};
};

TEST_F(WaveformLogTest, RecordFileGoldenBytes) {
  IRefPtr<WaveformLogRecorder> r = Make();
  ASSERT_TRUE(r->Append(1234.0, MakeWaveform(&mBlob, 1000), 0, 0));
  r->Save();
  EXPECT_TRUE(Exists(mDir.Sub("KT2610_LE.17/KT2610_LE.17.0x0000c000/KT2610_LE.17.0x0000c000.vyr")));
  const std::string file = ReadAll(RecordPath(0));
  // The header takes 48 bytes and 1000 samples take 2000, which gives the 0x800 = 2048 in the
  // length field. The CRC after them is not counted there, so the file has 2050 bytes.
  ASSERT_EQ(file.size(), 2050u);
  std::string time, fourth;
  // The time and the fourth number are stored as little-endian doubles, while the integers, the
  // three floats and the samples around them are big-endian.
  AppendDoubleLE(time, 1234.0);
  AppendDoubleLE(fourth, 60.0);
  EXPECT_EQ(Hex(file.substr(0, 52)),
            "66203df3"
            "00000001"
            "00000800"
            "00000000" +
                Hex(time) + Hex(fourth) +
                "3fc00000"
                "40200000"
                "40600000"
                "000003e8"
                "0000"
                "0001");
  // The last sample, 999 = 0x03e7, sits right before the CRC at 48 + 999 * 2 = 2046.
  EXPECT_EQ(Hex(file.substr(2046, 2)), "03e7");
  EXPECT_EQ(LoadU16BE(Bytes(file) + 2048), Crc16Modbus(2048, file.data()));
}

TEST_F(WaveformLogTest, DamagedFilesAreSkipped) {
  {
    IRefPtr<WaveformLogRecorder> r = Make();
    // Four records fill the ring of depth 4 exactly, so record i is in element i and in file i.
    for (int i = 0; i < 4; ++i) r->Append(i, MakeWaveform(&mBlob, 10 + i), 0, 0);
    r->Save();
  }
  const auto patch = [&](int i, size_t at) {
    std::string f = ReadAll(RecordPath(i));
    f[at] ^= 1;
    WriteAll(RecordPath(i), f);
  };
  patch(0, 0);   // magic
  patch(1, 7);   // version
  patch(2, 60);  // a sample: the CRC no longer matches
  IRefPtr<WaveformLogRecorder> r = Make();
  EXPECT_EQ(Read(*r, 0), std::vector<uint32_t>{3});
  // Numbering goes on after record 3, the only survivor, although Make passed 0 as the next
  // number.
  EXPECT_EQ(r->NextRecordNumber(), 4u);

  // This file had 48 + 13 * 2 + 2 = 76 bytes, so the cut falls among the samples. With it the last
  // readable record is gone.
  WriteAll(RecordPath(3), ReadAll(RecordPath(3)).substr(0, 55));
  EXPECT_EQ(MessageOf(Make()->GetLogs(DUQNew<RangeType>(&mBlob, 0u, 100u))), "Not Available");
}

TEST_F(WaveformLogTest, OneWaveformPerReadLoadedFromItsFile) {
  {
    IRefPtr<WaveformLogRecorder> r = Make();
    for (int i = 0; i < 3; ++i) r->Append(i, MakeWaveform(&mBlob, 5, i), 0, 0);
    r->Save();
  }
  IRefPtr<WaveformLogRecorder> r = Make();
  EXPECT_FALSE(r->Ring()[1].Object);  // restored records wait on disk
  EXPECT_EQ(Read(*r, 0), std::vector<uint32_t>{0});
  DUQType* answer = r->GetLogs(DUQNew<RangeType>(&mBlob, 1u, 100u));
  ASSERT_EQ(RecordNumbers(answer), std::vector<uint32_t>{1});
  const auto* record = static_cast<LogRecordType*>(static_cast<DUQStrucArrayBase*>(answer)->at(0));
  const auto* waveform = static_cast<WaveformType*>(record->valuesField()->at(0));
  // Record 1 was made with 1 as its first number, so a value of 0 or 2 would come from another
  // record's file.
  EXPECT_EQ(waveform->number(0)->asFloat64(), 1.0);
  EXPECT_EQ(waveform->number(3)->asFloat64(), 60.0);
  ASSERT_EQ(waveform->samples()->count(), 5u);
  EXPECT_EQ(waveform->samples()->elementAsDouble(4), 4.0);
}

TEST_F(WaveformLogTest, MetadataOfOtherInputsRestoresNothing) {
  {
    IRefPtr<WaveformLogRecorder> r = Make();
    r->Append(1, MakeWaveform(&mBlob, 5), 0, 0);
    r->Save();
  }
  TreeSpec other;
  // The first spec changes one input handle, the second adds an input; either one makes the stored
  // metadata unfit for the recorder.
  other.waveInputs = {0x40, 0x42};
  TreeSpec more;
  more.waveInputs = {0x40, 0x41, 0x43};
  for (const TreeSpec& spec : {other, more})
    EXPECT_EQ(MessageOf(Make(0, spec)->GetLogs(DUQNew<RangeType>(&mBlob, 0u, 10u))),
              "Not Available");
  // The matching inputs still find the record, so the recorders that refused the metadata left the
  // files in place.
  EXPECT_EQ(Read(*Make(), 0), std::vector<uint32_t>{0});
}

TEST_F(WaveformLogTest, AppendRefusesWhatCannotBeReadBack) {
  IRefPtr<WaveformLogRecorder> r = Make();
  // Two samples are too few, while the three further down are accepted.
  EXPECT_THROW(r->Append(1, MakeWaveform(&mBlob, 2), 0, 0), ZRXmsg);
  EXPECT_THROW(r->Append(1, MakeWaveform(&mBlob, WaveformLogRecorder::kMaxSamples + 1), 0, 0),
               ZRXmsg);
  EXPECT_TRUE(r->Append(1, MakeWaveform(&mBlob, 3), 0, 0));
  EXPECT_THROW(r->Append(1, DUQNew<UnsignedType>(&mBlob, 1u), 0, 0), ZRXmsg);
  // Of the four appends only one succeeded, so a refused one uses up no record number.
  EXPECT_EQ(r->NextRecordNumber(), 1u);
}

TEST_F(WaveformLogTest, RecreatedDirectoryGetsEveryFileTheRestoreNeeds) {
  {
    IRefPtr<WaveformLogRecorder> r = Make();
    r->Append(1, MakeWaveform(&mBlob, 5), 0, 0);
    r->Save();
    // Removes the files while the recorder still holds record 0. The next save must write the
    // metadata and record 0 again along with the new record 1, or the restore below would find
    // less than both.
    TempDir::RemoveTree(mDir.Sub("KT2610_LE.17/KT2610_LE.17.0x0000c000"));
    r->Append(2, MakeWaveform(&mBlob, 6), 0, 0);
    r->Save();
  }
  EXPECT_TRUE(Exists(mDir.Sub("KT2610_LE.17/KT2610_LE.17.0x0000c000/KT2610_LE.17.0x0000c000.vyr")));
  IRefPtr<WaveformLogRecorder> r = Make();
  EXPECT_EQ(r->NextRecordNumber(), 2u);
  EXPECT_EQ(Read(*r, 0), std::vector<uint32_t>{0});
  EXPECT_EQ(Read(*r, 1), std::vector<uint32_t>{1});
}

TEST_F(WaveformLogTest, RecordNumberThatWouldWrapIsSkipped) {
  {
    // 0xFFFFFFFF modulo the depth of 4 is 3, and the number after it wraps to 0, which goes to
    // element 0.
    IRefPtr<WaveformLogRecorder> r = Make(0xFFFFFFFF);
    r->Append(1, MakeWaveform(&mBlob, 5), 0, 0);  // record 0xFFFFFFFF, in element 3
    r->Append(2, MakeWaveform(&mBlob, 5), 0, 0);  // record 0, in element 0
    r->Save();
  }
  IRefPtr<WaveformLogRecorder> r = Make(1);
  EXPECT_EQ(r->NextRecordNumber(), 1u);
  // Restoring 0xFFFFFFFF would make the next number 0 again, so its element stays empty and
  // numbering follows record 0.
  EXPECT_FALSE(r->Ring()[3].Valid);
  EXPECT_EQ(Read(*r, 0), std::vector<uint32_t>{0});
}

TEST_F(WaveformLogTest, LengthFieldIsCheckedFirst) {
  WaveformRecord record;
  record.Samples = {1, 2, 3};
  const std::string good = WaveformLogRecorder::RecordFileImage(9, 1.0, record);
  uint32_t number = 0;
  double time = 0;
  EXPECT_TRUE(WaveformLogRecorder::ParseRecordFile(good, number, time));
  EXPECT_EQ(number, 9u);
  // Bytes after the CRC do not matter, because the length field says where the record ends.
  EXPECT_TRUE(WaveformLogRecorder::ParseRecordFile(good + "extra", number, time));
  const auto withWord = [&](size_t at, uint32_t v) {
    std::string f = good;
    std::string w;
    AppendU32BE(w, v);
    f.replace(at, 4, w);
    return f;
  };
  // Offset 8 is the length and 44 the sample count. Three samples need a length of 48 + 6 = 54, so
  // 56 claims a fourth. The count 0x80000001, doubled in 32 bits, would wrap to 2 and look small.
  // The last case lacks one byte of the CRC.
  for (const std::string& bad :
       {withWord(8, 0xFFFFFFFF), withWord(8, 48 + 2 * 4), withWord(44, 0x7FFFFFFF),
        withWord(44, 0x80000001), good.substr(0, good.size() - 1)})
    EXPECT_FALSE(WaveformLogRecorder::ParseRecordFile(bad, number, time));
}

}  // namespace
