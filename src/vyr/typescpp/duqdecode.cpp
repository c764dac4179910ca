#include "vyr/typescpp/duqdecode.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "tools/comstream.h"
#include "vyr/typescpp/duqtypes.h"

namespace {

std::atomic<bool>& TraceSwitch() {
  // Read once; a trivially destructible static, so nothing runs at unload.
  static std::atomic<bool> on([] {
    const char* v = std::getenv("YYDEBUG");
    return v != nullptr && (v[0] == 'y' || v[0] == 'Y');
  }());
  return on;
}

// Touch the switch while the module loads, so that YYDEBUG is read then and only then.
const bool kTraceReadAtLoad = TraceSwitch().load();

struct DecodeFailure {
  int32_t code;
};

[[noreturn]] void Fail(int32_t code) {
  throw DecodeFailure{code};
}

const char* TokenName(int32_t token) {
  static const char* const kNames[] = {
      "end",
      "UNKNOWN_STRUCTURE_KEY",
      "CHAR_KEY",
      "COMPLEX_KEY",
      "FLOAT_KEY",
      "SIGNED_KEY",
      "UNSIGNED_KEY",
      "BOOLEAN_FALSE_KEY",
      "BOOLEAN_TRUE_KEY",
      "END_STRUCT",
      "END_STRUCTURE_ARRAY",
      "PROGRAM_KEY",
      "VOID_KEY",
      "FIXED_POINT_ARRAY_KEY",
      "CHAR_ARRAY_KEY",
      "FLOAT_ARRAY_KEY",
      "SIGNED_ARRAY_KEY",
      "UNSIGNED_ARRAY_KEY",
      "COMPLEX_ARRAY_KEY",
      "OBJECT_HANDLE",
      "OBJECT_HANDLE_AND_LIST_DELIMITER",
      "METHOD_WITH_VALUE",
      "METHOD_WITHOUT_VALUE",
      "UNQUALIFIED_VALUE",
      "ARRAY_SIZE",
      "DELTA_KEY",
      "FIXED_POINT_KEY",
      "BOOLEAN_ARRAY_KEY",
      "STRUCTURE_KEY",
      "STRUCTURE_ARRAY_KEY",
      "RESERVED1",
      "ALARM_KEY",
      "EVENT_KEY",
      "EXCEPTION_KEY",
      "EXTENDED_HANDLE_KEY",
      "LIST_KEY",
      "LOG_RECORD_KEY",
      "METHOD_SECURITY_KEY",
      "RANGE_KEY",
      "STRING_ARRAY_KEY",
      "UNSIGNED_ARRAY_ARRAY_KEY",
      "WAVEFORM_KEY",
      "DATE_KEY",
      "CALENDAR_KEY",
      "PROFILE_KEY",
  };
  if (token < 0 || token >= static_cast<int32_t>(sizeof kNames / sizeof kNames[0])) {
    return "<range err>";
  }
  return kNames[token];
}

// Key codes: a table per nibble position; kPrefixF marks the nibble F that another part
// follows, 0 an undefined code. F 4 and F 5 are read as the signed and fixed-point keys, but
// they end at a byte boundary, so their length code is refused (values start at one).
constexpr int32_t kPrefixF = -1;
constexpr int32_t kKeyNibble[16] = {0,
                                    CHAR_KEY,
                                    COMPLEX_KEY,
                                    FLOAT_KEY,
                                    SIGNED_KEY,
                                    FIXED_POINT_KEY,
                                    UNSIGNED_KEY,
                                    STRUCTURE_KEY,
                                    STRUCTURE_ARRAY_KEY,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    kPrefixF};
constexpr int32_t kKeyAfterF[16] = {0,
                                    BOOLEAN_FALSE_KEY,
                                    BOOLEAN_TRUE_KEY,
                                    END_STRUCT,
                                    SIGNED_KEY,
                                    FIXED_POINT_KEY,
                                    PROGRAM_KEY,
                                    0,
                                    VOID_KEY,
                                    END_STRUCTURE_ARRAY,
                                    CHAR_ARRAY_KEY,
                                    BOOLEAN_ARRAY_KEY,
                                    FLOAT_ARRAY_KEY,
                                    SIGNED_ARRAY_KEY,
                                    UNSIGNED_ARRAY_KEY,
                                    kPrefixF};
constexpr int32_t kKeyAfterFF[3] = {COMPLEX_ARRAY_KEY, FIXED_POINT_ARRAY_KEY, DELTA_KEY};
constexpr int32_t kStructureKeyNibble[16] = {LOG_RECORD_KEY,
                                             ALARM_KEY,
                                             EVENT_KEY,
                                             EXTENDED_HANDLE_KEY,
                                             RANGE_KEY,
                                             LIST_KEY,
                                             RESERVED1,
                                             EXCEPTION_KEY,
                                             WAVEFORM_KEY,
                                             METHOD_SECURITY_KEY,
                                             DATE_KEY,
                                             CALENDAR_KEY,
                                             PROFILE_KEY,
                                             0,
                                             0,
                                             kPrefixF};

bool IsNumericKey(int32_t key) {
  switch (key) {
    case CHAR_KEY:
    case FLOAT_KEY:
    case SIGNED_KEY:
    case UNSIGNED_KEY:
    case FIXED_POINT_KEY:
    case BOOLEAN_FALSE_KEY:
    case BOOLEAN_TRUE_KEY:
    case COMPLEX_KEY:
      return true;
    default:
      return false;
  }
}

bool IsArrayKey(int32_t key) {
  switch (key) {
    case CHAR_ARRAY_KEY:
    case BOOLEAN_ARRAY_KEY:
    case FLOAT_ARRAY_KEY:
    case SIGNED_ARRAY_KEY:
    case UNSIGNED_ARRAY_KEY:
    case COMPLEX_ARRAY_KEY:
    case FIXED_POINT_ARRAY_KEY:
      return true;
    default:
      return false;
  }
}

// Sets of value keys, as bits of the key codes.
constexpr uint32_t Bit(int32_t key) {
  return uint32_t{1} << key;
}
constexpr uint32_t kAnyScalar =
    Bit(CHAR_KEY) | Bit(FLOAT_KEY) | Bit(SIGNED_KEY) | Bit(UNSIGNED_KEY);

// One trace line on the module's standard output; whole lines even when threads trace at once.
void TraceLine(const char* format, const char* name, int number = 0) {
  char line[160];
  const int n = std::snprintf(line, sizeof line, format, name, number);
  if (n <= 0) return;
  static std::mutex* const kLock = new std::mutex;
  std::lock_guard<std::mutex> hold(*kLock);
  DiagnosticOut().write(line, std::min<int>(n, sizeof line - 1));
  DiagnosticOut().flush();
}

// The decoder of one input. Key-directed recursive descent with one key of lookahead; every
// read is checked against the end of the input.
class Decoder {
 public:
  Decoder(const uint8_t* input, size_t count, MemoryBlob* blob, bool trace)
      : mCur(input), mEnd(input + count), mBlob(blob), mState(trace ? kTrace : 0) {}

