/*
 * Checks the path from an address text to a decoded value. The ModbusRequest factories parse the
 * address, refuse counts that are too large and fill a descriptor, which also serves as a
 * comparable key. The finished request then makes its own responses: one for data, one for a
 * completed write or one for an error. Failures are raised as errors, and MessageOf turns them
 * into text, with an empty string standing for success.
 */
#include "xlvyr/modbus/modbus_request.h"

#include <gtest/gtest.h>

#include "../message_of.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tools/zrxmsg.h"
#include "xlvyr/modbus/modbus_formatter.h"

namespace XLVYR {
namespace {

// An address is an optional unit with a colon, a table digit, a one-based register and an optional
// position suffix. The register is stored zero-based, so 17:400012 gives unit 17, table 4 and
// register 11. That is why 400000 is refused while 465536 is the highest register.
TEST(ModbusAddress, ParsesUnitTableRegisterAndPosition) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t unit;
    uint16_t table, reg;
    // It is -1 when there is no suffix. A bare p means position 0, so the two stay distinct.
    int32_t position;
  } cases[] = {
      {"400001", true, 0, 4, 0, -1},
      {"465536", true, 0, 4, 65535, -1},
      {"300001", true, 0, 3, 0, -1},
      {"2:300001", true, 2, 3, 0, -1},
      {"17:400012", true, 17, 4, 11, -1},
      {"4:00001", true, 4, 0, 0, -1},  // unit 4, coil 1
      {"255:100010", true, 255, 1, 9, -1},
      {" +7:400001", true, 7, 4, 0, -1},  // the unit is read like a C long
      {":400001", true, 0, 4, 0, -1},     // no digits end at the colon: unit 0
      {"40010", true, 0, 4, 9, -1},       // fewer than five digits at the end of the text
      {"400100P7", true, 0, 4, 99, 7},
      {"400100p", true, 0, 4, 99, 0},
      {"400200p3", true, 0, 4, 199, 3},
      {"400100X", true, 0, 4, 99, -1},  // the seventh character is not examined
      {"400000", false, 0, 0, 0, -1},
      {"465537", false, 0, 0, 0, -1},
      {"4", false, 0, 0, 0, -1},
      {"", false, 0, 0, 0, -1},
      {"500001", false, 0, 0, 0, -1},
      {"40010X", false, 0, 0, 0, -1},
      {"4001p2", false, 0, 0, 0, -1},  // a suffix needs all five digits
      {"x:400001", false, 0, 0, 0, -1},
      {"-1:400001", false, 0, 0, 0, -1},  // units outside 0-247 and 255
      {"248:400001", false, 0, 0, 0, -1},
      {"4294967297:400001", false, 0, 0, 0, -1},
      {"400100p-1", false, 0, 0, 0, -1},
  };
  for (const auto& c : cases) {
    // The comparisons run only if Read returns. For a refused address the expected numbers in the
    // table are never looked at, and only the error text counts.
    std::string error = MessageOf([&] {
      auto r = ModbusRequest::Read(c.text, MBF_U16_21, 1, 0xFFFF, false, 0);
      EXPECT_EQ(c.unit, r->UnitId()) << c.text;
      EXPECT_EQ(c.table, r->Table()) << c.text;
      EXPECT_EQ(c.reg, r->Register()) << c.text;
      EXPECT_EQ(c.position, r->Position()) << c.text;
    });
    if (c.ok) {
      EXPECT_EQ("", error) << c.text;
    } else {
      EXPECT_EQ(std::string("Invalid Modbus Register Address '") + c.text + "'", error);
    }
  }
}

// The results start at 9 to show that a failure sets them to 0 and does not leave the old values.
// This parser takes no unit, so the colon makes the text invalid.
TEST(ModbusAddress, ClassicParserClearsResultsOnFailure) {
  uint16_t table = 9, reg = 9;
  EXPECT_FALSE(ParseModbusAddress("4:0001", table, reg));
  EXPECT_EQ(0, table);
  EXPECT_EQ(0, reg);
  EXPECT_TRUE(ParseModbusAddress("100002", table, reg));
  EXPECT_EQ(1, table);
  EXPECT_EQ(1, reg);
  // A NUL inside the text is not a digit.
  EXPECT_FALSE(ParseModbusAddress(std::string_view("40\0001", 6), table, reg));
}

