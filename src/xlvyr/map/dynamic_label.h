// A label computed from the device: format texts whose tokens "$DL" (the device label), "$EO"
// (the ordinal) and "$EV" (the enumeration's text of the ordinal) are each replaced once.
#pragma once

#include <atomic>
#include <cstdint>

#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "xlvyr/map/enumeration_info.h"

namespace XLVYR {

struct LabelFormat {
  bool usesDL = false;
  bool usesEV = false;
  bool usesEO = false;
  ZRString text;

  // Takes the text and finds its tokens (case-sensitive).
  void Set(const ZRString& format);
};

// out = the format's text with its first "$DL", then "$EO", then "$EV" replaced, each only when
// the format uses it.
void ApplyLabelTokens(uint32_t ordinal, const ZRString& enumText, const ZRString& deviceLabel,
                      ZRString& out, const LabelFormat& format);

class DynamicLabel : public RefBase {
 public:
  uint32_t DeviceLabelHandle() const { return mDeviceLabelHandle; }
  uint32_t EnumOrdinalHandle() const { return mEnumOrdinalHandle; }
  const ZRString& DeviceLabelTrigger() const { return mTrigger; }
  bool Replaced() const { return mReplaced; }
  const ZRString& Replacement() const { return mReplacement; }
  const LabelFormat& ActiveFormat() const { return mActive; }
  const LabelFormat& InactiveFormat() const { return mInactive; }
  const IRefPtr<EnumerationInfo>& Enumeration() const { return mEnumeration; }
  // Active when its active format is not empty.
  bool IsActive() const { return !mActive.text.IsEmpty(); }

  // Each change makes the label be validated again.
  void SetDeviceLabelHandle(uint32_t handle);
  void SetEnumOrdinalHandle(uint32_t handle);
  void SetTrigger(const ZRString& trigger);
  void SetReplacement(const ZRString& replacement);  // also sets the replacement flag
  void SetActiveFormat(const ZRString& format);
  void SetInactiveFormat(const ZRString& format);
  void SetEnumeration(const IRefPtr<EnumerationInfo>& enumeration);

  // "$EV" needs an ordinal register and an enumeration; "$DL" or a trigger a device-label
  // register. A valid result is remembered.
  bool IsValid() const;
  // False when the label is not valid or the chosen format is empty; an ordinal that the
  // enumeration cannot name raises ZRXmsg.
  bool Format(uint32_t ordinal, const ZRString& deviceLabel, ZRString& out) const;
  ZRString Describe() const;

 private:
  uint32_t mDeviceLabelHandle = 0;
  uint32_t mEnumOrdinalHandle = 0;
  ZRString mTrigger;
  bool mReplaced = false;
  ZRString mReplacement;
  LabelFormat mActive;
  LabelFormat mInactive;
  IRefPtr<EnumerationInfo> mEnumeration;
  // Set by request threads that validate the label at the same time.
  mutable std::atomic<bool> mValidated{false};
};

}  // namespace XLVYR