  DUQType* TranslationUnit() {
    if (PeekKey() == PROGRAM_KEY) {
      NextKey();
      return Program();
    }
    DUQTypeContainer* values = New<DUQTypeContainer>();
    for (;;) {
      QuickValuesInto(values);
      if (DUQType* v = QuickNested()) {
        values->append(v);
        continue;
      }
      if (PeekKey() == 0) break;
      values->append(Value(NextKey()));
    }
    Reduce("results");
    return values;
  }

 private:
  // --- lexing --------------------------------------------------------------------------------

  // The states that keep the quick paths away, as bits of one byte, so that one test finds
  // that none of them holds.
  static constexpr uint8_t kHalf = 1;   // a nibble of the last byte read is pending
  static constexpr uint8_t kPeek = 2;   // a key has been read ahead
  static constexpr uint8_t kTrace = 4;  // the decode is traced
  bool Half() const { return (mState & kHalf) != 0; }
  bool Tracing() const { return (mState & kTrace) != 0; }
  // At a byte boundary, with no key read ahead and no trace: where the quick paths may run.
  bool Quick() const { return mState == 0; }

  bool AtEnd() const { return !Half() && mCur >= mEnd; }

  uint32_t Nibble() {
    if (Half()) {
      mState &= ~kHalf;
      return mPending;
    }
    if (mCur >= mEnd) Fail(DUQ_SYNTAX_ERROR);  // the input ends inside a value
    const uint8_t b = *mCur++;
    mPending = b & 0xF;
    mState |= kHalf;
    return b >> 4;
  }

  uint32_t Byte() {
    if (!Half()) {
      if (mCur >= mEnd) Fail(DUQ_SYNTAX_ERROR);
      return *mCur++;
    }
    if (mCur >= mEnd) Fail(DUQ_SYNTAX_ERROR);
    const uint8_t b = *mCur++;
    const uint32_t value = (static_cast<uint32_t>(mPending) << 4) | (b >> 4);
    mPending = b & 0xF;
    return value;
  }

  // n (at most 4) bytes, most significant first, the room checked once.
  uint32_t Bytes(int n) {
    if (static_cast<size_t>(mEnd - mCur) < static_cast<size_t>(n)) Fail(DUQ_SYNTAX_ERROR);
    uint32_t w = 0;
    for (int i = 0; i < n; ++i) w = (w << 8) | mCur[i];
    mCur += n;
    if (!Half()) return w;
    // Straddling: the pending nibble on top, the low nibble of the last byte pending after.
    const uint32_t v = (static_cast<uint32_t>(mPending) << (8 * n - 4)) | (w >> 4);
    mPending = w & 0xF;
    return v;
  }

  void Read(int32_t token) {
    if (Tracing()) TraceLine("read %s (%d)\n", TokenName(token), token);
  }

  void Reduce(const char* rule) {
    if (Tracing()) TraceLine("reduce %s\n", rule);
  }

  // Mode 0: a value key, or 0 at the end of the input.
  int32_t LexKey() {
    if (AtEnd()) return 0;
    int32_t key = kKeyNibble[Nibble()];
    if (key == kPrefixF) {
      key = kKeyAfterF[Nibble()];
      if (key == kPrefixF) {
        const uint32_t b = Byte();
        key = b <= 2 ? kKeyAfterFF[b] : 0;
      }
    }
    if (key == 0) Fail(DUQ_UNDEFINED_KEY);
    Read(key);
    return key;
  }

  int32_t PeekKey() {
    if (!(mState & kPeek)) {
      mPeek = LexKey();
      mState |= kPeek;
    }
    return mPeek;
  }

  int32_t NextKey() {
    const int32_t key = PeekKey();
    mState &= ~kPeek;
    return key;
  }

  struct Payload {
    const uint8_t* data;
    uint32_t length;
  };

