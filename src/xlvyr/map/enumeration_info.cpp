/*
 * Makes arena values out of ordinals through three lists that share one text table and differ in
 * MakeValue. The base list resolves a text through GetText's fallbacks and types it with
 * MakeValueFromText, or gives the bare ordinal when no text is left; configuration values type
 * their own text only, and labels stay text whatever they contain. AddEntry keeps a dictionary for
 * look-ups and a vector for insertion order in step, and GetTexts depends on both.
 */
#include "xlvyr/map/enumeration_info.h"

#include <cstdio>

#include "tools/format.h"
#include "tools/memblob.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/vyrobj.h"
#include "vyr/typescpp/duqarray.h"
#include "vyr/typescpp/duqexception.h"
#include "vyr/typescpp/duqlog.h"
#include "vyr/typescpp/duqscalar.h"

namespace {

constexpr uint32_t kBooleanRegister = 21;
// The numeric classes are tested as a range with both ends included, so class 24 counts as numeric
// too.
constexpr uint32_t kNumericRegister = 23;
constexpr uint32_t kNumericVariableRegister = 25;

DUQType* TextValue(MemoryBlob* blob, const ZRString& text) {
  return DUQMakeChar08Array(blob, text.View(), true);
}

}  // namespace

bool ReplaceFirst(ZRString& text, const ZRString& pattern, const ZRString& replacement) {
  if (pattern.IsEmpty()) return false;
  // One search from position 0 and one replacement: "{LBL} {LBL}" with "Main" becomes "Main
  // {LBL}", and a replacement that contains the pattern is not expanded again.
  const int32_t at = text.Index(pattern.Data(), pattern.Length(), 0, false);
  if (at < 0) return false;
  text.Replace(static_cast<uint32_t>(at), pattern.Length(), replacement);
  return true;
}

void EnumerationInfo::AddEntry(uint32_t ordinal, const ZRString& text) {
  // Inserting first means that a duplicate throws before mOrdinals grows, so both containers hold
  // the same ordinals.
  if (!mTexts.Insert(ordinal, text)) {
    throw ZRXmsg(ZRString("Duplicate ordinal in ") + ListKind() + " list - ordinal: " +
                 LongToString(static_cast<int32_t>(ordinal)) + " value: " + text);
  }
  mOrdinals.push_back(ordinal);
}

bool EnumerationInfo::GetText(uint32_t ordinal, ZRString& out, const ZRString& defaultText) const {
  // An ordinal's own text wins even when it is empty: the result is then true with an empty out,
  // which MakeValue tests for. On false, out is left as it was.
  if (const ZRString* own = mTexts.Find(ordinal)) {
    out = *own;
  } else if (!defaultText.IsEmpty()) {
    out = defaultText;
  } else if (!mDefaultEnumValue.IsEmpty()) {
    out = mDefaultEnumValue;
  } else {
    return false;
  }
  return true;
}

bool EnumerationInfo::FindOrdinal(const ZRString& text, uint32_t& ordinal) const {
  bool found = false;
  mTexts.ForEach([&](uint32_t key, const ZRString& value) {
    // ForEach visits the remaining entries after a match, so found guards the first ordinal from
    // being overwritten.
    if (!found && value == text) {
      ordinal = key;
      found = true;
    }
  });
  return found;
}

DUQType* EnumerationInfo::MakeValue(uint32_t ordinal, MemoryBlob* blob, const VYRObj* object,
                                    const ZRString& defaultText) const {
  ZRString text;
  if (GetText(ordinal, text, defaultText) && !text.IsEmpty()) {
    // Class 1 stands in for a missing object and is neither boolean nor numeric, so "12.5" stays
    // text there but becomes the number 12.5 for class 23.
    return MakeValueFromText(object ? object->ClassId() : 1, text, blob);
  }
  return DUQNew<UnsignedType>(blob, ordinal);
}

bool EnumerationInfo::Accepts(const EnumerationInfo& list, uint32_t ordinal) {
  RegisteredMemoryBlob blob(4096);
  // The outcome depends on the list's kind: a plain enumeration gives a value even for an unknown
  // ordinal, a configuration value list gives null for it, and a label list lets its ZRXmsg
  // through to the caller.
  const DUQType* value = list.MakeValue(ordinal, &blob, nullptr, ZRString());
  return value && !dynamic_cast<const ExceptionType*>(value);
}

StringArrayType* EnumerationInfo::GetTexts(MemoryBlob* blob) const {
  auto* texts = DUQNew<StringArrayType>(blob);
  for (uint32_t ordinal : mOrdinals) {
    if (const ZRString* text = mTexts.Find(ordinal))
      texts->strings()->append(TextValue(blob, *text));
  }
  return texts;
}

DUQType* ConfigValueInfo::MakeValue(uint32_t ordinal, MemoryBlob* blob, const VYRObj* object,
                                    const ZRString&) const {
  const ZRString* text = OwnText(ordinal);
  if (!text) return nullptr;
  // Tested before the conversion, which would otherwise return the marker as ordinary text.
  if (*text == "-NA-") {
    const auto* none = DUQNew<VoidType>(blob);
    return DUQNew<ExceptionType>(blob, 5u, *none);
  }
  return MakeValueFromText(object ? object->ClassId() : 1, *text, blob);
}

DUQType* ConfigLabelInfo::MakeValue(uint32_t ordinal, MemoryBlob* blob, const VYRObj* object,
                                    const ZRString&) const {
  const ZRString* own = OwnText(ordinal);
  if (!own) {
    throw ZRXmsg(ZRString("Could not find a configurable label value for configLabel=") +
                 LongToString(static_cast<int32_t>(ordinal)));
  }
  // A copy, because own points at the text stored in the list and the replacement must not change
  // it.
  ZRString text = *own;
  if (object) ReplaceFirst(text, "{LBL}", object->GetLabel());
  return TextValue(blob, text);
}

DUQType* MakeValueFromText(uint32_t classId, const ZRString& text, MemoryBlob* blob) {
  double number = 0.0;
  // A leading number is enough: for class 23 "5 A" gives 5.0, and for class 21 "2" gives 1. "Off"
  // or an empty text does not read as a number and stays text.
  const bool isNumber = std::sscanf(text.Data(), "%lf", &number) == 1;
  if (isNumber && classId == kBooleanRegister) {
    return DUQNew<BooleanType>(blob, number != 0.0 ? 1u : 0u);
  }
  if (isNumber && classId >= kNumericRegister && classId <= kNumericVariableRegister) {
    return DUQNew<Float64Type>(blob, number);
  }
  return TextValue(blob, text);
}