TEST(ModbusRequest, ConstructionFormsFillTheDescriptor) {
  auto read = ModbusRequest::Read("400010", MBF_U32_4321, 2, 0xFFFFFFFF, true, 0xFFFF);
  const auto& d = read->Descriptor();
  EXPECT_EQ(1, d.read);
  // A read has no value to write and carries -1.0 in its place.
  EXPECT_EQ(-1.0, d.value);
  EXPECT_EQ(1, d.notAvailableCheck);
  EXPECT_EQ(0xFFFFu, d.notAvailableValue);
  // This is true for a read too, so it does not by itself mean that something is written.
  EXPECT_TRUE(read->ConfigWrite());
  EXPECT_FALSE(read->Scattered());

  auto write = ModbusRequest::ValueWrite("400010", MBF_U16_21, 12.5, 1, 0xFF, false);
  EXPECT_EQ(0, write->Descriptor().read);
  EXPECT_EQ(12.5, write->Descriptor().value);
  EXPECT_EQ(0xFFu, write->Descriptor().mask);
  EXPECT_FALSE(write->ConfigWrite());

  const uint16_t words[3] = {0x0102, 0x0304, 0x0506};
  // The count is in words and the text in bytes, so two words give a length of 4 and the third
  // word stays out. The bytes are copied in the order they have in memory, not in the order of the
  // wire.
  auto raw = ModbusRequest::RawWrite("405250", MBF_U16_21_ARRAY, words, 2, false);
  const auto& rd = raw->Descriptor();
  ASSERT_EQ(4u, rd.text.Length());
  EXPECT_EQ(0, std::memcmp(rd.text.Data(), words, 4));
  // A raw write takes no mask or not-available value; both are filled with all ones.
  EXPECT_EQ(0xFFFFFFFFu, rd.mask);
  EXPECT_EQ(0xFFFFFFFFu, rd.notAvailableValue);

  // The arguments are file 3, record 9, 12 registers and unit 5. The address text is empty, so the
  // unit has to be given separately.
  auto file = ModbusRequest::FileRecordRead(3, 9, 12, 5);
  const auto& fd = file->Descriptor();
  EXPECT_TRUE(fd.address.IsEmpty());
  EXPECT_EQ(30, fd.format);
  EXPECT_EQ(1u, fd.fileRecord);
  EXPECT_EQ(3, fd.fileNumber);
  EXPECT_EQ(9u, fd.recordNumber);
  EXPECT_EQ(12, fd.registerCount);
  EXPECT_EQ(5u, file->UnitId());

  // The register and the value to compare are both kept as doubles, and the register count is set
  // to 1.
  const auto check = ModbusRequestDescriptor::ResetCheck(5250, 1003);
  EXPECT_EQ(1, check.registerCount);
  EXPECT_EQ(5250.0, check.checkRegister);
  EXPECT_EQ(1003.0, check.checkValue);
  EXPECT_EQ(0u, check.fileRecord);
}

TEST(ModbusRequest, DescriptorKeysDifferInEveryField) {
  // Here the mask comes before the count, while ModbusRequest::Read takes the count first. Both
  // are integers, so swapping them compiles without complaint.
  const auto base = ModbusRequestDescriptor::Read("400001", MBF_U16_21, 0xFFFF, 1, true, 0xFFFF);
  EXPECT_EQ(base, ModbusRequestDescriptor::Read("400001", MBF_U16_21, 0xFFFF, 1, true, 0xFFFF));
  // The hash covers the address alone. Requests that differ only in format, mask or count land in
  // the same bucket, and equality has to tell them apart.
  EXPECT_EQ(ModbusRequestDescriptorHash()(base), ZRString("400001").Hash());
  // Each read changes one field of the base. The write carries -1.0, the value a read holds, so
  // its value does not set it apart.
  const ModbusRequestDescriptor others[] = {
      ModbusRequestDescriptor::Read("400002", MBF_U16_21, 0xFFFF, 1, true, 0xFFFF),
      ModbusRequestDescriptor::Read("400001", MBF_S16_21, 0xFFFF, 1, true, 0xFFFF),
      ModbusRequestDescriptor::Read("400001", MBF_U16_21, 0x00FF, 1, true, 0xFFFF),
      ModbusRequestDescriptor::Read("400001", MBF_U16_21, 0xFFFF, 2, true, 0xFFFF),
      ModbusRequestDescriptor::Read("400001", MBF_U16_21, 0xFFFF, 1, false, 0xFFFF),
      ModbusRequestDescriptor::Read("400001", MBF_U16_21, 0xFFFF, 1, true, 0x8000),
      ModbusRequestDescriptor::ValueWrite("400001", MBF_U16_21, 0xFFFF, -1.0, 1),
  };
  for (const auto& o : others) EXPECT_NE(base, o) << o.address.Str();
  // Texts compare by length and bytes, NULs included.
  auto a =
      ModbusRequestDescriptor::TextWrite("400001", MBF_ASCII, ZRString::FromBytes(2, "A\0"), 1);
  // This text has length 1 against the 2 of the other, although both print alike as C strings.
  auto b = ModbusRequestDescriptor::TextWrite("400001", MBF_ASCII, "A", 1);
  EXPECT_NE(a, b);
}

