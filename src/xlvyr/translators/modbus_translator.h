// The mapped translator of a device that speaks Modbus: it turns mapped statements into the
// requests of a Modbus transaction, keeps the meter's answers of the current request by request
// descriptor and turns them into the statements' values. The meter family's translator derives
// from it and fills in the clock synchronisation and the reset command through the hooks below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <unordered_map>
#include <unordered_set>

#include "tools/utils/refptr.h"
#include "xlvyr/modbus/modbus_descriptor.h"
#include "xlvyr/modbus/modbus_request.h"
#include "xlvyr/translators/mapped_translator.h"

namespace XLVYR {

class ModbusTransaction;

class ModbusTranslator : public MappedTranslator {
 public:
  // TimeSyncState.
  static constexpr int32_t kTimeSyncPrepare = 1;
  static constexpr int32_t kTimeSyncSent = 2;
  static constexpr int32_t kTimeSyncIdle = 3;
  static constexpr size_t kMaxCommandValues = 125;

  explicit ModbusTranslator(uint32_t deviceId);
  ~ModbusTranslator() override;

  void BeginTransaction(XL::Transaction& main) override;
  // The clock-synchronisation step first, then the mapped preparation.
  bool PrepareStatement(uint32_t handle, uint32_t methodId, DUQType* argument,
                        XL::Transaction& main, IRefPtr<XL::Transaction>& sub) override;
  // The mapped register values, labels, times and write results from the kept answers; the
  // rest goes to the mapped translator's generic answers.
  DUQType* InvokeOnDevice(uint32_t handle, uint32_t methodId, DUQType* argument) override;
  DUQType* InvokeUnansweredRead(uint32_t handle, uint32_t methodId, DUQType* argument) override;
  // In this order: the reset check's answer, the clock synchronisation's, the captures of the
  // masked-boolean read and of a command's upper registers, then storing (the first answer for
  // a descriptor stays).
  void ProcessDeviceResponse(XL::Request& request, XL::Response& response) override;
  bool HasPendingResponses() override { return !mResponses.empty(); }
  void LoadTree(IRefPtr<TranslationTree>& out, uint32_t deviceId) override;
  void LoadMap(IRefPtr<TranslationMap>& out, uint32_t deviceId) override;
  bool IsWriteRequest(XL::Request& request) override;
  bool IsSetupWriteRequest(XL::Request& request) override;
  bool IsWriteAcknowledged(XL::Response& response) override;
  uint32_t GetSetupCounterBase() override { return 0; }
  bool PrepareMappedStatement(const TranslationInfo& entry, const VYRObj& object, uint32_t methodId,
                              DUQType* argument, XL::Transaction& main,
                              IRefPtr<XL::Transaction>& sub) override;
  // "MODRTU".
  void GetTranslatorName(ZRString& out) override;

  // A new Modbus transaction under main with the device map's settings.
  virtual void CreateTransaction(IRefPtr<XL::Transaction>& out, XL::Transaction& main);

  // Hooks of the clock synchronisation: the generic translator has none.
  // Runs before a statement is prepared; true when it took the statement over (ready is then
  // the statement's preparation result).
  virtual bool PrepareTimeSync(XL::Transaction& main, IRefPtr<XL::Transaction>& sub, bool& ready);
  // Takes every answer after the reset check while TimeSyncState is not idle.
  virtual void TakeTimeSyncAnswer(ModbusRequest& request, ModbusResponse& response);
  virtual uint32_t GetTimeSyncSetting() { return 0; }
  virtual bool GetFormatOption() { return false; }

  // Hooks of the reset command (a "CW" entry of an array format).
  // Prepares the command's next step; true when the statement needs nothing more.
  virtual bool PrepareResetCommand(const TranslationInfo& entry, XL::Transaction& main,
                                   IRefPtr<XL::Transaction>& sub);
  // Offered every answer first; true when it was the reset check's.
  virtual bool TakeResetCheckAnswer(ModbusRequest& request, ModbusResponse& response);
  // The statement's answer after the command (null: none).
  virtual DUQType* ResetCommandResult(const TranslationInfo& entry, DUQType* argument);
  // A device password: 0 the current candidate; 1 the next one (-1 past the last); 2 back to
  // the first (answers 1). The generic translator has no passwords: -1.
  virtual int32_t PasswordCandidate(uint16_t selector);

