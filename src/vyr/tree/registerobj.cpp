/*
 * Stores a register's value as text and, beside it, the payload bits of a lone scalar. The
 * constructors, SetValueText and SetValue update both together, with KeepScalar filling the bits.
 * GetValue and GetValueIfSet go through MakeValue, which rebuilds the value from the bits when
 * mHasScalar is set and parses the text otherwise. Code that changes mValueText must therefore
 * also refresh or clear mHasScalar, or reads would give the former value. The other functions cut
 * numbers and strings straight out of the text and sort registers by parent class or by name.
 */
#include "vyr/tree/registerobj.h"

#include <cstring>
#include <sstream>

#include "tools/utils/acquire2.h"
#include "vyr/tree/objlist.h"
#include "vyr/tree/vyrobj_visitor.h"
#include "vyr/typescpp/duqexception.h"
#include "vyr/typescpp/duqparse.h"
#include "vyr/typescpp/duqprint.h"
#include "vyr/typescpp/duqscalar.h"

namespace {

// Compared with the class of the parent module, not with the register's own class.
constexpr uint32_t kSecurityUserClass = 585;
constexpr uint32_t kSecurityOptionsClass = 586;

// Fields not set here keep the defaults of VYRObjArgs; a null label or comment is left at its
// default too.
VYRObjArgs ShortArgs(uint32_t handle, uint32_t classId, uint32_t parent, const ZRString& name,
                     const ZRString* label, const ZRString* comment) {
  VYRObjArgs a;
  a.handle = handle;
  a.classId = classId;
  a.parent = parent;
  a.name = name;
  if (label) a.label = *label;
  if (comment) a.comment = *comment;
  return a;
}

bool IsNumberStart(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e';
}
bool KeepsInString(unsigned char c) {
  return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\r';
}

// T must match the value's kind, since the static_cast is not checked. The payload fills the first
// bytes and the rest stay zero: a signed 32-bit -1 is kept on a little-endian machine as
// 0x00000000FFFFFFFF, without sign extension.
template <class T>
uint64_t BitsOf(const DUQType& value) {
  const auto payload = static_cast<const T&>(value).value();
  static_assert(sizeof payload <= sizeof(uint64_t));
  uint64_t bits = 0;
  std::memcpy(&bits, &payload, sizeof payload);
  return bits;
}

// The inverse of BitsOf: P must have the size and representation of the payload that BitsOf
// copied, and then the round trip is exact in either byte order.
template <class T, class P>
DUQType* FromBits(MemoryBlob* blob, uint64_t bits) {
  P payload;
  std::memcpy(&payload, &bits, sizeof payload);
  return DUQNew<T>(blob, payload);
}

// Scratch room for parsing a value text once, when a register stores it. A longer text holds
// no lone scalar: it is not parsed ahead.
constexpr uint64_t kScratchBytes = 256;
constexpr size_t kLongestScalarText = 64;

}  // namespace

RegisterObj::RegisterObj(VYRObjArgs base, const ZRString* valueText, uint32_t time,
                         std::unique_ptr<QEPType> qep)
    : VYRObj(std::move(base)), mTime(time), mQEP(std::move(qep)) {
  if (valueText) {
    mValueText = *valueText;
    ParseScalar();
  }
}

RegisterObj::RegisterObj(uint32_t handle, uint32_t classId, uint32_t parent, const ZRString& name,
                         const ZRString* valueText, const ZRString* label, const ZRString* comment)
    : RegisterObj(ShortArgs(handle, classId, parent, name, label, comment), valueText) {}

// Needs mValueText to be set. The flag is cleared first because a text of 65 or more characters
// returns early, and the bits of an earlier value must not survive that.
void RegisterObj::ParseScalar() {
  mHasScalar = false;
  if (mValueText->View().size() > kLongestScalarText) return;
  RegisteredMemoryBlob scratch(kScratchBytes);
  // The parsed object lies in scratch, which ends with this function, so only its kind and bits
  // are carried over.
  KeepScalar(ParseValueText(&scratch, *mValueText));
}

void RegisterObj::KeepScalar(const DUQType* parsed) {
  mHasScalar = true;
  // A null result is mapped to Count_, which no case names, so unparsable texts and kinds that are
  // not scalars both end in the default branch.
  switch (parsed ? parsed->kind() : DUQKind::Count_) {
    case DUQKind::UnsignedType:
      mScalarBits = BitsOf<UnsignedType>(*parsed);
      break;
    case DUQKind::CharType:
      mScalarBits = BitsOf<CharType>(*parsed);
      break;
    case DUQKind::BooleanType:
      mScalarBits = BitsOf<BooleanType>(*parsed);
      break;
    case DUQKind::SignedType:
      mScalarBits = BitsOf<SignedType>(*parsed);
      break;
    case DUQKind::Float32Type:
      mScalarBits = BitsOf<Float32Type>(*parsed);
      break;
    case DUQKind::Float64Type:
      mScalarBits = BitsOf<Float64Type>(*parsed);
      break;
    default:
      mHasScalar = false;
      return;
  }
  mScalarKind = static_cast<uint8_t>(parsed->kind());
}