  // Mode 1: a length code at an odd position, then that many payload bytes.
  Payload LengthAndPayload() {
    if (AtEnd()) Fail(DUQ_SYNTAX_ERROR);
    if (!Half()) Fail(DUQ_BAD_LENGTH);  // the payload would not start at a byte boundary
    uint32_t length = Nibble();
    if (length == 0xF) Fail(DUQ_BAD_LENGTH);
    if (length == 0xD) {
      length = Byte();
    } else if (length == 0xE) {
      length = Bytes(4);
    }
    // Compared as sizes, so a length near 4 GiB cannot wrap the check.
    if (length > static_cast<size_t>(mEnd - mCur)) Fail(DUQ_BAD_LENGTH);
    Payload p{mCur, length};
    mCur += length;
    Read(UNQUALIFIED_VALUE);
    return p;
  }

  // Mode 4: an element count.
  uint32_t Count() {
    uint32_t n = Nibble();
    if (n == 0xE) {
      n = Byte();
    } else if (n == 0xF) {
      n = Bytes(4);
    }
    Read(ARRAY_SIZE);
    return n;
  }

  // Mode 3: an object handle.
  uint32_t Handle() {
    uint32_t w = Bytes(2);
    if (w == 0xFFFF) {
      w = Bytes(4);
      if (w == 0xFFFFFFFFu) Fail(DUQ_BAD_HANDLE);
    }
    Read(OBJECT_HANDLE);
    return w;
  }

  struct Method {
    uint32_t id;
    bool withValue;
  };

  // Mode 2: a method code. Codes that no writer produces (ids 0 and -1) are refused.
  Method MethodCode() {
    const uint32_t b = Byte();
    Method m{};
    if (b == 0) {
      Fail(DUQ_SYNTAX_ERROR);
    } else if (b <= 126) {
      m = {b, false};
    } else if (b <= 128) {
      Fail(DUQ_BAD_METHOD);
    } else if (b <= 254) {
      m = {b - 128, true};
    } else {
      const uint32_t w = Bytes(2);
      if (w == 0 || w == 32767 || w == 32768) Fail(DUQ_BAD_METHOD);
      if (w == 0xFFFF) Fail(DUQ_BAD_LENGTH);
      m = w < 32767 ? Method{w, false} : Method{w - 32768, true};
    }
    Read(m.withValue ? METHOD_WITH_VALUE : METHOD_WITHOUT_VALUE);
    return m;
  }

  // Mode 5: a structure key; 0 for the nibbles D and E, which end the input for the grammar.
  int32_t StructureKey() {
    int32_t key = kStructureKeyNibble[Nibble()];
    if (key == kPrefixF) {
      const uint32_t b = Byte();
      key = b == 0x05   ? STRING_ARRAY_KEY
            : b == 0x06 ? UNSIGNED_ARRAY_ARRAY_KEY
                        : UNKNOWN_STRUCTURE_KEY;
    }
    Read(key);
    return key;
  }

  // --- the common cases ----------------------------------------------------------------------
  //
  // Most values are scalars whose key starts a byte, with the length code in the same byte and
  // the payload right after it. Those are read here in one step. Whatever else comes (another
  // key, a longer length code, a payload that the general path would refuse, a traced decode)
  // is left untouched for the general path, which therefore still decides every error.

  // A scalar of one of the keys in the mask (bits of the key codes), or null.
  template <uint32_t Keys>
  DUQType* QuickScalar() {
    if (!Quick() || mCur >= mEnd) return nullptr;
    return ScalarAt<Keys>(mCur);
  }

  // Values without nesting back to back (scalars, booleans, void and texts: a log record's
  // values, a run of results), appended to into as they come, with the position kept in a
  // local; the first byte that starts none of them is left for the caller.
  void QuickValuesInto(DUQTypeContainer* into) {
    if (!Quick()) return;
    const uint8_t* at = mCur;
    while (at < mEnd) {
      DUQType* v = FlatValueAt(at);
      if (v == nullptr) break;
      into->append(v);
    }
    mCur = at;
  }

  // The value without nesting that starts at the byte at (before the end): a scalar, a boolean,
  // void or a text of the quick form; null, with nothing read, for anything else.
  DUQType* FlatValueAt(const uint8_t*& at) {
    const uint8_t b = *at;
    if ((b >> 4) != 0xF) return ScalarAt<kAnyScalar>(at);
    if (b == kCharArrayByte) return TextAt(at);
    if (b == kFalseByte || b == kTrueByte) {
      ++at;
      return New<BooleanType>(b == kTrueByte ? 1u : 0u);
    }
    if (b == kVoidByte) {
      ++at;
      return New<VoidType>();
    }
    return nullptr;
  }

  // The scalar that starts at the byte at (before the end), or null with nothing read; at is
  // then past it. The payload is taken in one 8-byte load where the input has 8 bytes there.
  template <uint32_t Keys>
  DUQType* ScalarAt(const uint8_t*& at) {
    const uint8_t* p = at;
    const uint8_t b = *p++;
    int32_t key = kKeyNibble[b >> 4];
    const uint32_t length = b & 0xF;
    const size_t rest = static_cast<size_t>(mEnd - p);
    if constexpr (std::has_single_bit(Keys)) {
      // One key: compared as a value, so that the rest is compiled for that key alone.
      constexpr int32_t kOnly = std::countr_zero(Keys);
      if (key != kOnly || length > rest) return nullptr;
      key = kOnly;
    } else {
      if (key <= 0 || !(Keys & Bit(key)) || length > rest) return nullptr;
    }
    if (key == FLOAT_KEY ? length != 8 && length != 4 : length > 4) return nullptr;
    // The payload's bytes from the top down, and zeros (or bytes past it) below them.
    uint64_t word = 0;
    if (rest >= 8) {
      std::memcpy(&word, p, sizeof word);
      word = __builtin_bswap64(word);
    } else {
      for (uint32_t i = 0; i < length; ++i) word |= static_cast<uint64_t>(p[i]) << (56 - 8 * i);
    }
    DUQType* v = nullptr;
    if (key == FLOAT_KEY) {
      if (length == 8) {
        double d;
        std::memcpy(&d, &word, sizeof d);
        v = New<Float64Type>(d);
      } else {
        const auto bits = static_cast<uint32_t>(word >> 32);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        v = New<Float32Type>(f);
      }
    } else if (key == SIGNED_KEY) {
      // Shifted down with its sign; no payload bytes are 0.
      const int32_t i =
          length == 0 ? 0 : static_cast<int32_t>(static_cast<int64_t>(word) >> (64 - 8 * length));
      v = New<SignedType>(i);
    } else {
      const uint32_t u = length == 0 ? 0 : static_cast<uint32_t>(word >> (64 - 8 * length));
      if (key == UNSIGNED_KEY)
        v = New<UnsignedType>(u);
      else
        v = New<CharType>(u);
    }
    at = p + length;
    return v;
  }

