/*
 * Copies device and site records field by field into a record the caller owns. NOMTableSlot::Find
 * reaches these overloads in preference to the generic CopyRecord template and runs them under its
 * read lock, with from still inside the table. Numbers and flags are plainly assigned, while texts
 * go through CopyText.
 */
#include "nom/nom_records.h"

namespace {

void CopyText(const ZRString& from, ZRString& to) {
  if (to.SharesWith(from)) return;  // the same characters already
  // Replaces the whole old text, so a longer one leaves no tail: "COM12" overwritten from "COM3"
  // is Replace(0, 5, ..., 4). Plain assignment would bring back the sharing that nom_records.h
  // rules out.
  to.Replace(0, to.Length(), from.Data(), from.Length());
}

}  // namespace

// A new field must be copied below.
static_assert(sizeof(NOMDevice) == 144, "CopyRecord(NOMDevice) copies every field");
// Only the size is compared: a new bool beside Enabled can fit into padding and leave 216
// unchanged, so it must be added below by hand.
static_assert(sizeof(NOMSite) == 216, "CopyRecord(NOMSite) copies every field");

// Every field is overwritten, defaults included, so a caller may reuse one record for several
// look-ups without values of the previous device showing through.
void CopyRecord(const NOMDevice& from, NOMDevice& to) {
  to.ID = from.ID;
  to.DataServerID = from.DataServerID;
  to.AttemptIncrement = from.AttemptIncrement;
  to.MaxAttemptsMultiple = from.MaxAttemptsMultiple;
  to.OnlineEventPriority = from.OnlineEventPriority;
  to.OfflineEventPriority = from.OfflineEventPriority;
  to.PortID = from.PortID;
  to.ReceiveTimeout = from.ReceiveTimeout;
  to.OfflineAttemptNum = from.OfflineAttemptNum;
  to.OfflineTimeoutPeriod = from.OfflineTimeoutPeriod;
  to.SecurityModules = from.SecurityModules;
  to.UnsolicitedTickPeriod_ms = from.UnsolicitedTickPeriod_ms;
  CopyText(from.Address, to.Address);
  to.Enabled = from.Enabled;
  to.UsesFlashFile = from.UsesFlashFile;
  CopyText(from.Name, to.Name);
  CopyText(from.Type, to.Type);
  CopyText(from.MachineName, to.MachineName);
  CopyText(from.TranslatorName, to.TranslatorName);
  to.EntityClassID = from.EntityClassID;
  CopyText(from.CustomProperty1, to.CustomProperty1);
  CopyText(from.CustomProperty2, to.CustomProperty2);
  CopyText(from.CustomProperty3, to.CustomProperty3);
  CopyText(from.CustomProperty4, to.CustomProperty4);
  CopyText(from.CustomProperty5, to.CustomProperty5);
}

void CopyRecord(const NOMSite& from, NOMSite& to) {
  to.ID = from.ID;
  to.GateID = from.GateID;
  to.ICMPTimeout = from.ICMPTimeout;
  to.ByteTimeout = from.ByteTimeout;
  to.PadByte = from.PadByte;
  to.NumPadByte = from.NumPadByte;
  to.TransmitDelay = from.TransmitDelay;
  to.ConnectAttempts = from.ConnectAttempts;
  to.DataServerID = from.DataServerID;
  to.ByteSize = from.ByteSize;
  to.TimesyncIntervalLGC = from.TimesyncIntervalLGC;
  to.TimesyncIntervalMKA = from.TimesyncIntervalMKA;
  to.TimesyncIntervalVYR = from.TimesyncIntervalVYR;
  to.StopBits = from.StopBits;
  CopyText(from.Name, to.Name);
  CopyText(from.Address, to.Address);
  CopyText(from.GateName, to.GateName);
  CopyText(from.GateAddress, to.GateAddress);
  CopyText(from.MachineName, to.MachineName);
  CopyText(from.Baudrate, to.Baudrate);
  CopyText(from.Parity, to.Parity);
  to.EntityClassID = from.EntityClassID;
  to.GateClassID = from.GateClassID;
  to.UseAcknaks = from.UseAcknaks;
  to.Enabled = from.Enabled;
  // The stamps are Variants, not ZRStrings, so they are copied by their own assignment instead of
  // CopyText.
  to.PortLastUpdate = from.PortLastUpdate;
  to.GateLastUpdate = from.GateLastUpdate;
}
