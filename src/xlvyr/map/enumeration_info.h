// Ordinal lists of a map entry: an enumeration (ordinal <-> text), the configuration values and
// the configurable labels. One class with three ways of making a value out of an ordinal.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/uint32dictionary.h"
#include "tools/utils/refptr.h"
#include "tools/zrstring.h"

class DUQType;
class MemoryBlob;
class StringArrayType;
class VYRObj;

class EnumerationInfo : public RefBase {
 public:
  explicit EnumerationInfo(const ZRString& name) : mName(name) {}

  const ZRString& Name() const { return mName; }
  const ZRString& DefaultEnumValue() const { return mDefaultEnumValue; }
  void SetDefaultEnumValue(const ZRString& text) { mDefaultEnumValue = text; }
  const std::vector<uint32_t>& Ordinals() const { return mOrdinals; }

  // A repeated ordinal raises ZRXmsg and keeps the first text.
  void AddEntry(uint32_t ordinal, const ZRString& text);

  // The value of an ordinal in the arena; object is the register (or null).
  virtual DUQType* MakeValue(uint32_t ordinal, MemoryBlob* blob, const VYRObj* object,
                             const ZRString& defaultText) const;
  // The ordinal's text, else defaultText, else the list's default; false when all are empty.
  virtual bool GetText(uint32_t ordinal, ZRString& out, const ZRString& defaultText) const;
  // The first ordinal, in dictionary order, whose text is exactly text.
  virtual bool FindOrdinal(const ZRString& text, uint32_t& ordinal) const;

  // True when the ordinal makes a value that is not an exception.
  static bool Accepts(const EnumerationInfo& list, uint32_t ordinal);
  // The texts in the order the ordinals were added.
  StringArrayType* GetTexts(MemoryBlob* blob) const;

 protected:
  // The ordinal's own text only.
  const ZRString* OwnText(uint32_t ordinal) const { return mTexts.Find(ordinal); }
  // "enumeration", "ConfigValue" or "ConfigLabel", for the duplicate-ordinal message.
  virtual const char* ListKind() const { return "enumeration"; }

 private:
  ZRString mName;
  ZRString mDefaultEnumValue;
  std::vector<uint32_t> mOrdinals;
  Uint32Dictionary<ZRString> mTexts{11};
};

class ConfigValueInfo : public EnumerationInfo {
 public:
  using EnumerationInfo::EnumerationInfo;
  // Null without a text; an exception (code 5) for "-NA-".
  DUQType* MakeValue(uint32_t ordinal, MemoryBlob* blob, const VYRObj* object,
                     const ZRString& defaultText) const override;

 protected:
  const char* ListKind() const override { return "ConfigValue"; }
};

class ConfigLabelInfo : public EnumerationInfo {
 public:
  using EnumerationInfo::EnumerationInfo;
  uint32_t VYRHandle() const { return mVYRHandle; }
  void SetVYRHandle(uint32_t handle) { mVYRHandle = handle; }
  // A text (its first "{LBL}" replaced by the object's label); no text raises ZRXmsg.
  DUQType* MakeValue(uint32_t ordinal, MemoryBlob* blob, const VYRObj* object,
                     const ZRString& defaultText) const override;

 protected:
  const char* ListKind() const override { return "ConfigLabel"; }

 private:
  uint32_t mVYRHandle = 0;
};

// Replaces the first occurrence of pattern; false when there is none.
bool ReplaceFirst(ZRString& text, const ZRString& pattern, const ZRString& replacement);

// A number for the boolean and numeric register classes when the text reads as one, else the
// text as a character array (counting its terminating zero).
DUQType* MakeValueFromText(uint32_t classId, const ZRString& text, MemoryBlob* blob);
