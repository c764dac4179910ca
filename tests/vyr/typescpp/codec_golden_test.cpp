// Golden vectors of the binary form: every documented example, written and read byte for byte,
// and one minimal input for each error code with its exact message.
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "codec_util.h"
#include "tools/comstream.h"

namespace {

using namespace codec_test;

// Some values do not come back in the class they were written from, so their vectors hold in one
// direction only.
enum Direction { kBoth, kWriteOnly, kReadOnly };

// make builds the expected value in blob: a container of the input's values, or a program.
struct Golden {
  const char* name;
  std::string hex;
  // Called anew with each test's arena, so no value outlives the arena it was made in.
  std::function<DUQType*(MemoryBlob*)> make;
  Direction dir = kBoth;
};

// The container is made in the same arena as its values and keeps them in the given order, which
// is also their order in the bytes.
DUQTypeContainer* Values(MemoryBlob* b, std::initializer_list<DUQType*> values) {
  auto* c = DUQNew<DUQTypeContainer>(b);
  for (DUQType* v : values) c->append(v);
  return c;
}

template <class T, class... A>
std::function<DUQType*(MemoryBlob*)> One(A... args) {
  // The arguments are kept by copy in the types the caller wrote, so the suffix in 5u matters when
  // the constructor is chosen.
  return [=](MemoryBlob* b) { return Values(b, {DUQNew<T>(b, args...)}); };
}

UnsignedType* U(MemoryBlob* b, uint32_t v) {
  return DUQNew<UnsignedType>(b, v);
}

template <class A>
A* ArrayOf(
    MemoryBlob* b,
    std::initializer_list<typename std::remove_pointer_t<decltype(std::declval<A&>().data())>>
        elements) {
  // The count is fixed when the array is made, and the elements are then copied in. An empty list
  // gives an array of count 0.
  auto* a = DUQNew<A>(b, static_cast<uint32_t>(elements.size()));
  std::copy(elements.begin(), elements.end(), a->data());
  return a;
}

// A program of one statement on handle h calling method m with argument arg (null: none).
Program* OneStatement(MemoryBlob* b, uint32_t h, uint32_t m, DUQType* arg) {
  auto* p = DUQNew<Program>(b);
  // A VoidType argument is written as no argument at all, so the method byte stays without its top
  // bit.
  if (arg == nullptr) arg = DUQNew<VoidType>(b);
  // Handle 0x0102 with method 5 is written 01 02 05, and an argument turns 05 into 85. Method 300
  // takes the mark FF and two bytes, 01 2C, or 81 2C with an argument. Handles from FFFF up take
  // the mark FF FF and four bytes, because FFFF itself would look like the mark.
  p->append(DUQNew<Statement>(b, h, DUQNew<MethodInvocation>(b, m, arg)));
  return p;
}

std::string Repeat(const char* hex, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(hex) + " ";
  return s;
}

const std::vector<Golden>& Vectors() {
  // Built on the first call and never freed, so it stays valid for the whole run and has no
  // destructor at exit.
  static const auto* v = new std::vector<Golden>{
      {"empty input", "", [](MemoryBlob* b) { return Values(b, {}); }},
      {"unsigned 0", "60", One<UnsignedType>(0u)},
      {"unsigned 5", "61 05", One<UnsignedType>(5u)},
      {"unsigned 4660", "62 12 34", One<UnsignedType>(4660u)},
      {"unsigned 16777216", "64 01 00 00 00", One<UnsignedType>(16777216u)},
      {"unsigned 5 and 0", "61 05 60",
       [](MemoryBlob* b) {
         // The low half of the key is the payload length. The 5 takes 61 and one byte, while 0 is
         // the key 60 alone. Signed zero keeps a byte and is 41 00.
         return Values(b, {U(b, 5), U(b, 0)});
       }},
      {"char 65", "11 41", One<CharType>(65u)},
      {"signed 0", "41 00", One<SignedType>(0)},
      {"signed -1", "41 FF", One<SignedType>(-1)},
      {"signed 128", "42 00 80", One<SignedType>(128)},
      {"signed -129", "42 FF 7F", One<SignedType>(-129)},
      // Each width's bounds: the fewest bytes whose top bit still carries the sign.
      {"signed 127", "41 7F", One<SignedType>(127)},
      {"signed -128", "41 80", One<SignedType>(-128)},
      {"signed 32767", "42 7F FF", One<SignedType>(32767)},
      {"signed -32768", "42 80 00", One<SignedType>(-32768)},
      {"signed 32768", "43 00 80 00", One<SignedType>(32768)},
      {"signed -8388608", "43 80 00 00", One<SignedType>(-8388608)},
      {"signed -8388609", "44 FF 7F FF FF", One<SignedType>(-8388609)},
      {"signed INT32_MIN", "44 80 00 00 00", One<SignedType>(INT32_MIN)},
      {"unsigned 255", "61 FF", One<UnsignedType>(255u)},
      {"unsigned 256", "62 01 00", One<UnsignedType>(256u)},
      {"unsigned 65536", "63 01 00 00", One<UnsignedType>(65536u)},
      {"unsigned FFFFFFFF", "64 FF FF FF FF", One<UnsignedType>(0xFFFFFFFFu)},
      {"boolean true", "F2", One<BooleanType>(1u)},
      {"boolean false", "F1", One<BooleanType>(0u)},
      {"void", "F8", One<VoidType>()},
      {"delta", "FF 02", One<DeltaType>()},
      {"float32 1.0", "34 3F 80 00 00", One<Float32Type>(1.0f)},
      {"float64 1.0", "38 3F F0 00 00 00 00 00 00", One<Float64Type>(1.0)},
      {"float80 writes as float64", "38 3F F0 00 00 00 00 00 00", One<Float80Type>(1.0),
       kWriteOnly},
      {"fixed {-1, FFFFFFFF}", "54 FF FF FF FF", One<FixedPointType>(FixedPoint(-1, 0xFFFFFFFF))},
      {"fixed {0, 7FFFFFFF}", "54 7F FF FF FF", One<FixedPointType>(FixedPoint(0, 0x7FFFFFFF))},
      {"fixed {0, 80000000}", "58 00 00 00 00 80 00 00 00",
       One<FixedPointType>(FixedPoint(0, 0x80000000))},
      {"char08 array abc", "FA 33 61 62 63",
       [](MemoryBlob* b) {
         // After the key come the count and then the length in bytes, each starting in a half
         // byte. A count up to 13 fits there, and E announces a full byte. A length up to 12 fits,
         // and D announces a full byte. So 12 characters give CC, 13 give D, D, 0D, and 14 give E,
         // 0E, D, 0E.
         return Values(b, {ArrayOf<Char08Array>(b, {'a', 'b', 'c'})});
       }},
      {"char08 array of 12", "FA CC " + HexOfText("abcdefghijkl"),
       [](MemoryBlob* b) { return Values(b, {DUQMakeChar08Array(b, "abcdefghijkl", false)}); }},
      {"char08 array of 13", "FA DD 0D " + HexOfText("abcdefghijklm"),
       [](MemoryBlob* b) { return Values(b, {DUQMakeChar08Array(b, "abcdefghijklm", false)}); }},
      {"char08 array of 14", "FA E0 ED 0E " + HexOfText("abcdefghijklmn"),
       [](MemoryBlob* b) { return Values(b, {DUQMakeChar08Array(b, "abcdefghijklmn", false)}); }},
      {"uint32 array 1 2", "FE 28 00 00 00 01 00 00 00 02",
       [](MemoryBlob* b) {
         // Count 2 and length 8 leave four bytes per element, written high byte first.
         return Values(b, {ArrayOf<Uint32Array>(b, {1, 2})});
       }},
      {"uint32 array of 20", "FE E1 4D 50 " + Repeat("00 00 00 07", 20),
       [](MemoryBlob* b) {
         // The count of 20 is E and 14, and the length of 80 bytes is D and 50, which together
         // read E1 4D 50.
         auto* a = DUQNew<Uint32Array>(b, 20u);
         for (uint32_t i = 0; i < 20; ++i) a->data()[i] = 7;
         return Values(b, {a});
       }},
      {"sint16 array", "FD 24 FF FE 00 03",
       [](MemoryBlob* b) {
         // Two elements in four bytes are two bytes each; -2 is FF FE.
         return Values(b, {ArrayOf<Sint16Array>(b, {-2, 3})});
       }},
      {"float80 array writes as float64", "FC 18 3F F0 00 00 00 00 00 00",
       [](MemoryBlob* b) { return Values(b, {ArrayOf<Float80Array>(b, {1.0})}); }, kWriteOnly},
      {"float64 array", "FC 18 3F F0 00 00 00 00 00 00",
       [](MemoryBlob* b) { return Values(b, {ArrayOf<Float64Array>(b, {1.0})}); }},
      {"empty uint08 array", "FE 00",
       [](MemoryBlob* b) { return Values(b, {ArrayOf<Uint08Array>(b, {})}); }},
      {"empty float32 array", "FC 00",
       [](MemoryBlob* b) { return Values(b, {ArrayOf<Float32Array>(b, {})}); }, kWriteOnly},
      {"empty float array reads as float64", "FC 00",
       [](MemoryBlob* b) { return Values(b, {ArrayOf<Float64Array>(b, {})}); }, kReadOnly},
      {"extended handle 5", "73 61 05 F3", One<ExtendedHandleType>(5u)},
      {"extended handle with name", "73 61 05 FA 22 41 42 F3",
       [](MemoryBlob* b) { return Values(b, {DUQNew<ExtendedHandleType>(b, 5u, "AB")}); }},
      {"list of 1 and true", "75 61 01 F2 F3",
       [](MemoryBlob* b) {
         // A list is framed by its key 75 and the end F3, so its values can stand inside another
         // value.
         return Values(b,
                       {DUQNew<DUQTypeList>(b, Values(b, {U(b, 1), DUQNew<BooleanType>(b, 1u)}))});
       }},
      {"string array", "7F 05 FA 22 61 62 F3",
       [](MemoryBlob* b) {
         // This structure's number does not fit in the key, so it follows the 7F as a byte of its
         // own.
         auto* s = DUQNew<StringArrayType>(b);
         s->strings()->append(DUQMakeChar08Array(b, "ab", false));
         return Values(b, {s});
       }},
      {"structure array of two handles", "83 61 01 F3 61 02 F3 F9",
       [](MemoryBlob* b) {
         // The key 83 names the element structure once, in place of a 73 for each element. Every
         // element still ends with F3, and F9 ends the array.
         auto* a = DUQNew<DUQStrucArray<ExtendedHandleType>>(b);
         a->append(DUQNew<ExtendedHandleType>(b, 1u));
         a->append(DUQNew<ExtendedHandleType>(b, 2u));
         return Values(b, {a});
       }},
      {"alarm with an extended handle", "71 73 61 05 F3 61 01 61 02 F3",
       [](MemoryBlob* b) {
         // A structure used as a field keeps its own key and end, so two F3 bytes belong to this
         // value.
         return Values(b,
                       {DUQNew<AlarmType>(b, DUQNew<ExtendedHandleType>(b, 5u), U(b, 1), U(b, 2))});
       }},
      {"exception with message",
       "77 61 05 F8 FA E1 FD 1F " + HexOfText("No value received from device.") + " 00 F3",
       [](MemoryBlob* b) {
         // The text has 30 characters and is stored with a closing zero, so both count and length
         // are 31, or 1F.
         return Values(b, {DUQNew<ExceptionType>(b, 5u, *DUQNew<VoidType>(b),
                                                 "No value received from device.")});
       }},
      {"exception with empty message", "77 61 06 F8 FA 00 F3",
       [](MemoryBlob* b) {
         // Without a text the message is an empty array, FA 00, and not a single zero character.
         return Values(b, {DUQNew<ExceptionType>(b, 6u, *DUQNew<VoidType>(b))});
       }},
      {"range", "74 61 0A 61 14 F3", One<RangeType>(10u, 20u)},
      {"log record", "70 61 07 38 40 28 00 00 00 00 00 00 60 F3",
       [](MemoryBlob* b) {
         // The container comes last and has no frame of its own, so the F3 of the record also ends
         // its values.
         return Values(b, {DUQNew<LogRecordType>(b, U(b, 7), DUQNew<Float64Type>(b, 12.0),
                                                 Values(b, {U(b, 0)}))});
       }},
      {"calendar", "7B 7A 61 01 61 02 61 03 F3 FE 14 00 00 00 09 F3",
       [](MemoryBlob* b) {
         // The date is a complete structure inside the calendar, and the day table after it is an
         // ordinary array with one four-byte element.
         auto* date = DUQNew<DateType>(b, U(b, 1), U(b, 2), U(b, 3));
         return Values(b, {DUQNew<CalendarType>(b, date, ArrayOf<Uint32Array>(b, {9}))});
       }},
      {"empty program", "F6", [](MemoryBlob* b) { return DUQNew<Program>(b); }},
      {"statement without argument", "F6 01 02 05",
       [](MemoryBlob* b) { return OneStatement(b, 0x0102, 5, nullptr); }},
      {"statement with unsigned 7", "F6 01 02 85 61 07",
       [](MemoryBlob* b) { return OneStatement(b, 0x0102, 5, U(b, 7)); }},
      {"statement with false", "F6 01 02 85 F1",
       [](MemoryBlob* b) { return OneStatement(b, 0x0102, 5, DUQNew<BooleanType>(b, 0u)); }},
      {"method 300", "F6 01 02 FF 01 2C",
       [](MemoryBlob* b) { return OneStatement(b, 0x0102, 300, nullptr); }},
      {"method 300 with argument", "F6 01 02 FF 81 2C 61 07",
       [](MemoryBlob* b) { return OneStatement(b, 0x0102, 300, U(b, 7)); }},
      {"handle 12345678", "F6 FF FF 12 34 56 78 05",
       [](MemoryBlob* b) { return OneStatement(b, 0x12345678, 5, nullptr); }},
      {"handle FFFF", "F6 FF FF 00 00 FF FF 05",
       [](MemoryBlob* b) { return OneStatement(b, 0xFFFF, 5, nullptr); }},
  };
  return *v;
}

TEST(CodecGolden, WritesEveryVector) {
  for (const Golden& g : Vectors()) {
    if (g.dir == kReadOnly) continue;
    Arena a;
    // Passing the expected text through Bytes and Hex gives both sides the same spacing.
    EXPECT_EQ(Hex(Bytes(g.hex)), Hex(Encode(*g.make(a.get())))) << g.name;
  }
}

// The writer stores whole words where it has room for them: in a buffer of every size around a
// vector's length it writes the vector exactly or fails as full, and never past its end.
TEST(CodecGolden, EveryRoomWritesTheVectorOrFailsFull) {
  constexpr uint8_t kUntouched = 0xEE;
  for (const Golden& g : Vectors()) {
    if (g.dir == kReadOnly) continue;
    const std::vector<uint8_t> want = Bytes(g.hex);
    // Nine bytes beyond the exact length cover the sizes where a whole eight-byte word starts to
    // fit behind the vector.
    for (size_t room = 0; room <= want.size() + 9; ++room) {
      Arena a;
      const DUQType* v = g.make(a.get());
      // At least 16 marked bytes follow the room the writer is told about, so a store past its end
      // shows as a changed mark.
      std::vector<uint8_t> buf(room + 16, kUntouched);
      DUQValueWriter w(buf.data(), room);
      std::string got;
      try {
        // A program refuses write and must go through encode, which throws the bare code. The
        // write of other values wraps the code in a ParseError, so the two kinds fail with
        // different texts.
        if (v->isKind(DUQKind::Program))
          v->encode(w);
        else
          v->write(w);
        got = Hex(std::vector<uint8_t>(buf.begin(), buf.begin() + w.BytesWritten()));
      } catch (DUQErrors code) {
        got = "code " + std::to_string(code);
      } catch (const DUQType::ParseError& e) {
        got = e.Message().Str();
      }
      const std::string full = v->isKind(DUQKind::Program)
                                   ? "code 6"
                                   : "Parse Error Caught parse error 6 during DUQType::write";
      // An exact fit must succeed. One byte less must fail as full, even if only the last half
      // byte is missing.
      EXPECT_EQ(room >= want.size() ? Hex(want) : full, got) << g.name << " in " << room;
      for (size_t i = room; i < buf.size(); ++i)
        EXPECT_EQ(kUntouched, buf[i]) << g.name << " in " << room << " at " << i;
    }
  }
}

TEST(CodecGolden, ReadsEveryVector) {
  SetArenaOwnershipCheck(true);
  for (const Golden& g : Vectors()) {
    if (g.dir == kWriteOnly) continue;
    Arena a;
    DUQType* got = nullptr;
    // Stops the test on failure, since the result is dereferenced just below.
    ASSERT_EQ(0, DecodeExact(Bytes(g.hex), a.get(), got)) << g.name;
    const DUQType* want = g.make(a.get());
    ASSERT_EQ(want->kind(), got->kind()) << g.name;
    EXPECT_TRUE(got->isEqual(*want)) << g.name;
    // Equality crosses classes; the classes of the values must match too.
    if (const auto* c = dynamic_cast<const DUQTypeContainer*>(got)) {
      // The cast relies on the check above that both values are of the same kind.
      const auto* w = static_cast<const DUQTypeContainer*>(want);
      // Bounded by both counts, so a difference in length cannot lead to a read past the shorter
      // container.
      for (int32_t i = 0; i < c->count() && i < w->count(); ++i) {
        EXPECT_EQ(w->at(i)->typeNameText(), c->at(i)->typeNameText()) << g.name;
      }
    }
  }
}

TEST(CodecGolden, ValuesWrittenDifferentlyReadBackAsDocumented) {
  struct Case {
    const char* name;
    std::function<DUQType*(MemoryBlob*)> make;
    const char* readsAs;
  } cases[] = {
      {"float80", One<Float80Type>(2.5), "Float64Type"},
      {"float80 array", [](MemoryBlob* b) { return Values(b, {ArrayOf<Float80Array>(b, {2.5})}); },
       "Float64Array"},
      {"empty sint32 array", [](MemoryBlob* b) { return Values(b, {ArrayOf<Sint32Array>(b, {})}); },
       "Sint08Array"},
  };
  for (const Case& c : cases) {
    Arena a;
    DUQType* v = c.make(a.get());
    DUQType* got = nullptr;
    // An empty array has count 0 and length 0, which leaves no element size to tell its class. An
    // empty signed array therefore reads as Sint08Array. An 80-bit float is written as 64 bits and
    // comes back as that class.
    ASSERT_EQ(0, DecodeExact(Encode(*v), a.get(), got)) << c.name;
    auto* values = static_cast<DUQTypeContainer*>(got);
    ASSERT_EQ(1, values->count()) << c.name;
    EXPECT_EQ(c.readsAs, values->at(0)->typeNameText()) << c.name;
    // Equality goes by value, so it holds although the class has changed.
    EXPECT_TRUE(values->isEqual(*v)) << c.name;
  }
}

struct ErrorCase {
  const char* name;
  std::string hex;
  // The code that DecodeExact returns, and also the number in the message that DecodeValue throws.
  int32_t code;
};

const std::vector<ErrorCase>& ErrorVectors() {
  // Input that ends inside a key, a count or an open structure gives code 1. A payload shorter
  // than its stated length gives 11: 62 announces two bytes and 62 12 has one. An array whose
  // length does not fit its count gives 20: FE 23 states two elements in three bytes.
  static const auto* v = new std::vector<ErrorCase>{
      {"end of structure at top level", "F3", 1},
      {"input ends inside a structure", "73 61 05", 1},
      {"input ends inside a key", "FF", 1},
      {"input ends inside a handle", "F6 01", 1},
      {"input ends inside a long handle", "F6 FF FF 00 00", 1},
      {"input ends inside a long method code", "F6 01 02 FF 01", 1},
      {"input ends inside a one-byte length", "6D", 1},
      {"input ends inside a four-byte length", "6E 00 00", 1},
      {"input ends inside a structure key", "7F", 1},
      {"input ends before a count", "FE", 1},
      {"input ends inside a count", "FE E0", 1},
      {"input ends after a method with argument", "F6 01 02 85", 1},
      {"method byte 00", "F6 01 02 00", 1},
      {"structure key 6", "76 F3", 1},
      {"structure key D", "7D", 1},
      {"structure key E", "7E", 1},
      {"undefined structure key", "7F 07 61 01 F3", 1},
      {"array of undefined structures", "8F 07 F9", 1},
      {"array of exceptions", "87 F9", 1},
      {"wrong field class", "74 41 01 61 02 F3", 1},
      {"program key after values", "60 F6", 1},
      {"nesting past the limit", Repeat("75", kMaxDecodeNesting + 1), 1},
      {"unsigned of 5 bytes", "65 01 02 03 04 05", 8},
      {"char of 5 bytes", "15 01 02 03 04 05", 8},
      {"signed of 5 bytes", "45 01 02 03 04 05", 8},
      {"complex value", "21 00", 9},
      {"complex array", "FF 00 00", 9},
      {"fixed-point array", "FF 01 00", 9},
      {"key nibble 0", "00", 10},
      {"key nibble 9", "90", 10},
      {"key nibble A", "A0", 10},
      {"key nibble B", "B0", 10},
      {"key nibble C", "C0", 10},
      {"key nibble D", "D0", 10},
      {"key nibble E", "E0", 10},
      {"key F 0", "F0", 10},
      {"key F 7", "F7", 10},
      {"key FF 03", "FF 03", 10},
      {"length after F4 at a byte boundary", "F4 01 FF", 11},
      {"length nibble F", "6F", 11},
      {"payload cut short", "62 12", 11},
      {"length near 4 GiB", "6E FF FF FF FF 00", 11},
      {"array length past the end", "FE 1E FF FF FF F0 00", 11},
      {"long method code FFFF", "F6 01 02 FF FF FF", 11},
      {"long handle FFFFFFFF", "F6 FF FF FF FF FF FF 05", 13},
      {"long method code 0000", "F6 01 02 FF 00 00", 14},
      {"method byte 127", "F6 01 02 7F", 14},
      {"method byte 128", "F6 01 02 80 61 01", 14},
      {"long method code for id -1", "F6 01 02 FF 7F FF 61 01", 14},
      {"long method code for id 0 with argument", "F6 01 02 FF 80 00 61 01", 14},
      {"array length not count x size", "FE 23 00 01 02", 20},
      {"array of count 0 with a payload", "FE 01 00", 20},
      {"array of count 1 without payload", "FE 10", 20},
      {"integer elements of 3 bytes", "FE 13 00 00 01", 20},
      {"float elements of 10 bytes", "FC 1A 00 00 00 00 00 00 00 00 00 00", 20},
      {"float elements of 2 bytes", "FC 12 00 00", 20},
      {"count near 2^32", "FE FF FF FF FF E8 00 00 00 00 00 00 00 00", 20},
      {"float of 3 bytes", "33 00 00 00", 21},
      {"fixed point of 3 bytes", "53 00 00 00", 22},
  };
  return *v;
}

TEST(CodecGolden, EveryErrorCodeWithItsMessage) {
  for (const ErrorCase& e : ErrorVectors()) {
    Arena a;
    DUQType* got = nullptr;
    EXPECT_EQ(e.code, DecodeExact(Bytes(e.hex), a.get(), got)) << e.name;
    // A failed decode must not hand out the values it had already built.
    EXPECT_EQ(nullptr, got) << e.name;

    const std::vector<uint8_t> bytes = Bytes(e.hex);
    // A null blob asks DecodeValue to make the arena itself. This second route throws where
    // DecodeExact returns a code, and both must report the same number.
    MemoryBlob* blob = nullptr;
    try {
      DecodeValue(bytes.data(), bytes.size(), blob);
      ADD_FAILURE() << e.name << " decoded";
    } catch (const DUQType::ParseError& x) {
      EXPECT_EQ("Parse Error " + std::to_string(e.code), x.Message().Str()) << e.name;
    }
    EXPECT_EQ(nullptr, blob) << e.name;  // the arena made for the decode is gone
  }
}

TEST(CodecGolden, ClassErrorsOfFieldsPassThrough) {
  // A day table of 16-bit elements is not a Uint32Array.
  const std::vector<uint8_t> in = Bytes("7B 7A 61 01 61 02 61 03 F3 FE 12 00 09 F3");
  MemoryBlob* blob = nullptr;
  // The error comes from the class of the field and must arrive as it is, not turned into a
  // numbered parse error.
  EXPECT_THROW(DecodeValue(in.data(), in.size(), blob), DUQType::InvalidType);
  EXPECT_EQ(nullptr, blob);
}

TEST(CodecGolden, CallersArenaStaysWithTheCaller) {
  Arena a;
  MemoryBlob* blob = a.get();
  // The first value is complete and the second is cut short, so the decode fails after it has
  // begun to build values.
  const std::vector<uint8_t> bad = Bytes("61 05 62 12");
  EXPECT_THROW(DecodeValue(bad.data(), bad.size(), blob), DUQType::ParseError);
  // The arena passed in is neither replaced nor released on failure; its owner here frees it at
  // the end of the test.
  EXPECT_EQ(a.get(), blob);

  const std::vector<uint8_t> good = Bytes("61 05");
  MemoryBlob* made = nullptr;
  DUQType* v = DecodeValue(good.data(), good.size(), made);
  // An arena made by the decode belongs to the caller. It is taken over at once, before any check
  // can leave the test.
  std::unique_ptr<MemoryBlob> own(made);
  ASSERT_NE(nullptr, made);
  // The value lives in that arena, so it is valid only as long as the arena is.
  EXPECT_EQ(made, v->blob());
}

// The arena made for a decode takes its block size from the input's length, within the bound.
TEST(CodecGolden, MadeArenaFollowsTheInputLength) {
  struct Case {
    size_t count;
    uint64_t capacity;
  } cases[] = {{0, 4096},
               {512, 4096},
               {513, 4104},
               {43000, 344000},
               {size_t{1} << 40, MemoryBlob::kMaxRequest}};
  // The size is eight times the input length, never under 4096 and never above the largest
  // request. So 512 bytes still give 4096, 513 give 4104, and 43000 give 344000.
  for (const Case& c : cases) EXPECT_EQ(DecodeArenaCapacity(c.count), c.capacity) << c.count;

  std::vector<uint8_t> in;
  // 2000 values of two bytes make 4000 bytes of input, for which the arena gets 32000.
  for (int i = 0; i < 2000; ++i) in.insert(in.end(), {0x61, 0x05});
  MemoryBlob* made = nullptr;
  DUQType* v = DecodeValue(in.data(), in.size(), made);
  std::unique_ptr<MemoryBlob> own(made);
  EXPECT_EQ(DUQTypeCast<DUQTypeContainer>(v)->count(), 2000);
  EXPECT_EQ(made->Capacity(), DecodeArenaCapacity(in.size()));
}

TEST(CodecGolden, WriterErrorsAndTheirMessage) {
  struct Case {
    const char* name;
    std::function<DUQType*(MemoryBlob*)> make;
    // The room given to the writer in bytes. The value 5 needs two and gets one; the value 0 needs
    // one and gets none.
    size_t room;
    int32_t code;
  } cases[] = {
      {"full buffer", One<UnsignedType>(5u), 1, 6},
      {"pending nibble past the end", One<UnsignedType>(0u), 0, 6},
      {"unknown-structure array",
       [](MemoryBlob* b) { return DUQNew<DUQStrucArray<UnknownStructure>>(b); }, 64, 18},
      {"statement array of a program",
       [](MemoryBlob* b) { return DUQNew<DUQStrucArray<Statement>>(b); }, 64, 18},
  };
  for (const Case& c : cases) {
    Arena a;
    // The spare byte gives the writer a real address even when the room is 0.
    std::vector<uint8_t> buf(c.room + 1);
    DUQValueWriter w(buf.data(), c.room);
    try {
      c.make(a.get())->write(w);
      ADD_FAILURE() << c.name << " written";
    } catch (const DUQType::ParseError& x) {
      EXPECT_EQ(
          "Parse Error Caught parse error " + std::to_string(c.code) + " during DUQType::write",
          x.Message().Str())
          << c.name;
    }
  }
}

TEST(CodecGolden, ProgramEncodeErrorsAreBareCodes) {
  struct Case {
    const char* name;
    // The long method form has 15 bits for the number, as the top bit marks an argument. The
    // number 32767 sets all of them, and 65535 needs more than there are.
    uint32_t handle, method;
    int32_t code;
  } cases[] = {
      {"handle FFFFFFFF", 0xFFFFFFFF, 5, 16},
      {"method 0", 1, 0, 19},
      {"method 32767", 1, 32767, 19},
      {"method 65535", 1, 65535, 19},
  };
  for (const Case& c : cases) {
    Arena a;
    std::vector<uint8_t> buf(64);
    DUQValueWriter w(buf.data(), buf.size());
    try {
      // Encoding a program throws the code itself, without the ParseError that write puts around
      // it.
      OneStatement(a.get(), c.handle, c.method, nullptr)->encode(w);
      ADD_FAILURE() << c.name << " written";
    } catch (DUQErrors code) {
      EXPECT_EQ(c.code, code) << c.name;
    }
  }
}

TEST(CodecGolden, ProgramsAndStatementsRefuseToBeWrittenAsValues) {
  Arena a;
  Program* p = OneStatement(a.get(), 1, 5, nullptr);
  std::vector<uint8_t> buf(64);
  DUQValueWriter w(buf.data(), buf.size());
  EXPECT_THROW(p->write(w), ZRXmsg);
  // The statement inside a program refuses just as the program does.
  EXPECT_THROW(p->at(0)->write(w), ZRXmsg);
  // Nor as an argument: the refusal is not a parse error.
  auto* nested = OneStatement(a.get(), 1, 5, p->at(0));
  try {
    // The encode reaches the argument and calls for its value form. The statement's refusal must
    // come through with its own message.
    nested->encode(w);
    ADD_FAILURE();
  } catch (const DUQType::ParseError&) {
    ADD_FAILURE() << "a refusal is not a parse error";
  } catch (const ZRXmsg& x) {
    EXPECT_EQ("CantWriteStatement duqstmt ", x.Message().Str());
  }
}

// Every prefix of every vector decodes or fails with a code; ASan guards the reads.
TEST(CodecGolden, EveryPrefixDecodesOrFailsCleanly) {
  for (const Golden& g : Vectors()) {
    const std::vector<uint8_t> full = Bytes(g.hex);
    // Runs from the empty input to the complete vector, both included.
    for (size_t n = 0; n <= full.size(); ++n) {
      Arena a;
      DUQType* got = nullptr;
      const int32_t code =
          DecodeExact(std::vector<uint8_t>(full.begin(), full.begin() + n), a.get(), got);
      // A cut between two values decodes, as 61 05 does from 61 05 60. A cut in a key, a count or
      // an open structure gives 1, and one in a payload gives 11.
      EXPECT_TRUE(code == 0 || code == 1 || code == 11) << g.name << " " << n;
      EXPECT_EQ(code == 0, got != nullptr) << g.name << " " << n;
    }
  }
}

// A traced decode takes only the general path; an untraced one reads common values in one
// step. Both must agree on every input: the same code, or the same class error, and values that
// encode alike. Inputs: the vectors, their prefixes, and each of their bytes replaced.
TEST(CodecGolden, QuickAndGeneralPathsAgree) {
  // Turns each result into one text, be it a code, a class error or the bytes written again, so
  // that two runs can be compared with a single check.
  const auto outcome = [](const std::vector<uint8_t>& in) {
    Arena a;
    DUQType* got = nullptr;
    try {
      const int32_t code = DecodeExact(in, a.get(), got);
      return code != 0 ? "code " + std::to_string(code) : Hex(Encode(*got, 1 << 16));
    } catch (const ZRXmsg& e) {
      return "class error " + e.Message().Str();
    }
  };
  // The first key of an input is always read by the general path (it may be the program key),
  // so every vector also stands after a value.
  std::vector<std::vector<uint8_t>> inputs;
  for (const Golden& g : Vectors()) {
    // The unsigned 0 in front uses up the first key, so the vector itself can be read in one step.
    for (const std::string& hex : {g.hex, "60 " + g.hex}) {
      const std::vector<uint8_t> full = Bytes(hex);
      for (size_t n = 0; n <= full.size(); ++n) inputs.emplace_back(full.begin(), full.begin() + n);
      // Each position is changed on its own in a fresh copy, so an input differs from its vector
      // in at most one byte. The result may be valid or not; only the agreement of both paths
      // matters.
      for (size_t i = 0; i < full.size(); ++i) {
        for (uint8_t b : {0x00, 0x10, 0x41, 0x63, 0x77, 0x80, 0xF1, 0xF3, 0xF9, 0xFA, 0xFF}) {
          std::vector<uint8_t> changed = full;
          changed[i] = b;
          inputs.push_back(changed);
        }
      }
    }
  }
  // The error vectors join only in the form with a value in front, and without prefixes or changed
  // bytes.
  for (const ErrorCase& e : ErrorVectors()) inputs.push_back(Bytes("60 " + std::string(e.hex)));

  // The trace switch is shared by the whole process, so its state is kept and put back at the end.
  const bool was = DecodeTraceEnabled();
  std::stringbuf discarded;
  // Sends the trace text into a buffer that is thrown away. The stream must get its old buffer
  // back before this one goes out of scope.
  std::streambuf* const previous = DiagnosticOut().rdbuf(&discarded);
  for (const std::vector<uint8_t>& in : inputs) {
    SetDecodeTrace(true);
    const std::string general = outcome(in);
    // Emptied after each traced run, so the text does not pile up over all the inputs.
    discarded.str("");
    SetDecodeTrace(false);
    // EXPECT lets the loop go on, so the stream and the switch are restored below even after a
    // mismatch.
    EXPECT_EQ(general, outcome(in)) << Hex(in);
  }
  DiagnosticOut().rdbuf(previous);
  SetDecodeTrace(was);
}

TEST(CodecGolden, TraceSwitchWritesTraceLines) {
  const bool was = DecodeTraceEnabled();
  std::stringbuf captured;
  std::streambuf* const previous = SetDiagnosticSink(&captured);
  Arena a;
  DUQType* got = nullptr;
  SetDecodeTrace(true);
  const int32_t code = DecodeExact(Bytes("61 05"), a.get(), got);
  // Taken before the second decode; its length then marks where the output of the untraced run
  // would start.
  const std::string on = captured.str();
  SetDecodeTrace(false);
  DecodeExact(Bytes("61 05"), a.get(), got);
  // Only what was added after the traced run, which must be nothing.
  const std::string off = captured.str().substr(on.size());
  // Sink and switch are restored before the checks, so a failure report does not end up in the
  // captured text.
  SetDiagnosticSink(previous);
  SetDecodeTrace(was);

  EXPECT_EQ(0, code);
  // The expected lines follow the input 61 05: first its key, whose high half is 6, and after the
  // value the step that builds the unsigned number.
  EXPECT_NE(std::string::npos, on.find("read UNSIGNED_KEY (6)\n")) << on;
  EXPECT_NE(std::string::npos, on.find("read UNQUALIFIED_VALUE (23)\n")) << on;
  EXPECT_NE(std::string::npos, on.find("reduce unsigned_val\n")) << on;
  EXPECT_EQ("", off);
}

}  // namespace
