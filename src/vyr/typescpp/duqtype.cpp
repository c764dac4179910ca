/*
 * Supplies what the value classes share: kind names, exception texts, conversion to text and
 * string copies in an arena. Names start as a constant table ordered by kind and are turned into
 * string objects on first use, after which lookups just index the result. Text conversion prints
 * the value into a private stream, cuts the result at a zero character and can fold it onto one
 * line.
 */
#include "vyr/typescpp/duqtype.h"

#include <cstring>
#include <sstream>

#include "vyr/typescpp/duqprint.h"

namespace {

// One row per kind. A RangeType row with a null second entry yields "RangeType" for both names,
// while Sint08Array yields "SignedArrayType" as its structure name.
struct NameRow {
  const char* type;
  const char* structure;  // null: the type name itself
};

constexpr const char* kNoname = "noname";
constexpr const char* kString = "string";

// In the order of DUQKind.
constexpr NameRow kNameRows[] = {
    {"AlarmType", nullptr},
    {"AlarmArray", nullptr},
    {"BooleanArrayType", kNoname},
    {"Boolean08Array", kNoname},
    {"Boolean16Array", kNoname},
    {"Boolean32Array", kNoname},
    {"BooleanType", kNoname},
    {"CalendarType", nullptr},
    {"CalendarArray", nullptr},
    {"CharArrayType", kString},
    {"Char08Array", kString},
    {"Char16Array", kString},
    {"Char32Array", kString},
    {"CharType", kNoname},
    {"DateType", nullptr},
    {"DateArray", nullptr},
    {"DeltaType", kNoname},
    {"DemoFloat64Type", kNoname},
    {"EventType", nullptr},
    {"EventArray", nullptr},
    {"ExceptionType", nullptr},
    {"ExceptionArrayType", nullptr},
    {"ExtendedHandleType", kNoname},
    {"ExtendedHandleArrayType", nullptr},
    {"FixedPointType", kNoname},
    {"FloatArrayBase", nullptr},
    {"Float32Type", kNoname},
    {"Float64Type", kNoname},
    {"Float80Type", kNoname},
    {"Float32Array", nullptr},
    {"Float64Array", nullptr},
    {"Float80Array", nullptr},
    {"LogRecordType", nullptr},
    {"LogArrayType", nullptr},
    {"MethodInvocation", kNoname},
    {"MethodSecurityType", nullptr},
    {"MethodSecurityArrayType", nullptr},
    {"NumericType", kNoname},
    {"DUQStrucArrayBase", nullptr},
    {"DUQType", "VYRType"},
    {"DUQTypeContainer", nullptr},
    {"DUQTypeList", nullptr},
    {"DUQTypeListArray", nullptr},
    {"DUQTypeStructure", nullptr},
    {"ProfileType", nullptr},
    {"ProfileArray", nullptr},
    {"Program", kNoname},
    {"RangeType", nullptr},
    {"RangeArray", nullptr},
    {"RealType", nullptr},
    {"SignedType", kNoname},
    {"SignedArrayBase", nullptr},
    {"Sint08Array", "SignedArrayType"},
    {"Sint16Array", "SignedArrayType"},
    {"Sint32Array", "SignedArrayType"},
    {"SimpleArray", nullptr},
    {"SimpleNumericType<class FixedPoint>", nullptr},
    {"SimpleNumericType<double>", nullptr},
    {"SimpleNumericType<float>", nullptr},
    {"SimpleNumericType<long double>", nullptr},
    {"SimpleNumericType<long>", nullptr},
    {"SimpleNumericType<unsigned long>", nullptr},
    {"StatementType", kNoname},
    {"StringArrayArrayType", nullptr},
    {"StringArrayType", nullptr},
    {"UnknownStructureArray", nullptr},
    {"UnknownStructure", nullptr},
    {"UnsignedArrayArrayType", nullptr},
    {"UnsignedArrayBase", nullptr},
    {"Uint08Array", "UnsignedArrayType"},
    {"Uint16Array", "UnsignedArrayType"},
    {"Uint32Array", "UnsignedArrayType"},
    {"UnsignedType", kNoname},
    {"UnsignedArrayArrayArrayType", nullptr},
    {"VoidType", kNoname},
    {"WaveformType", nullptr},
    {"WaveformArray", nullptr},
};
// Catches a missing or surplus row, but not two swapped rows: a new kind needs its row at the same
// position as in the enumeration.
static_assert(std::size(kNameRows) == static_cast<size_t>(kDUQKindCount));

// The local static makes the first call build the table, even when several threads arrive
// together. Since it is never freed, names remain usable while other static objects are being
// destroyed.
const DUQNamePair* NameTable() {
  // Built once, in table order, and never destroyed.
  static const DUQNamePair* table = [] {
    auto* t = new DUQNamePair[kDUQKindCount];
    for (int i = 0; i < kDUQKindCount; ++i) {
      const NameRow& r = kNameRows[i];
      t[i].type = ZRString(r.type);
      // The type name must already be set, because a null structure entry takes it over.
      t[i].structure = r.structure ? ZRString(r.structure) : t[i].type;
      // The views are taken once both strings sit in their final row, since a view does not own
      // its characters.
      t[i].typeText = t[i].type.View();
      t[i].structureText = t[i].structure.View();
    }
    return t;
  }();
  return table;
}

// One blank for each pair of blanks found scanning forward, so a run of k blanks becomes
// ceil(k/2) blanks.
std::string OneLine(std::string text) {
  // Line breaks and tabs become blanks before the folding, so the "\n\t" used as indent in toText
  // counts as a pair and shrinks to one blank.
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    out += text[i];
    // Three blanks give two: the first pair yields one and the leftover yields another. Runs are
    // thus shortened, not fully collapsed.
    if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ')
      i += 2;
    else
      i += 1;
  }
  return out;
}

}  // namespace