// The limit depends on table and direction: 125 for the reads here, 123 for registers written and
// 1968 for coils written. Each limit of 125 or 123 is tried together with the next number up.
TEST(ModbusRequest, CountsBeyondTheProtocolAreRefused) {
  struct Case {
    const char* address;
    bool read;
    uint16_t count;
    const char* error;
  } cases[] = {
      {"400001", true, 125, ""},
      {"400001", true, 126, "Modbus read of 126 registers exceeds the protocol's limit of 125"},
      {"300001", true, 126, "Modbus read of 126 registers exceeds the protocol's limit of 125"},
      // A coil read asks for no more values than its reply decodes into.
      {"000001", true, 125, ""},
      {"000001", true, 126,
       "Modbus read of 126 coils exceeds the limit of one decoded reply of 125"},
      {"100001", true, 2000,
       "Modbus read of 2000 coils exceeds the limit of one decoded reply of 125"},
      {"400001", false, 123, ""},
      {"400001", false, 124, "Modbus write of 124 registers exceeds the protocol's limit of 123"},
      {"000001", false, 1969, "Modbus write of 1969 coils exceeds the protocol's limit of 1968"},
  };
  for (const auto& c : cases) {
    const std::string error = MessageOf([&] {
      if (c.read) {
        ModbusRequest::Read(c.address, MBF_U16_21_ARRAY, c.count, 0xFFFF, false, 0);
      } else {
        // The check uses the count passed in, not the length of the text: two characters fill one
        // register, yet 124 is refused.
        ModbusRequest::StringWrite(c.address, MBF_U16_21_ARRAY, "ab", c.count, true);
      }
    });
    EXPECT_EQ(c.error, error) << c.address << " " << c.count;
  }
}

TEST(ModbusResponse, WriteAndErrorResponses) {
  auto r = ModbusRequest::ValueWrite("400001", MBF_U16_21, 3, 1, 0xFFFF, true);
  auto ok = r->MakeWriteResponse(1.0);
  EXPECT_EQ(0u, ok->Error());
  EXPECT_EQ(1.0, ok->GetValue());
  // A new response has this status even when its error is 0. The status belongs to the exchange
  // and has to be set by whoever completes it.
  EXPECT_EQ(XL::ResponseBadPacket, ok->Status());
  auto ex = r->MakeErrorResponse(2);
  // The exception code sits in the low 16 bits, with all ones above it.
  EXPECT_EQ(0xFFFF0002u, ex->Error());
  EXPECT_EQ(-1.0, ex->GetValue());
  // With code 0 the error is still not zero, so a failed link cannot be mistaken for success.
  auto link = r->MakeErrorResponse(0);
  EXPECT_EQ(0xFFFF0000u, link->Error());
  EXPECT_NE(0u, link->Error());
}

