// The program translator: it prepares every statement of a program request, pass by pass, until
// each has what it needs from the device, then executes the statements in order and writes each
// result, or an error value in its place, into the reply's result bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "vyr/typescpp/duqtypes.h"
#include "xl/vyr_translator.h"

// An error code thrown by value by the typed-value classes and the translators.
enum Except_type : uint32_t {};

namespace XLVYR {

// A statement's error as the device side reports it: a code and a text.
class MappedVYRException {
 public:
  MappedVYRException(uint32_t code, const ZRString& text) : mCode(code), mText(text) {}
  uint32_t Code() const { return mCode; }
  const ZRString& Text() const { return mText; }

 private:
  uint32_t mCode;
  ZRString mText;
};

// An error that ends the whole call even when a statement raises it ("No tree"), unlike the
// other ZRXmsg of a statement, which answer for that statement alone.
class ProgramError : public ZRXmsg {
 public:
  using ZRXmsg::ZRXmsg;
};

// The decoded program of one request of the current call, in its own arena, in which every
// result of the program is built too.
struct ProgramCacheEntry {
  std::unique_ptr<RegisteredMemoryBlob> arena;
  Program* program = nullptr;
  std::vector<Statement*> statements;
  // Per statement: prepared in an earlier pass of this call and not to be offered again.
  std::vector<bool> prepared;
  // Per statement: the error its preparation raised, answered in its place (empty while none
  // failed).
  std::vector<DUQType*> failed;
};

class VYRProgramTranslator : public Translator {
 public:
  // How often one statement may be offered in one pass before it counts as stuck.
  static constexpr int kMaxPreparations = 1000;
  static constexpr size_t kResultBufferSize = 65536;

  VYRProgramTranslator();

  void BeginTransaction(XL::Transaction& main) override;
  void AddToSubTransaction(XL::Request* request, XL::Transaction& main,
                           IRefPtr<XL::Transaction>& sub) override;
  void AddProgramRequest(VYRRequest& request, XL::Transaction& main,
                         IRefPtr<XL::Transaction>& sub) override;
  void MakeProgramResponse(IRefPtr<XL::Response>& out, VYRRequest& request) override;

  // Adds the device requests one statement needs to sub; true when it needs nothing more.
  virtual bool PrepareStatement(uint32_t handle, uint32_t methodId, DUQType* argument,
                                XL::Transaction& main, IRefPtr<XL::Transaction>& sub) = 0;
  virtual DUQType* InvokeStatement(uint32_t handle, uint32_t methodId, DUQType* argument) = 0;
  // Lets the translator add requests before any statement is prepared; true when execution may
  // go on.
  virtual bool PrepareExecution(XL::Transaction&, IRefPtr<XL::Transaction>&) { return true; }

  // The statement's result, or an ExceptionType in its place (never null).
  DUQType* ExecuteStatement(uint32_t handle, uint32_t methodId, DUQType* argument);
  void ClearProgramCache() { mProgramCache.clear(); }
  ProgramCacheEntry* GetProgramEntry(VYRRequest& request);

  XL::ResponseStatus BlockingStatus() const { return mBlockingStatus; }
  // Set by the device side when an exchange failed: no more device work in this call.
  void SetBlockingStatus(XL::ResponseStatus status) { mBlockingStatus = status; }

 private:
  std::unordered_map<XL::Request*, std::unique_ptr<ProgramCacheEntry>> mProgramCache;
  // Prepares statement i of the entry; a statement-level error becomes its answer.
  bool PrepareOne(ProgramCacheEntry& entry, size_t i, XL::Transaction& main,
                  IRefPtr<XL::Transaction>& sub);

  XL::ResponseStatus mBlockingStatus = XL::ResponseOkay;
};

}  // namespace XLVYR