  // A key that fills the next byte, taken when it is there.
  static constexpr uint8_t kEndStructByte = 0xF3;
  static constexpr uint8_t kEndStructureArrayByte = 0xF9;
  static constexpr uint8_t kCharArrayByte = 0xFA;
  static constexpr uint8_t kFalseByte = 0xF1;
  static constexpr uint8_t kTrueByte = 0xF2;
  static constexpr uint8_t kVoidByte = 0xF8;
  bool QuickByte(uint8_t key) {
    if (!Quick() || mCur >= mEnd || *mCur != key) return false;
    ++mCur;
    return true;
  }

  // A value whose key fills a byte: one without nesting as above, or an array or a structure,
  // whose key byte is taken here and the rest read by the general path, as after the key.
  DUQType* QuickValue() {
    if (!Quick() || mCur >= mEnd) return nullptr;
    if (DUQType* v = FlatValueAt(mCur)) return v;
    return QuickNested();
  }

  // The arrays and structures among those (a text that is no quick text included).
  DUQType* QuickNested() {
    if (!Quick() || mCur >= mEnd) return nullptr;
    const uint8_t b = *mCur;
    switch (b) {
      case kCharArrayByte:
        ++mCur;
        return Array(CHAR_ARRAY_KEY, false);
      case 0xFB:
      case 0xFC:
      case 0xFD:
      case 0xFE:
        ++mCur;
        return Array(kKeyAfterF[b & 0xF], false);
      default:
        break;
    }
    const int32_t skey = kStructureKeyNibble[b & 0xF];
    if (kKeyNibble[b >> 4] != STRUCTURE_KEY || skey == kPrefixF) return nullptr;
    ++mCur;
    Nest nest(*this);
    return Body(skey);
  }

  // A text: CHAR_ARRAY_KEY filling a byte, a count of one nibble or of a byte after the nibble
  // E, the length code of one nibble or of a byte after the nibble D, and one byte per character.
  // Null, with nothing read, for any other array.
  Char08Array* QuickText() { return TextAt(mCur); }
  // The same at the byte at (CHAR_ARRAY_KEY), which is then past the text.
  Char08Array* TextAt(const uint8_t*& at) {
    const size_t rest = static_cast<size_t>(mEnd - at);
    if (rest < 3) return nullptr;
    const uint8_t* p = at + 1;
    uint32_t count = p[0] >> 4;
    uint32_t lengthCode = p[0] & 0xF;
    size_t used = 1;  // bytes of count and length code
    if (count == 0xE) {
      count = ((p[0] & 0xFu) << 4) | (p[1] >> 4);
      lengthCode = p[1] & 0xF;
      used = 2;
    } else if (count == 0xF) {
      return nullptr;
    }
    uint32_t length = lengthCode;
    if (lengthCode == 0xD) {
      if (rest < 2 + used) return nullptr;
      length = p[used];
      ++used;
    } else if (lengthCode > 0xC) {
      return nullptr;
    }
    if (count == 0 || length != count || length > rest - 1 - used) return nullptr;
    at = p + used + length;
    return Wrap<Char08Array>(count, p + used);
  }

  // The optional text of an exception or a handle: a character array when one comes next.
  CharArrayBase* OptionalText() {
    if (Quick() && mCur < mEnd && *mCur == kCharArrayByte) {
      if (Char08Array* text = QuickText()) return text;
      ++mCur;
    } else if (PeekKey() == CHAR_ARRAY_KEY) {
      NextKey();
    } else {
      return nullptr;
    }
    return DUQTypeCast<CharArrayBase>(Array(CHAR_ARRAY_KEY, false));
  }

  // qualified_value: a key and its value.
  DUQType* AnyValue() {
    if (DUQType* v = QuickValue()) return v;
    return Value(NextKey());
  }

  // A statement whose handle takes two bytes and whose method code one, without an argument.
  Statement* QuickStatement() {
    if (!Quick() || mEnd - mCur < 3) return nullptr;
    const uint32_t handle = (uint32_t{mCur[0]} << 8) | mCur[1];
    const uint32_t method = mCur[2];
    if (handle == 0xFFFF || method == 0 || method > 126) return nullptr;
    mCur += 3;
    return New<Statement>(handle, New<MethodInvocation>(method, New<VoidType>()));
  }

  // --- grammar -------------------------------------------------------------------------------

  class Nest {
   public:
    explicit Nest(Decoder& d) : mD(d) {
      if (++mD.mDepth > kMaxDecodeNesting) Fail(DUQ_SYNTAX_ERROR);
    }
    ~Nest() { --mD.mDepth; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Decoder& mD;
  };

