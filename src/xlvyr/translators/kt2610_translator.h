// The translator of the KT2610 meter family, built for every request named "KT2610_LE" or
// "MODTCP". Over the Modbus translator it sets the meter's clock on its schedule (a nine-register
// write to holding register 5250), runs the reset commands with their device passwords, answers
// "Lead" or "Lag" for the power-factor registers and turns an infinite answer into an error.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "xlvyr/translators/device_sync.h"
#include "xlvyr/translators/modbus_translator.h"
#include "xlvyr/translators/password_candidates.h"
#include "xlvyr/translators/reset_control.h"

namespace XLVYR {

class KT2610Translator : public ModbusTranslator {
 public:
  // The enabled bit with an interval of 3600 s: what a CustomProperty1 of "Yes" sets.
  static constexpr uint32_t kTimeSyncEnabledHourly = 0x01000E10;
  static constexpr uint32_t kTimeSyncHourly = 3600;

  explicit KT2610Translator(uint32_t deviceId);
  ~KT2610Translator() override;
  // The family's maker: a translator of the device, whichever of the family's names is asked.
  static IRefPtr<XL::Engine> Make(int32_t deviceId, const ZRString& name);

  void BeginTransaction(XL::Transaction& main) override;

  // "KT2610_LE", also for a "MODTCP" request: it names the device's log directories.
  static const ZRString& TranslatorName();
  void GetTranslatorName(ZRString& out) override;

  // "Lead" or "Lag" for a read of a power-factor register the meter answered; an infinite
  // number of any statement becomes ExceptionType 5.
  DUQType* InvokeOnDevice(uint32_t handle, uint32_t methodId, DUQType* argument) override;
  static bool IsPowerFactorHandle(uint32_t handle);
  // The text of a power-factor register's raw value: "Lead", "Lag" or empty.
  static const char* PowerFactorText(double x);

  // The clock synchronisation: the device's CustomProperty1 ("No": none; "Yes": hourly,
  // whatever the map says; anything else: hourly unless the map says otherwise).
  uint32_t GetTimeSyncSetting() override;
  // The setting of a CustomProperty1 (null: a device the configuration does not know).
  static uint32_t TimeSyncSettingOf(const ZRString* customProperty1);
  bool PrepareTimeSync(XL::Transaction& main, IRefPtr<XL::Transaction>& sub, bool& ready) override;
  void TakeTimeSyncAnswer(ModbusRequest& request, ModbusResponse& response) override;
  // Adds the clock write (the current UTC time) to sub; true.
  virtual bool PerformTimesync(XL::Transaction& main, IRefPtr<XL::Transaction>& sub);
  virtual bool IsTimeSyncAnswerOk(ModbusRequest& request, ModbusResponse& response);
  virtual bool IsNearFiveMinuteBoundary();
  // Asked before every statement; the interval, the clock and the boundary are read at the
  // first ask of a request and serve the rest of it.
  virtual bool IsTimeSyncDue(bool claim);
  virtual void LogTimeSync();
  int64_t GetTimeSyncInterval();
  void ScheduleTimeSync(int64_t delay);
  int32_t TimeSyncState() const { return mTimeSyncState; }

  // The reset command.
  bool PrepareResetCommand(const TranslationInfo& entry, XL::Transaction& main,
                           IRefPtr<XL::Transaction>& sub) override;
  bool TakeResetCheckAnswer(ModbusRequest& request, ModbusResponse& response) override;
  DUQType* ResetCommandResult(const TranslationInfo& entry, DUQType* argument) override;
  int32_t PasswordCandidate(uint16_t selector) override;
  const ResetControl& Reset() const { return mReset; }

 private:
  struct DueCheck {
    int64_t interval;
    double now;
    bool nearBoundary;
  };
  DeviceSyncRecord* mSync;
  std::optional<uint32_t> mTimeSyncSetting;
  std::optional<DueCheck> mDueCheck;  // this request's
  ResetControl mReset;
  std::string mPasswordProblem;  // why the configured passwords were refused
  PasswordCandidates mPasswords;
  IRefPtr<ModbusRequest> mCheckRead;
  // The (check register, check value) pairs of the resets this request confirmed.
  std::set<std::pair<double, double>> mConfirmed;
};

}  // namespace XLVYR