  // The words of a command text: comma-separated decimal numbers, "PASS" standing for the
  // current device password; at most kMaxCommandValues, empty tokens skipped.
  // passwordPositions, when given, gets the indexes of the values that hold the password.
  size_t ParseCommandValues(const ZRString& text, uint16_t (&values)[kMaxCommandValues],
                            std::vector<uint16_t>* passwordPositions = nullptr);
  // The entry's format as the device reads it.
  int32_t EffectiveFormat(int32_t format);
  // The read request of an entry, and the key its answer is kept under.
  IRefPtr<ModbusRequest> MakeReadRequest(const TranslationInfo& entry);
  ModbusReadKey ReadKey(const TranslationInfo& entry);
  // The kept answer under key with link status 0, or null.
  ModbusResponse* FindAnswer(const ModbusRequestDescriptor& key) const;
  ModbusResponse* FindAnswer(const ModbusReadKey& key) const;
  // Keeps an answer under key unless one is kept there already.
  void KeepAnswer(const ModbusRequestDescriptor& key, ModbusResponse& response);

  // The ExceptionType of a Modbus exception code, in the argument's arena.
  static DUQType* MakeModbusException(DUQType* argument, uint16_t code);
  // (ExceptionType code, text) of a Modbus exception code.
  static void ExceptionText(uint16_t code, uint32_t& exceptionCode, const char*& text);
  // All ones for 1, 0 for 0; complemented for the inverted format.
  static uint32_t ConvertMaskedBooleanWriteValue(const TranslationInfo& entry, double value);
  static uint16_t ConvertMaskedBoolStringValue(double value, const TranslationInfo& entry);
  // The address of the register delta places after the one an address names, with its unit.
  static ZRString OffsetRegisterAddress(const ZRString& address, int32_t delta);

  static const ZRString& RtuTranslatorName();
  static const ZRString& TcpTranslatorName();

 protected:
  static ModbusTransaction& AsModbusTransaction(const IRefPtr<XL::Transaction>& sub);
  // Adds request to sub, creating sub when there is none.
  void AddToSub(const IRefPtr<ModbusRequest>& request, XL::Transaction& main,
                IRefPtr<XL::Transaction>& sub, bool fresh);

  int32_t mTimeSyncState = kTimeSyncIdle;

 private:
  // Adds the read request of an entry to sub (creating it when there is none).
  void AddRead(const TranslationInfo& entry, XL::Transaction& main, IRefPtr<XL::Transaction>& sub);
  bool PrepareWrite(const TranslationInfo& entry, const VYRObj& object, DUQType* argument,
                    XL::Transaction& main, IRefPtr<XL::Transaction>& sub);
  bool PrepareMaskedWrite(const TranslationInfo& entry, const VYRObj& object, DUQType* argument,
                          XL::Transaction& main, IRefPtr<XL::Transaction>& sub);
  bool PrepareCommandWrite(const TranslationInfo& entry, const VYRObj& object, DUQType* argument,
                           XL::Transaction& main, IRefPtr<XL::Transaction>& sub);
  DUQType* AnswerRead(const TranslationInfo& entry, uint32_t handle, DUQType* argument);
  DUQType* AnswerWrite(const TranslationInfo& entry, uint32_t handle, DUQType* argument);
  DUQType* AnswerReadTime(const TranslationInfo& entry, DUQType* argument);
  DUQType* AnswerLabel(const TranslationInfo& entry, uint32_t handle, DUQType* argument);
  DUQType* AnswerOf(const ModbusResponse& response, DUQType* argument);

  // The request's look-up tables below take their nodes from the translator itself, which serves
  // one request: no allocation per statement, nothing to free node by node.
  alignas(std::max_align_t) std::byte mArenaBytes[4096];
  std::pmr::monotonic_buffer_resource mArena{mArenaBytes, sizeof mArenaBytes};
  using Responses =
      std::pmr::unordered_map<ModbusRequestDescriptor, IRefPtr<ModbusResponse>,
                              ModbusRequestDescriptorHash, ModbusRequestDescriptorEqual>;
  Responses mResponses{&mArena};
  // The entries whose read was sent in this request, so that one that got no answer is told
  // apart from one that was never asked.
  std::pmr::unordered_set<uint32_t> mSentReads{&mArena};  // entry handles
  // The masked-boolean read or upper-register write whose answer is captured, and the command
  // register write whose answer is kept without its register bytes.
  IRefPtr<XL::Request> mCaptureRequest;
  IRefPtr<XL::Request> mCommandRequest;
  bool mCapturedSingleRegister = false;
  uint16_t mCapturedValue = 0;
  bool mMaskedReadPending = false;
  int32_t mCommandWriteState = 0;
  // The error code (low 16 bits) of a two-step write whose first step failed, by handle; the
  // write then answers that error and sends nothing more.
  std::pmr::unordered_map<uint32_t, uint16_t> mFailedSteps{&mArena};
  // The key of the write last prepared for a handle: its answer is found under what the request
  // was built with.
  std::pmr::unordered_map<uint32_t, ModbusRequestDescriptor> mWriteKeys{&mArena};
  uint16_t mCapturedError = 0;
  bool mCaptureFailed = false;
  bool mFormatOption = false;
  bool mFormatOptionKnown = false;
};

}  // namespace XLVYR