  DUQType* Program() {
    ::Program* program = New<::Program>();
    // Every element is a statement, so the container takes them directly.
    DUQTypeContainer* statements = program->container();
    while (!AtEnd()) {
      if (Statement* s = QuickStatement()) {
        statements->append(s);
        continue;
      }
      const uint32_t handle = Handle();
      const Method m = MethodCode();
      DUQType* argument = nullptr;
      if (m.withValue) {
        Nest nest(*this);
        argument = AnyValue();
      } else {
        argument = New<VoidType>();
      }
      statements->append(New<Statement>(handle, New<MethodInvocation>(m.id, argument)));
      Reduce("statement");
    }
    Reduce("program");
    return program;
  }

  void ExpectEnd() {
    if (QuickByte(kEndStructByte)) return;
    if (NextKey() != END_STRUCT) Fail(DUQ_SYNTAX_ERROR);
  }

  // Arrays of one key up to the end of the structure, appended to a list field.
  void ArraysUntilEnd(int32_t key, DUQTypeContainer* into) {
    while (PeekKey() != END_STRUCT) {
      if (NextKey() != key) Fail(DUQ_SYNTAX_ERROR);
      into->append(Array(key, false));
    }
    NextKey();
  }

  DUQType* Expect(int32_t key) {
    const int32_t k = NextKey();
    if (k != key) Fail(DUQ_SYNTAX_ERROR);
    return Value(k);
  }

  UnsignedType* ExpectUnsigned() {
    if (DUQType* v = QuickScalar<Bit(UNSIGNED_KEY)>()) return static_cast<UnsignedType*>(v);
    return static_cast<UnsignedType*>(Expect(UNSIGNED_KEY));
  }

  NumericType* ExpectNumeric() {
    if (DUQType* v = QuickScalar<kAnyScalar>()) return static_cast<NumericType*>(v);
    const int32_t k = NextKey();
    if (!IsNumericKey(k)) Fail(DUQ_SYNTAX_ERROR);
    return DUQTypeCast<NumericType>(Value(k));
  }

  SimpleArray* ExpectArray() {
    const int32_t k = NextKey();
    if (!IsArrayKey(k)) Fail(DUQ_SYNTAX_ERROR);
    return Array(k, false);
  }

  // An event's or alarm's handle: an unsigned number or an extended-handle structure.
  DUQType* ExpectHandle() {
    const int32_t k = NextKey();
    if (k == UNSIGNED_KEY) return Value(k);
    if (k != STRUCTURE_KEY) Fail(DUQ_SYNTAX_ERROR);
    Nest nest(*this);
    if (StructureKey() != EXTENDED_HANDLE_KEY) Fail(DUQ_SYNTAX_ERROR);
    return Body(EXTENDED_HANDLE_KEY);
  }

  // qualified_value, its key already read.
  DUQType* Value(int32_t key) {
    switch (key) {
      case CHAR_KEY:
      case UNSIGNED_KEY:
      case SIGNED_KEY:
      case FLOAT_KEY:
      case FIXED_POINT_KEY:
      case COMPLEX_KEY:
        return Scalar(key, LengthAndPayload());
      case BOOLEAN_FALSE_KEY:
        Reduce("boolean_val");
        return New<BooleanType>(0u);
      case BOOLEAN_TRUE_KEY:
        Reduce("boolean_val");
        return New<BooleanType>(1u);
      case VOID_KEY:
        Reduce("simple_qualified_value");
        return New<VoidType>();
      case DELTA_KEY:
        Reduce("simple_qualified_value");
        return New<DeltaType>();
      case CHAR_ARRAY_KEY:
      case BOOLEAN_ARRAY_KEY:
      case FLOAT_ARRAY_KEY:
      case SIGNED_ARRAY_KEY:
      case UNSIGNED_ARRAY_KEY:
      case COMPLEX_ARRAY_KEY:
      case FIXED_POINT_ARRAY_KEY:
        return Array(key, false);
      case STRUCTURE_KEY: {
        Nest nest(*this);
        return Body(StructureKey());
      }
      case STRUCTURE_ARRAY_KEY: {
        Nest nest(*this);
        return StructureArray(StructureKey());
      }
      default:
        Fail(DUQ_SYNTAX_ERROR);
    }
  }

  DUQType* Scalar(int32_t key, Payload p) {
    switch (key) {
      case CHAR_KEY:
      case UNSIGNED_KEY: {
        if (p.length > 4) Fail(DUQ_SCALAR_TOO_LONG);
        uint32_t v = 0;
        for (uint32_t i = 0; i < p.length; ++i) v = (v << 8) | p.data[i];
        Reduce(key == CHAR_KEY ? "char_val" : "unsigned_val");
        if (key == CHAR_KEY) return New<CharType>(v);
        return New<UnsignedType>(v);
      }
      case SIGNED_KEY: {
        if (p.length > 4) Fail(DUQ_SCALAR_TOO_LONG);
        uint32_t v = (p.length > 0 && (p.data[0] & 0x80)) ? 0xFFFFFFFFu : 0;
        for (uint32_t i = 0; i < p.length; ++i) v = (v << 8) | p.data[i];
        Reduce("signed_val");
        return New<SignedType>(static_cast<int32_t>(v));
      }
      case FLOAT_KEY: {
        Reduce("float_val");
        if (p.length == 4) {
          const uint32_t bits = BigEndian32(p.data);
          float f;
          std::memcpy(&f, &bits, sizeof f);
          return New<Float32Type>(f);
        }
        if (p.length == 8) {
          const uint64_t bits =
              (static_cast<uint64_t>(BigEndian32(p.data)) << 32) | BigEndian32(p.data + 4);
          double d;
          std::memcpy(&d, &bits, sizeof d);
          return New<Float64Type>(d);
        }
        Fail(DUQ_BAD_FLOAT_LENGTH);
      }
      case FIXED_POINT_KEY: {
        Reduce("fixed_point_val");
        if (p.length == 4) {
          const uint32_t low = BigEndian32(p.data);
          return New<FixedPointType>(FixedPoint((low & 0x80000000u) ? -1 : 0, low));
        }
        if (p.length == 8) {
          return New<FixedPointType>(
              FixedPoint(static_cast<int32_t>(BigEndian32(p.data)), BigEndian32(p.data + 4)));
        }
        Fail(DUQ_BAD_FIXED_LENGTH);
      }
      default:  // COMPLEX_KEY: no class holds a complex number
        Fail(DUQ_UNSUPPORTED_VALUE);
    }
  }

