// The external modules: a control value that clients set by writing the module's output register
// (method 22), which other modules may take as an input. The pulse module counts the writes, the
// boolean and numeric modules hold the value written. Each write is offered to the event log as
// "Wrote Control Action" at the module's own priority.
#pragma once

#include <cstdint>

#include "xlvyr/emulation/module_base.h"

class QEPP_ExternalModule : public QEPP_ModuleBase {
 public:
  static constexpr uint32_t kWriteValueMethod = 22;

  bool Initialise(uint32_t moduleHandle, const IRefPtr<TranslationTree>& tree) override;
  // Keeps the output fresh: there is no enable input.
  void Update() override;

  uint8_t EvPriority() const { return mEvPriority; }

 protected:
  // The output's value at start, in the module's arena.
  virtual DUQType* StartValue(MemoryBlob* arena, const IRefPtr<TranslationTree>& tree) = 0;
  // The value the output register holds in the tree, parsed into the arena; null when it has
  // none or is no register.
  DUQType* TreeValue(MemoryBlob* arena, const IRefPtr<TranslationTree>& tree) const;
  // Stores a written value in the output entry of handle and offers the event; the refusals
  // are the caller's.
  DUQType* StoreWrittenValue(uint32_t handle, DUQType& argument);

  uint8_t mEvPriority = 0;
};

// Output: Trigger, a counter raised by every write.
class QEPP_EPuModule final : public QEPP_ExternalModule {
 public:
  static constexpr uint32_t kClassId = 544;
  DUQType* InvokeMethod(uint32_t handle, uint32_t methodId, DUQType* argument) override;

 protected:
  DUQType* StartValue(MemoryBlob* arena, const IRefPtr<TranslationTree>& tree) override;
};

// Output: Switch, a BooleanType; other writes are refused with code 3.
class QEPP_EBvModule final : public QEPP_ExternalModule {
 public:
  static constexpr uint32_t kClassId = 545;
  DUQType* InvokeMethod(uint32_t handle, uint32_t methodId, DUQType* argument) override;

 protected:
  DUQType* StartValue(MemoryBlob* arena, const IRefPtr<TranslationTree>& tree) override;
};

// Output: Number, any numeric value; other writes are refused with code 3.
class QEPP_ENvModule final : public QEPP_ExternalModule {
 public:
  static constexpr uint32_t kClassId = 546;
  DUQType* InvokeMethod(uint32_t handle, uint32_t methodId, DUQType* argument) override;

 protected:
  DUQType* StartValue(MemoryBlob* arena, const IRefPtr<TranslationTree>& tree) override;
};
