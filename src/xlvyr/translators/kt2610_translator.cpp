/*
 * Adds three things to the general Modbus translator: power factor reads answered as text,
 * periodic writes of the meter's clock, and reset commands confirmed by reading a check register.
 * PrepareTimeSync and PrepareResetCommand are step functions: a call queues at most one request
 * and records its progress in a state field, and the Take... methods process the replies before
 * the next step. The last clock write lives in a record shared by the device's translators, while
 * the due check is fixed per transaction. A confirmed reset is noted in mConfirmed, from which
 * ResetCommandResult later answers the statement.
 */
#include "xlvyr/translators/kt2610_translator.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "nom/nom.h"
#include "platform/timezone.h"
#include "tools/clock.h"
#include "tools/format.h"
#include "tools/zrxmsg.h"
#include "vyr/typescpp/duqtypes.h"
#include "xl/engine_factory.h"
#include "xlvyr/modbus/kt2610_formatter.h"
#include "xlvyr/modbus/modbus_transaction.h"
#include "xlvyr/translators/time_sync.h"

namespace XLVYR {

namespace {

// Must stay in ascending order for the binary search in IsPowerFactorHandle; a handle put in the
// wrong place fails the static_assert below.
constexpr uint32_t kPowerFactorHandles[] = {
    0x0001000C, 0x0A900302, 0x0A900402, 0x0A900502, 0x0A900702, 0x0A900802, 0x0A900902,
    0x0A900A02, 0x0A900B02, 0x0AA00302, 0x0AA00402, 0x0AA00502, 0x0AA00702, 0x0AA00802,
    0x0AA00902, 0x0AA00A02, 0x0AA00B02, 0x0B200002, 0x0B200102, 0x0B200202, 0x0B200302,
    0x0B200402, 0x0B200502, 0x0B200602, 0x0B200702};
static_assert(std::is_sorted(std::begin(kPowerFactorHandles), std::end(kPowerFactorHandles)));

// The meter's clock registers: holding register 5250 onward, written whole.
const char* const kClockAddress = "405250";
constexpr uint16_t kClockCommand = 1003;

const char* const kResetFailureText =
    "Failure to execute reset or invalid password used in reset.  Please check the device "
    "instructions.";

// The check register's address with the unit of the command's address.
ZRString CheckAddress(const ZRString& commandAddress, double checkRegister) {
  // Keeps the prefix up to and including the colon: "3:405250" with check register 41000 gives
  // "3:41000", and "405250" without a unit gives "41000".
  const std::string_view text = commandAddress.View();
  const size_t colon = text.find(':');
  const ZRString unit(colon == std::string_view::npos ? std::string_view()
                                                      : text.substr(0, colon + 1));
  return unit + LongToString(static_cast<int32_t>(std::trunc(checkRegister)));
}

}  // namespace

// mSync can be null, in which case no clock write ever falls due. The address of mPasswordProblem
// is used while mPasswords is initialised, so it has to be declared ahead of mPasswords in the
// class.
KT2610Translator::KT2610Translator(uint32_t deviceId)
    : ModbusTranslator(deviceId),
      mSync(GetDeviceSyncRecord(deviceId)),
      mPasswords(PasswordCandidates::Configured(&mPasswordProblem)) {}

KT2610Translator::~KT2610Translator() = default;

IRefPtr<XL::Engine> KT2610Translator::Make(int32_t deviceId, const ZRString&) {
  return IRefPtr<XL::Engine>(new KT2610Translator(static_cast<uint32_t>(deviceId)));
}

void KT2610Translator::BeginTransaction(XL::Transaction& main) {
  // Drops the previous verdict so that this transaction judges the clock against its own time.
  mDueCheck.reset();
  ModbusTranslator::BeginTransaction(main);
}

const ZRString& KT2610Translator::TranslatorName() {
  static const ZRString* name = new ZRString("KT2610_LE");
  return *name;
}

void KT2610Translator::GetTranslatorName(ZRString& out) {
  out = TranslatorName();
}

bool KT2610Translator::IsPowerFactorHandle(uint32_t handle) {
  // Asked for every read.
  return std::binary_search(std::begin(kPowerFactorHandles), std::end(kPowerFactorHandles), handle);
}

// The distance from zero tells the two apart: above 1 and up to 2 is "Lead", below 1 is "Lag",
// whatever the sign. So 1.2 gives "Lead" and -0.95 gives "Lag", while exactly 1 or -1, anything
// beyond 2 and NaN give an empty text.
const char* KT2610Translator::PowerFactorText(double x) {
  if ((x > 1.0 && x <= 2.0) || (x >= -2.0 && x < -1.0)) return "Lead";
  if ((x >= 0.0 && x < 1.0) || (x > -1.0 && x < 0.0)) return "Lag";
  return "";
}

DUQType* KT2610Translator::InvokeOnDevice(uint32_t handle, uint32_t methodId, DUQType* argument) {
  if (methodId == 21 && IsPowerFactorHandle(handle)) {
    if (const TranslationInfo* entry = FindEntry(handle)) {
      if (!argument->isKind(DUQKind::VoidType)) throw static_cast<Except_type>(3);
      // The answer is looked up by this descriptor, so its fields must equal those the read was
      // sent with.
      const ModbusRequestDescriptor key = ModbusRequestDescriptor::Read(
          entry->ModbusAddress, entry->Format, entry->Mask, entry->NumberOfRegisters,
          entry->CheckNotAvailable, entry->NotAvailableValue);
      // A missing answer or one with an error is left to the base class below, which turns an
      // error into an exception value.
      if (ModbusResponse* answer = FindAnswer(key); answer && answer->Error() == 0)
        return DUQMakeChar08Array(argument->blob(), PowerFactorText(answer->GetValue()), true);
    }
  }
  DUQType* result = ModbusTranslator::InvokeOnDevice(handle, methodId, argument);
  // An infinite number is replaced by an exception value, so a statement never receives infinity
  // as a reading from this method.
  if (result && DUQIsA<NumericType>(result) &&
      std::isinf(static_cast<NumericType*>(result)->asFloat64())) {
    MemoryBlob* blob = argument->blob();
    return new (blob) ExceptionType(blob, 5, *argument);
  }
  return result;
}

// A device without the property and one with some other text get the same hourly setting, which is
// distinct from the one for "Yes"; "No" gives 0.
uint32_t KT2610Translator::TimeSyncSettingOf(const ZRString* customProperty1) {
  if (!customProperty1) return kTimeSyncHourly;
  if (customProperty1->CompareTo("No", true) == 0) return 0;
  if (customProperty1->CompareTo("Yes", true) == 0) return kTimeSyncEnabledHourly;
  return kTimeSyncHourly;
}

uint32_t KT2610Translator::GetTimeSyncSetting() {
  // Asked before every statement: the device's row is read once per request.
  if (!mTimeSyncSetting) {
    NOMDevice device;
    bool known = false;
    try {
      known = NetworkObjectModel::Instance().GetDevice(static_cast<int32_t>(GetDeviceId()), device);
    } catch (...) {
      // A configuration that cannot be read knows no device: the hourly default, and the
      // request goes on.
    }
    mTimeSyncSetting = TimeSyncSettingOf(known ? &device.CustomProperty1 : nullptr);
  }
  return *mTimeSyncSetting;
}

bool KT2610Translator::IsNearFiveMinuteBoundary() {
  // The qualifier is required: the member of the same name hides the free function here.
  return XLVYR::IsNearFiveMinuteBoundary(NowUnixSeconds());
}

int64_t KT2610Translator::GetTimeSyncInterval() {
  const IRefPtr<TranslationMap>& map = CurrentMap();
  return XLVYR::GetTimeSyncInterval(GetTimeSyncSetting(), map ? map->TimeSyncInterval : 1);
}

// Interval, time and boundary test are fixed at the first call, so that asking without a claim and
// claiming a moment later are judged by the same clock. LastClockWrite is not part of this
// snapshot, so a claim made meanwhile by another request still counts.
bool KT2610Translator::IsTimeSyncDue(bool claim) {
  if (!mSync) return false;
  if (!mDueCheck) {
    const int64_t interval = GetTimeSyncInterval();
    const double now = NowUnixSeconds();
    mDueCheck = DueCheck{interval, now, IsNearFiveMinuteBoundary()};
  }
  return XLVYR::IsTimeSyncDue(mSync->LastClockWrite, mDueCheck->interval, mDueCheck->now, claim,
                              mDueCheck->nearBoundary);
}

void KT2610Translator::ScheduleTimeSync(int64_t delay) {
  if (mSync)
    XLVYR::ScheduleTimeSync(mSync->LastClockWrite, GetTimeSyncInterval(), delay, NowUnixSeconds());
}

void KT2610Translator::LogTimeSync() {
  XLVYR::LogTimeSync(static_cast<int32_t>(GetDeviceId()));
}

// Returns true, with ready set to false, when the clock write needs the turn and the statement
// must wait; false lets the statement proceed. While a clock write is in state kTimeSyncSent it
// also returns false, so no second one is queued.
bool KT2610Translator::PrepareTimeSync(XL::Transaction& main, IRefPtr<XL::Transaction>& sub,
                                       bool& ready) {
  if (mTimeSyncState == kTimeSyncIdle) {
    // A due write goes in a sub-transaction of its own; it is claimed only when it is sent.
    const bool busy = sub && sub->RequestCount() > 0;
    // If the sub-transaction already holds requests, this asks without claiming, and a due write
    // merely closes that sub-transaction. A later call with an empty one makes the claim and moves
    // on to kTimeSyncPrepare.
    if (!IsTimeSyncDue(!busy)) return false;
    if (busy) {
      sub->SetComplete(true);
      ready = false;
      return true;
    }
    mTimeSyncState = kTimeSyncPrepare;
  }
  if (mTimeSyncState != kTimeSyncPrepare) return false;
  if (!sub) CreateTransaction(sub, main);
  try {
    if (PerformTimesync(main, sub)) {
      mTimeSyncState = kTimeSyncSent;
      LogTimeSync();
    }
  } catch (const ZRXmsg& e) {
    // A clock write the device cannot take is not sent and never costs the statement it rides
    // on; it was claimed like a sent one, so the next attempt (and report) is an interval away.
    mTimeSyncState = kTimeSyncIdle;
    XLVYR::LogTimeSyncNotSent(static_cast<int32_t>(GetDeviceId()), e.Message());
    return false;
  }
  ready = false;
  return true;
}

bool KT2610Translator::PerformTimesync(XL::Transaction& main, IRefPtr<XL::Transaction>& sub) {
  const auto now = static_cast<int64_t>(std::floor(NowUnixSeconds()));
  // Integer division rounds toward zero, so times before 1970 need one day less: -1 gives day -1
  // and a rest of 86399, which is 23:59:59 of the day before.
  const int64_t days = now / 86400 - (now % 86400 < 0 ? 1 : 0);
  const int64_t rest = now - days * 86400;
  int64_t year = 0, month = 0, day = 0;
  Platform::CivilFromDays(days, year, month, day);
  // For 90061 seconds, days is 1 and rest is 3661, so the words carry 1970, 1, 2 for the date and
  // 1, 1, 1 for the time. The time is UTC; no zone offset is added.
  const uint16_t words[9] = {kClockCommand,
                             0xFFFF,
                             static_cast<uint16_t>(year),
                             static_cast<uint16_t>(month),
                             static_cast<uint16_t>(day),
                             static_cast<uint16_t>(rest / 3600),
                             static_cast<uint16_t>(rest / 60 % 60),
                             static_cast<uint16_t>(rest % 60),
                             0};
  AddToSub(ModbusRequest::RawWrite(ZRString(kClockAddress), MBF_U16_21_ARRAY, words, 9, false),
           main, sub, false);
  return true;
}

bool KT2610Translator::IsTimeSyncAnswerOk(ModbusRequest&, ModbusResponse& response) {
  // Both tests are needed, because a good link status can come with an error in the response.
  return response.Status() == XL::ResponseOkay && response.Error() == 0;
}

void KT2610Translator::TakeTimeSyncAnswer(ModbusRequest& request, ModbusResponse& response) {
  if (!IsTimeSyncAnswerOk(request, response)) {
    // The state returns to idle even on failure, as otherwise no further clock write could be
    // prepared; the retry delay holds back the next attempt.
    mTimeSyncState = kTimeSyncIdle;
    ScheduleTimeSync(TimeSyncRetryDelay(GetTimeSyncInterval()));
    return;
  }
  if (mTimeSyncState == kTimeSyncSent) {
    mTimeSyncState = kTimeSyncIdle;
    // Stores the time at which the answer was taken, so the next interval counts from the
    // confirmed write and not from the claim.
    if (mSync) mSync->LastClockWrite.store(static_cast<int64_t>(std::floor(NowUnixSeconds())));
  }
}

// PrepareResetCommand passes 2 after a confirmed reset and 1 after a password that failed; the
// latter can return kEndMarker when no candidate is left.
int32_t KT2610Translator::PasswordCandidate(uint16_t selector) {
  return mPasswords.Select(selector);
}

// Returns true when the command is finished, whether it succeeded or not, and false while more has
// to be sent. The normal path is kIdle, kWritten, kCheckSent, then kConfirmed or kCandidateFailed,
// both of which lead back to kIdle.
bool KT2610Translator::PrepareResetCommand(const TranslationInfo& entry, XL::Transaction& main,
                                           IRefPtr<XL::Transaction>& sub) {
  switch (mReset.State) {
    case ResetControl::kIdle: {
      mReset.Tries = 0;
      // A command text containing "PASS" needs a password, so without one nothing is sent. The
      // command counts as finished but never enters mConfirmed, so its statement gets the failure
      // text.
      if (entry.WriteValueText.View().find("PASS") != std::string_view::npos &&
          mPasswords.Empty()) {
        Trace(ZRString("Reset refused: no device password is configured (") +
              (mPasswordProblem.empty() ? ZRString("[KT2610] ResetPasswords is not set")
                                        : ZRString(mPasswordProblem.c_str())) +
              ").");
        return true;
      }
      uint16_t values[kMaxCommandValues];
      std::vector<uint16_t> passwordPositions;
      const size_t n = ParseCommandValues(entry.WriteValueText, values, &passwordPositions);
      // Saved now because the later steps and the confirmation take the check register and value
      // from mReset.
      mReset.CheckValue = entry.CheckRegValue;
      mReset.CheckRegister = entry.CheckRegister;
      IRefPtr<ModbusRequest> command = ModbusRequest::RawWrite(
          entry.ModbusAddress, entry.Format, values, static_cast<uint16_t>(n), entry.ConfigWrite);
      // Marks which words hold the password, so that a frame trace does not show them.
      command->SetSecretWords(std::move(passwordPositions));
      AddToSub(command, main, sub, true);
      mReset.State = ResetControl::kWritten;
      // Closes the sub-transaction so that the check read travels in a later one and cannot be
      // answered before the write.
      sub->SetComplete(true);
      return false;
    }
    case ResetControl::kWritten:
      // The request is kept in mCheckRead because its answer is recognised by the object itself,
      // not by its address.
      mCheckRead = ModbusRequest::Read(CheckAddress(entry.ModbusAddress, mReset.CheckRegister),
                                       MBF_U16_21, 1, 0xFFFFFFFF, false, 0);
      AddToSub(mCheckRead, main, sub, true);
      mReset.State = ResetControl::kCheckSent;
      sub->SetComplete(true);
      return false;
    case ResetControl::kCheckSent:
      return true;  // the check read got no usable answer: the command failed
    case ResetControl::kConfirmed:
      mReset.State = ResetControl::kIdle;
      PasswordCandidate(2);
      return true;
    case ResetControl::kCandidateFailed:
      mReset.State = ResetControl::kIdle;
      // With the end marker the command ends unconfirmed. Any other candidate leaves the state at
      // kIdle, and returning false makes the next call build and write the command afresh.
      if (static_cast<uint16_t>(PasswordCandidate(1)) == PasswordCandidates::kEndMarker) {
        Trace(ZRString("Reset failed."));
        return true;
      }
      return false;  // written again with the next password
    default:
      return true;
  }
}

// Returns true when the answer belonged to the check read, even an unusable one, and false for
// answers that others must handle.
bool KT2610Translator::TakeResetCheckAnswer(ModbusRequest& request, ModbusResponse& response) {
  if (mReset.State != ResetControl::kCheckSent || &request != mCheckRead.Get()) return false;
  // A bad answer stops before TakeCheckValue, so the state stays kCheckSent and the next
  // PrepareResetCommand call ends the command.
  if (response.Status() == XL::ResponseOkay && response.Error() == 0 &&
      mReset.TakeCheckValue(static_cast<int64_t>(std::trunc(response.GetValue())))) {
    mConfirmed.emplace(mReset.CheckRegister, mReset.CheckValue);
  }
  return true;
}

DUQType* KT2610Translator::ResetCommandResult(const TranslationInfo& entry, DUQType* argument) {
  MemoryBlob* blob = argument->blob();
  // Confirmation is looked up by check register and expected value, so two commands that share
  // both also share the result.
  if (mConfirmed.count({entry.CheckRegister, entry.CheckRegValue}))
    return new (blob) BooleanType(blob, 1);
  return new (blob) ExceptionType(blob, 3, *argument, kResetFailureText);
}

}  // namespace XLVYR