// Both callers have already checked that blob is not null and that a value text exists; the last
// line dereferences mValueText without a test.
DUQType* RegisterObj::MakeValue(MemoryBlob* blob) const {
  if (mHasScalar) {
    switch (static_cast<DUQKind>(mScalarKind)) {
      case DUQKind::UnsignedType:
        return FromBits<UnsignedType, uint32_t>(blob, mScalarBits);
      case DUQKind::CharType:
        return FromBits<CharType, uint32_t>(blob, mScalarBits);
      case DUQKind::BooleanType:
        return FromBits<BooleanType, uint32_t>(blob, mScalarBits);
      case DUQKind::SignedType:
        return FromBits<SignedType, int32_t>(blob, mScalarBits);
      case DUQKind::Float32Type:
        return FromBits<Float32Type, float>(blob, mScalarBits);
      case DUQKind::Float64Type:
        return FromBits<Float64Type, double>(blob, mScalarBits);
      default:
        break;
    }
  }
  return ParseValueText(blob, *mValueText);
}

DUQType* RegisterObj::GetValue(MemoryBlob* blob) const {
  // Checked before the value text, because even the answer for a missing value is built in the
  // blob.
  if (!blob) throw BlobCannotBeNull();
  if (!mValueText) return DUQNew<ExceptionType>(blob, 5u, *DUQNew<VoidType>(blob), "");
  return MakeValue(blob);
}

DUQType* RegisterObj::GetValueIfSet(MemoryBlob* blob) const {
  if (!blob) throw BlobCannotBeNull();
  if (!mValueText) return nullptr;
  return MakeValue(blob);
}

void RegisterObj::SetValueText(const ZRString* text) {
  if (!text) {
    mValueText.reset();
    mHasScalar = false;
    return;
  }
  RegisteredMemoryBlob scratch(4096);
  // Parsing comes before either member is touched, so a throw leaves the old text and its bits in
  // step.
  const DUQType* parsed = ParseValueText(&scratch, *text);
  if (!parsed) throw NotDUQTypeConvertible();
  mValueText = *text;
  // Reuses the parse just made, so a scalar text longer than kLongestScalarText is kept as bits
  // here, though ParseScalar would skip it.
  KeepScalar(parsed);
}

// The bits are taken from the printed text and not from value, so a read gives what parsing the
// stored text would give.
void RegisterObj::SetValue(const DUQType* value) {
  if (!value) {
    mValueText.reset();
    mHasScalar = false;
    return;
  }
  std::ostringstream out;
  out << *value;
  mValueText = ZRString(std::string_view(out.str()));
  ParseScalar();
}

bool RegisterObj::IsSecurityModuleName(const ZRString& name) {
  const std::string_view n = name.View();
  return n.starts_with("SEC") || n.starts_with("SOP");
}

bool RegisterObj::IsSecurityModuleRegister() const {
  // The name alone would also take registers such as "SECONDARY VOLTS" for security ones, so
  // it decides only where the parent module is not at hand.
  const ObjList* tree = OwningTree();
  // Null when the register is in no tree or the tree lacks the parent. "SECONDARY VOLTS" then
  // counts as a security register by its name, but under a parent of another class it does not.
  const VYRObj* parent = tree ? tree->Find(ParentHandle()) : nullptr;
  if (!parent) return IsSecurityModuleName(Name());
  return parent->ClassId() == kSecurityUserClass || parent->ClassId() == kSecurityOptionsClass;
}

// Cuts out a run of characters without checking that it forms a number: "x = -1.5e+3 V" gives
// "-1.5e+3", and "1-2" is taken whole. A '+' or 'e' can continue a run but not start one.
void RegisterObj::NumericValueText(ZRString& out) const {
  const std::string_view text = Deref(ValueText()).View();
  size_t start = 0;
  while (start < text.size() && !IsNumberStart(text[start])) ++start;
  if (start == text.size()) return;
  size_t end = start;
  while (end < text.size() && IsNumberChar(text[end])) ++end;
  out = ZRString(text.substr(start, end - start));
}

void RegisterObj::StringValueText(ZRString& out) const {
  const std::string_view text = Deref(ValueText()).View();
  const size_t first = text.find('"');
  const size_t last = text.rfind('"');
  std::string kept;
  // False for no quote, for a single one (first equals last) and for an empty pair. Quotes between
  // the outer two are kept. Unlike NumericValueText, out is then still overwritten, with an empty
  // string.
  if (first != std::string_view::npos && last > first + 1) {
    for (size_t i = first + 1; i < last; ++i) {
      if (KeepsInString(static_cast<unsigned char>(text[i]))) kept += text[i];
    }
  }
  out = ZRString(std::string_view(kept));
}

std::unique_ptr<QEPType> RegisterObj::CloneQEP() const {
  return mQEP ? std::make_unique<QEPType>(*mQEP) : nullptr;
}

// Goes through the constructor, so the clone parses its own scalar from the text and owns its own
// QEP value.
std::unique_ptr<VYRObj> RegisterObj::Clone() const {
  return std::make_unique<RegisterObj>(CloneArgs(), ValueText(), mTime, CloneQEP());
}

void RegisterObj::Accept(VYRObjVisitor& visitor) const {
  visitor.Visit(*this);
}

// Whole names are compared. A class that none of these three tests lists answers false to all of
// them, so callers need a branch for that case.
bool IsNumericRegisterClass(const ZRString& name) {
  return name == "Numeric_Register" || name == "NumericBounded_Register" ||
         name == "NumericVariable_Register" || name == "Pulse_Register";
}

bool IsBooleanRegisterClass(const ZRString& name) {
  return name == "Boolean_Register";
}

bool IsStringRegisterClass(const ZRString& name) {
  return name == "String_Register" || name == "Enumerated_Register";
}