// The kind is used as an index without a range check, so it must be a real kind below
// kDUQKindCount.
const DUQNamePair& DUQNames(DUQKind kind) {
  return NameTable()[static_cast<int>(kind)];
}

ZRString DUQString(std::string_view text) {
  return ZRString(text);
}
std::string_view DUQView(const ZRString& text) {
  return text.View();
}

DUQType::FromWrongBlob::FromWrongBlob()
    : Exceptions("DUQType::FromWrongBlob(): inserted into one from a different blob") {}

DUQType::BadIndex::BadIndex() : Exceptions("Bad Index") {}

// Index 5 with bound 3 reads "Bad Index 5 Should be between 0 and 3".
DUQType::BadIndex::BadIndex(uint32_t index, uint32_t bound)
    : Exceptions(DUQString("Bad Index " + std::to_string(index) + " Should be between 0 and " +
                           std::to_string(bound))) {}

DUQType::ParseError::ParseError(std::string_view detail)
    : Exceptions(DUQString("Parse Error " + std::string(detail))) {}

DUQType::InvalidType::InvalidType() : Exceptions("Invalid Type") {}

// Builds the exception and returns it; the caller has to throw it. Target RangeType and actual
// AlarmType end the text with "dynamic_cast<RangeType>(AlarmType)".
DUQType::InvalidType DUQType::InvalidType::Invalid(std::string_view target,
                                                   std::string_view actual) {
  std::string text = "InvalidType::Invalid dynamic_cast<";
  text.append(target).append(">(").append(actual).append(")");
  return InvalidType(DUQString(text));
}

ZRString DUQType::asString(int32_t flags, int32_t precision, int32_t oneLine) const {
  return toText(flags, precision, oneLine);
}

ZRString DUQType::toText(int32_t flags, int32_t precision, int32_t oneLine) const {
  std::ostringstream os;
  // Only the low 16 bits of the argument are used, and they are added to the stream's default
  // flags instead of replacing them.
  os.setf(static_cast<std::ios_base::fmtflags>(flags & 0xFFFF));
  os.precision(precision);
  // The stream is local, so flags that a printOn leaves changed, as Statement does, cannot reach a
  // caller's stream.
  PrintField(this, os, "\n\t");
  std::string text = os.str();
  // The text ends at its first zero character.
  text.resize(std::strlen(text.c_str()));
  if (oneLine) text = OneLine(std::move(text));
  return DUQString(text);
}

// By default the value form equals the encoded form; classes that differ override this, for
// instance to throw.
void DUQType::writeTo(DUQValueWriter& writer) const {
  encode(writer);
}

// The copy belongs to the arena, so callers must not free it or use it after the arena is gone.
char* DUQType::copyStringIntoBlob(std::string_view text, MemoryBlob* blob) {
  // The size is widened before the addition so that it cannot wrap in 32 bits. A text of 5
  // characters requests 17 bytes, with the terminator at offset 5.
  auto* p = static_cast<char*>(blob->Allocate(uint64_t{text.size()} + 12));
  // An empty view may hold a null pointer, which memcpy must not receive even for zero bytes.
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}