TEST(ModbusResponse, DataResponsesDecodeThroughTheFormatter) {
  const uint16_t words[] = {0x0001, 0x0002, 0x4142, 0x2020};
  auto number = ModbusRequest::Read("400001", MBF_U32_4321, 2, 0xFFFFFFFF, false, 0)
                    ->MakeDataResponse(words, 4);
  EXPECT_EQ(0u, number->Error());
  EXPECT_EQ(0, number->Kind());
  // The first word is the high one: 1 * 65536 + 2 = 65538. Four words were passed, and the format
  // uses two.
  EXPECT_EQ(65538.0, number->GetValue());
  EXPECT_EQ(MBF_U32_4321, number->Format());

  // The word read is 1 and so is the not-available value, so the response is an error with value
  // -1 instead of the number 1.
  auto na =
      ModbusRequest::Read("400001", MBF_U16_21, 1, 0xFFFF, true, 1)->MakeDataResponse(words, 1);
  EXPECT_EQ(kModbusErrorFlag | 256u, na->Error());
  EXPECT_EQ(-1.0, na->GetValue());

  // The words hold a blank, A, B and a blank. GetData keeps the blanks and GetText trims both
  // ends.
  const uint16_t blanks[] = {0x2041, 0x4220};
  auto text = ModbusRequest::Read("400001", MBF_ASCII, 2, 0xFFFFFFFF, false, 0)
                  ->MakeDataResponse(blanks, 2);
  EXPECT_EQ(1, text->Kind());
  EXPECT_EQ(" AB ", text->GetData());
  EXPECT_EQ("AB", text->GetText());
  // The bytes are 0x20 and 0x41, and the first is the low byte on a little-endian host.
  EXPECT_EQ(0x4120, text->GetValue()) << "first two bytes in host order";

  const uint16_t spaces[] = {0x2020};
  auto empty = ModbusRequest::Read("400001", MBF_ASCII_Reverse, 1, 0xFFFFFFFF, false, 0)
                   ->MakeDataResponse(spaces, 1);
  EXPECT_EQ("", empty->GetText());

  // An array is kept as the raw bytes of its words in host order. GetValue gives the first word,
  // and GetText must not trim, since a byte of an array may happen to equal a blank.
  auto array = ModbusRequest::Read("400001", MBF_U16_21_ARRAY, 2, 0xFFFFFFFF, false, 0)
                   ->MakeDataResponse(words, 2);
  EXPECT_EQ(1.0, array->GetValue());
  EXPECT_EQ(ZRString::FromBytes(4, "\x01\x00\x02\x00"), array->GetText()) << "not trimmed";
}

TEST(ModbusResponse, Failures) {
  const uint16_t words[] = {1, 2, 3, 4};
  // This format needs two words. One word, or none with a null pointer, is refused before a value
  // is made.
  auto u32 = ModbusRequest::Read("400001", MBF_U32_4321, 2, 0xFFFFFFFF, false, 0);
  EXPECT_EQ("Bad index range", MessageOf([&] { u32->MakeDataResponse(words, 1); }));
  EXPECT_EQ("Bad index range", MessageOf([&] { u32->MakeDataResponse(nullptr, 0); }));
  // The request itself can be built with this format; the refusal comes only when data is decoded.
  auto unsupported = ModbusRequest::Read("400001", MBF_U32_1234, 2, 0xFFFFFFFF, false, 0);
  EXPECT_EQ("Unsupported Modbus conversion",
            MessageOf([&] { unsupported->MakeDataResponse(words, 2); }));

  // GetValue on text reads its first two bytes, so a single character is out of range.
  ModbusResponse shortText(0, -1.0, 1, MBF_ASCII, "A");
  EXPECT_EQ("Bad index range", MessageOf([&] { shortText.GetValue(); }));
  // A response of kind 1 with a plain number format has no such conversion, even though two bytes
  // are there.
  ModbusResponse otherText(0, -1.0, 1, MBF_U16_21, "AB");
  EXPECT_EQ("Unsupported Modbus conversion", MessageOf([&] { otherText.GetValue(); }));
}

TEST(ModbusResponse, DumpLaysOutThirtyTwoBytesALine) {
  // Without data the length is still printed, also when it is not 0.
  EXPECT_EQ("Response: (0) ", FormatResponseDump(0, nullptr));
  EXPECT_EQ("Response: (5) ", FormatResponseDump(5, nullptr));
  const uint8_t two[] = {0x83, 0x0A};
  EXPECT_EQ("Response: (2) 83 0a ", FormatResponseDump(2, two));

  std::vector<uint8_t> bytes(40);
  // Each byte equals its index, so a misplaced byte or line break shows in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  std::string want = "Response: (40) ";
  for (int i = 0; i < 40; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", i);
    want += hex;
    // The break follows the byte at index 32, so bytes 0 to 32 stand on the first line and 33 to
    // 39 on the second. All other bytes, the last included, are followed by a blank.
    want += (i == 32) ? '\n' : ' ';
  }
  EXPECT_EQ(want, FormatResponseDump(40, bytes.data()).Str());
}

}  // namespace
}  // namespace XLVYR