  // Texts are the common byte arrays and mostly short: two overlapping copies of a fixed size,
  // which the compiler inlines, instead of a call.
  static void CopyBytes(uint8_t* to, const uint8_t* from, size_t n) {
    if (n >= 16 && n <= 32) {
      std::memcpy(to, from, 16);
      std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8 && n < 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n < 8) {
      for (size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
      std::memcpy(to, from, n);
    }
  }

  static uint32_t BigEndian32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
  }

  // An array value, its key already read. emptyAs32 makes an empty unsigned array a Uint32Array
  // (the day and profile tables, which must be 32-bit arrays).
  SimpleArray* Array(int32_t key, bool emptyAs32) {
    const uint32_t count = Count();
    const Payload p = LengthAndPayload();
    Reduce("simple_array_value");
    if (key == COMPLEX_ARRAY_KEY || key == FIXED_POINT_ARRAY_KEY) Fail(DUQ_UNSUPPORTED_VALUE);
    uint32_t size = 0;
    if (count == 0) {
      if (p.length != 0) Fail(DUQ_BAD_ARRAY_SIZE);
    } else {
      // The length must be count times an element size of the family (found without a
      // division). 10-byte floats are refused: this system's 80-bit values are 8-byte doubles,
      // and a guessed conversion would answer a wrong value as if it were right.
      const uint64_t length = p.length;
      const uint64_t n = count;
      if (key == FLOAT_ARRAY_KEY)
        size = length == 4 * n ? 4 : length == 8 * n ? 8 : 0;
      else
        size = length == n ? 1 : length == 2 * n ? 2 : length == 4 * n ? 4 : 0;
      if (size == 0) Fail(DUQ_BAD_ARRAY_SIZE);
    }
    // An empty array carries no element size: the family's 8-bit class, a Float64Array for
    // floats (they compare equal to every other empty array and encode alike).
    if (size == 0) size = key == FLOAT_ARRAY_KEY ? 8 : (emptyAs32 ? 4 : 1);
    return MakeArray(key, count, size, p.data);
  }

