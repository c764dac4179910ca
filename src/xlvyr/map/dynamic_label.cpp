/*
 * Builds a label from a format text with the tokens $DL, $EV and $EO. The setters store the
 * settings and reset mValidated; Format then asks IsValid, picks the active or inactive format by
 * looking for the trigger in the device label, and has ApplyLabelTokens fill in the values.
 */
#include "xlvyr/map/dynamic_label.h"

#include "tools/format.h"
#include "tools/zrxmsg.h"

namespace XLVYR {

// The token flags are worked out once here, so text must be changed only through Set or they go
// stale.
void LabelFormat::Set(const ZRString& format) {
  text = format;
  usesDL = format.Contains("$DL");
  usesEV = format.Contains("$EV");
  usesEO = format.Contains("$EO");
}

void ApplyLabelTokens(uint32_t ordinal, const ZRString& enumText, const ZRString& deviceLabel,
                      ZRString& out, const LabelFormat& format) {
  // Overwrites out before the other texts are read, so out must not be the same object as enumText
  // or deviceLabel.
  out = format.text;
  if (format.usesDL) ReplaceFirst(out, "$DL", deviceLabel);
  if (format.usesEO) ReplaceFirst(out, "$EO", LongToString(static_cast<int32_t>(ordinal)));
  if (format.usesEV) ReplaceFirst(out, "$EV", enumText);
}

void DynamicLabel::SetDeviceLabelHandle(uint32_t handle) {
  mDeviceLabelHandle = handle;
  mValidated = false;
}

void DynamicLabel::SetEnumOrdinalHandle(uint32_t handle) {
  mEnumOrdinalHandle = handle;
  mValidated = false;
}

void DynamicLabel::SetTrigger(const ZRString& trigger) {
  mTrigger = trigger;
  mValidated = false;
}

void DynamicLabel::SetReplacement(const ZRString& replacement) {
  mReplacement = replacement;
  // Kept apart from the text, so that an empty replacement still counts and removes the trigger.
  mReplaced = true;
  mValidated = false;
}

void DynamicLabel::SetActiveFormat(const ZRString& format) {
  mActive.Set(format);
  mValidated = false;
}

void DynamicLabel::SetInactiveFormat(const ZRString& format) {
  mInactive.Set(format);
  mValidated = false;
}

void DynamicLabel::SetEnumeration(const IRefPtr<EnumerationInfo>& enumeration) {
  mEnumeration = enumeration;
  mValidated = false;
}

bool DynamicLabel::IsValid() const {
  if (mValidated) return true;
  const bool needsEnumeration = mActive.usesEV || mInactive.usesEV;
  // A trigger needs the device label even when no format shows it, because it is searched for in
  // that label.
  const bool needsDeviceLabel = mActive.usesDL || mInactive.usesDL || !mTrigger.IsEmpty();
  const bool valid = (!needsEnumeration || (mEnumOrdinalHandle != 0 && mEnumeration)) &&
                     (!needsDeviceLabel || mDeviceLabelHandle != 0);
  // Only success is remembered; an incomplete label is checked anew on each call until its
  // settings suffice.
  if (valid) mValidated = true;
  return valid;
}

bool DynamicLabel::Format(uint32_t ordinal, const ZRString& deviceLabel, ZRString& out) const {
  if (!IsValid()) return false;
  // Without a trigger a non-empty active format is always chosen. False below, for an empty chosen
  // format, leaves out untouched.
  const bool inactive =
      mActive.text.IsEmpty() || (!mTrigger.IsEmpty() && !deviceLabel.Contains(mTrigger.Data()));
  const LabelFormat& chosen = inactive ? mInactive : mActive;
  if (chosen.text.IsEmpty()) return false;
  ZRString enumText;
  if (chosen.usesEV && !(mEnumeration && mEnumeration->GetText(ordinal, enumText, ZRString()))) {
    throw ZRXmsg(ZRString("Could not obtain a value from enumeration '") +
                 (mEnumeration ? mEnumeration->Name() : ZRString()) +
                 "' for ordinal=" + LongToString(static_cast<int32_t>(ordinal)));
  }
  // Works on a copy, as the caller's label is const. Trigger "Ch", replacement "Input ", label
  // "Ch3" and active format "$DL=$EV" with enumeration text "On" give "Input 3=On".
  ZRString label = deviceLabel;
  if (mReplaced && !mTrigger.IsEmpty()) ReplaceFirst(label, mTrigger, mReplacement);
  ApplyLabelTokens(ordinal, enumText, label, out, chosen);
  return true;
}

// Needs no valid settings, so it can show why IsValid refused; handles appear as signed decimals.
ZRString DynamicLabel::Describe() const {
  return ZRString("Ordinal Handle=") + LongToString(static_cast<int32_t>(mEnumOrdinalHandle)) +
         "; Enumeration Name=" + (mEnumeration ? mEnumeration->Name() : ZRString()) +
         "; Enumeration Found=" + (mEnumeration ? "yes" : "no") +
         "; Device Label Handle=" + LongToString(static_cast<int32_t>(mDeviceLabelHandle)) +
         "; Device Label Trigger=" + mTrigger + "; Active Format=" + mActive.text +
         "; Inactive Format=" + mInactive.text;
}

}  // namespace XLVYR