  // A structure body after its structure key: the fields and END_STRUCT.
  DUQType* Body(int32_t skey) {
    DUQType* v = nullptr;
    switch (skey) {
      case ALARM_KEY: {
        // The writer may put an extended handle here, so the reader takes one too.
        DUQType* handle = ExpectHandle();
        UnsignedType* second = ExpectUnsigned();
        UnsignedType* third = ExpectUnsigned();
        UnsignedType* fourth = nullptr;
        if (PeekKey() == UNSIGNED_KEY) fourth = ExpectUnsigned();
        ExpectEnd();
        v = New<AlarmType>(handle, second, third, fourth);
        Reduce("alarm_body");
        break;
      }
      case EVENT_KEY: {
        UnsignedType* priority = ExpectUnsigned();
        UnsignedType* second = ExpectUnsigned();
        DUQType* h1 = ExpectHandle();
        DUQType* v1 = AnyValue();
        DUQType* h2 = ExpectHandle();
        DUQType* v2 = AnyValue();
        ExpectEnd();
        v = New<EventType>(priority, second, h1, v1, h2, v2);
        Reduce("event_body");
        break;
      }
      case EXCEPTION_KEY: {
        UnsignedType* code = ExpectUnsigned();
        DUQType* value = AnyValue();
        CharArrayBase* message = nullptr;
        message = OptionalText();
        ExpectEnd();
        // No message on the wire reads back as an absent message, as it was written.
        v = New<ExceptionType>(code, value, message);
        Reduce("exception_body");
        break;
      }
      case EXTENDED_HANDLE_KEY: {
        UnsignedType* handle = ExpectUnsigned();
        CharArrayBase* name = nullptr;
        name = OptionalText();
        ExpectEnd();
        v = New<ExtendedHandleType>(handle, name);
        Reduce("extended_handle_body");
        break;
      }
      case LIST_KEY: {
        DUQTypeContainer* values = ValuesUntilEnd();
        v = New<DUQTypeList>(values);
        Reduce("list_body");
        break;
      }
      case LOG_RECORD_KEY: {
        UnsignedType* number = ExpectUnsigned();
        NumericType* time = ExpectNumeric();
        DUQTypeContainer* values = ValuesUntilEnd();
        v = New<LogRecordType>(number, time, values);
        Reduce("log_record_body");
        break;
      }
      case METHOD_SECURITY_KEY: {
        UnsignedType* method = ExpectUnsigned();
        UnsignedType* level = ExpectUnsigned();
        ExpectEnd();
        v = New<MethodSecurityType>(method, level);
        Reduce("method_security_body");
        break;
      }
      case RANGE_KEY: {
        UnsignedType* first = ExpectUnsigned();
        UnsignedType* last = ExpectUnsigned();
        ExpectEnd();
        v = New<RangeType>(first->value(), last->value());
        Reduce("range_body");
        break;
      }
      case STRING_ARRAY_KEY: {
        StringArrayType* strings = New<StringArrayType>();
        ArraysUntilEnd(CHAR_ARRAY_KEY, strings->strings());
        v = strings;
        Reduce("string_array_body");
        break;
      }
      case UNSIGNED_ARRAY_ARRAY_KEY: {
        UnsignedArrayArrayType* arrays = New<UnsignedArrayArrayType>();
        ArraysUntilEnd(UNSIGNED_ARRAY_KEY, arrays->arrays());
        v = arrays;
        Reduce("unsigned_array_array_body");
        break;
      }
      case WAVEFORM_KEY: {
        NumericType* n1 = ExpectNumeric();
        NumericType* n2 = ExpectNumeric();
        NumericType* n3 = ExpectNumeric();
        NumericType* n4 = ExpectNumeric();
        SimpleArray* samples = ExpectArray();
        ExpectEnd();
        v = New<WaveformType>(n1, n2, n3, n4, samples);
        Reduce("waveform_body");
        break;
      }
      case DATE_KEY: {
        UnsignedType* a = ExpectUnsigned();
        UnsignedType* b = ExpectUnsigned();
        UnsignedType* c = ExpectUnsigned();
        ExpectEnd();
        v = New<DateType>(a, b, c);
        Reduce("date_body");
        break;
      }
      case CALENDAR_KEY: {
        if (NextKey() != STRUCTURE_KEY) Fail(DUQ_SYNTAX_ERROR);
        DUQType* date = nullptr;
        {
          Nest nest(*this);
          if (StructureKey() != DATE_KEY) Fail(DUQ_SYNTAX_ERROR);
          date = Body(DATE_KEY);
        }
        if (NextKey() != UNSIGNED_ARRAY_KEY) Fail(DUQ_SYNTAX_ERROR);
        DUQType* days = DUQTypeCast<Uint32Array>(Array(UNSIGNED_ARRAY_KEY, true));
        ExpectEnd();
        v = New<CalendarType>(date, days);
        Reduce("calendar_body");
        break;
      }
      case PROFILE_KEY: {
        if (NextKey() != UNSIGNED_ARRAY_KEY) Fail(DUQ_SYNTAX_ERROR);
        DUQType* first = DUQTypeCast<Uint32Array>(Array(UNSIGNED_ARRAY_KEY, true));
        if (NextKey() != UNSIGNED_ARRAY_KEY) Fail(DUQ_SYNTAX_ERROR);
        DUQType* second = DUQTypeCast<Uint32Array>(Array(UNSIGNED_ARRAY_KEY, true));
        ExpectEnd();
        v = New<ProfileType>(first, second);
        Reduce("profile_body");
        break;
      }
      default:
        // RESERVED1, the nibbles D and E, or an undefined structure key: a structure of an
        // undefined key could not be written back with its framing, so it is refused.
        Fail(DUQ_SYNTAX_ERROR);
    }
    return v;
  }

  // Values up to and including END_STRUCT.
  DUQTypeContainer* ValuesUntilEnd() {
    DUQTypeContainer* values = New<DUQTypeContainer>();
    for (;;) {
      QuickValuesInto(values);
      if (QuickByte(kEndStructByte)) return values;
      if (DUQType* v = QuickNested()) {
        values->append(v);
        continue;
      }
      if (PeekKey() == END_STRUCT) break;
      values->append(Value(NextKey()));
    }
    NextKey();
    return values;
  }

  DUQType* StructureArray(int32_t skey) {
    DUQStrucArrayBase* array = nullptr;
    switch (skey) {
      case ALARM_KEY:
        array = New<DUQStrucArray<AlarmType>>();
        break;
      case EVENT_KEY:
        array = New<DUQStrucArray<EventType>>();
        break;
      case EXTENDED_HANDLE_KEY:
        array = New<DUQStrucArray<ExtendedHandleType>>();
        break;
      case LIST_KEY:
        array = New<DUQStrucArray<DUQTypeList>>();
        break;
      case LOG_RECORD_KEY:
        array = New<DUQStrucArray<LogRecordType>>();
        break;
      case METHOD_SECURITY_KEY:
        array = New<DUQStrucArray<MethodSecurityType>>();
        break;
      case RANGE_KEY:
        array = New<DUQStrucArray<RangeType>>();
        break;
      case STRING_ARRAY_KEY:
        array = New<DUQStrucArray<StringArrayType>>();
        break;
      case UNSIGNED_ARRAY_ARRAY_KEY:
        array = New<DUQStrucArray<UnsignedArrayArrayType>>();
        break;
      case WAVEFORM_KEY:
        array = New<DUQStrucArray<WaveformType>>();
        break;
      case DATE_KEY:
        array = New<DUQStrucArray<DateType>>();
        break;
      case CALENDAR_KEY:
        array = New<DUQStrucArray<CalendarType>>();
        break;
      case PROFILE_KEY:
        array = New<DUQStrucArray<ProfileType>>();
        break;
      default:
        // No array class holds exceptions, and an array of an undefined key could not be
        // written back.
        Fail(DUQ_SYNTAX_ERROR);
    }
    // Body builds exactly the array's element kind, so the container takes it directly.
    for (;;) {
      if (QuickByte(kEndStructureArrayByte)) break;
      // A byte whose high nibble is not F cannot start END_STRUCTURE_ARRAY: the element's body
      // reads its key itself, so that its first field may take a quick path too.
      if (Quick() && mCur < mEnd && (*mCur >> 4) != 0xF) {
        array->container()->append(Body(skey));
        continue;
      }
      if (PeekKey() == END_STRUCTURE_ARRAY) {
        NextKey();
        break;
      }
      array->container()->append(Body(skey));
    }
    Reduce("structure_array");
    return array;
  }

  template <class T, class... Args>
  T* New(Args&&... args) {
    return DUQNew<T>(mBlob, std::forward<Args>(args)...);
  }

  template <class A>
  A* Wrap(uint32_t count, const uint8_t* data) {
    using E = std::remove_pointer_t<decltype(std::declval<A&>().data())>;
    if (count == 0) return New<A>(0u, nullptr);
    // The array and its elements in one piece of the arena (the array's size is a multiple of
    // 8, so the elements keep the arena's alignment); the elements are copied in, each
    // element's bytes reversed into host order.
    static_assert(sizeof(A) % 8 == 0);
    auto* piece = static_cast<uint8_t*>(
        mBlob->Allocate(sizeof(A) + static_cast<uint64_t>(count) * sizeof(E)));
    uint8_t* bytes = piece + sizeof(A);
    {
      if constexpr (sizeof(E) == 1) {
        CopyBytes(bytes, data, count);
      } else {
        for (uint32_t i = 0; i < count; ++i) {
          for (size_t b = 0; b < sizeof(E); ++b) {
            bytes[i * sizeof(E) + b] = data[i * sizeof(E) + sizeof(E) - 1 - b];
          }
        }
      }
    }
    return ::new (piece) A(mBlob, count, reinterpret_cast<E*>(bytes));
  }

  SimpleArray* MakeArray(int32_t key, uint32_t count, uint32_t size, const uint8_t* data) {
    switch (key) {
      case CHAR_ARRAY_KEY:
        return size == 1   ? static_cast<SimpleArray*>(Wrap<Char08Array>(count, data))
               : size == 2 ? static_cast<SimpleArray*>(Wrap<Char16Array>(count, data))
                           : Wrap<Char32Array>(count, data);
      case BOOLEAN_ARRAY_KEY:
        return size == 1   ? static_cast<SimpleArray*>(Wrap<Boolean08Array>(count, data))
               : size == 2 ? static_cast<SimpleArray*>(Wrap<Boolean16Array>(count, data))
                           : Wrap<Boolean32Array>(count, data);
      case SIGNED_ARRAY_KEY:
        return size == 1   ? static_cast<SimpleArray*>(Wrap<Sint08Array>(count, data))
               : size == 2 ? static_cast<SimpleArray*>(Wrap<Sint16Array>(count, data))
                           : Wrap<Sint32Array>(count, data);
      case UNSIGNED_ARRAY_KEY:
        return size == 1   ? static_cast<SimpleArray*>(Wrap<Uint08Array>(count, data))
               : size == 2 ? static_cast<SimpleArray*>(Wrap<Uint16Array>(count, data))
                           : Wrap<Uint32Array>(count, data);
      default:  // FLOAT_ARRAY_KEY
        return size == 4 ? static_cast<SimpleArray*>(Wrap<Float32Array>(count, data))
                         : Wrap<Float64Array>(count, data);
    }
  }

  const uint8_t* mCur;
  const uint8_t* mEnd;
  uint8_t mPending = 0;  // low nibble of the last byte read, while kHalf
  int32_t mPeek = 0;
  int mDepth = 0;
  MemoryBlob* mBlob;
  uint8_t mState;
};

}  // namespace

bool DecodeTraceEnabled() {
  return TraceSwitch().load(std::memory_order_relaxed);
}

void SetDecodeTrace(bool on) {
  TraceSwitch().store(on, std::memory_order_relaxed);
}

int32_t DecodeCore(const uint8_t* input, size_t count, MemoryBlob* blob, DUQType*& result) {
  result = nullptr;
  if (input == nullptr && count != 0) return DUQ_SYNTAX_ERROR;
  static const uint8_t kNothing = 0;
  Decoder d(input != nullptr ? input : &kNothing, count, blob, DecodeTraceEnabled());
  try {
    result = d.TranslationUnit();
  } catch (const DecodeFailure& f) {
    return f.code;
  }
  return 0;
}

uint64_t DecodeArenaCapacity(size_t count) {
  // Decoded values take several times the bytes of their encoding; the arena's blocks follow the
  // input, so that a long answer needs few of them and a short one keeps the usual 4096.
  constexpr uint64_t kBytesPerInputByte = 8;
  constexpr uint64_t kSmallest = 4096;
  const uint64_t wanted =
      std::min<uint64_t>(count, MemoryBlob::kMaxRequest / kBytesPerInputByte) * kBytesPerInputByte;
  return std::max(kSmallest, wanted);
}

DUQType* DecodeValue(const uint8_t* input, size_t count, MemoryBlob*& blob) {
  std::unique_ptr<MemoryBlob> created;
  if (blob == nullptr) {
    created = std::make_unique<RegisteredMemoryBlob>(DecodeArenaCapacity(count));
    blob = created.get();
  }
  try {
    DUQType* result = nullptr;
    const int32_t code = DecodeCore(input, count, blob, result);
    if (code != 0) throw DUQType::ParseError(std::to_string(code));
    created.release();
    return result;
  } catch (...) {
    // An arena made here dies with the failure; the caller's pointer must not dangle.
    if (created) blob = nullptr;
    throw;
  }
}
