// The minimum and maximum modules: for each of sixteen numeric sources the smallest (largest)
// value seen since the last reset, published on the source's output with a pulse of its trigger
// counter. The twins differ only in their comparison, their register names and their texts.
#pragma once

#include <array>
#include <cstdint>

#include "xlvyr/emulation/module_base.h"

class Float64Type;

// Inputs: Source 1-16, Enable, Reset. Outputs: Minimum (Maximum) 1-16, Trigger 1-16.
class QEPP_ExtremeModule : public QEPP_ModuleBase {
 public:
  static constexpr uint32_t kSources = 16;
  static constexpr uint32_t kEnableInput = 16;
  static constexpr uint32_t kResetInput = 17;
  static constexpr uint32_t kOutputs = 32;

  // What tells the twins apart.
  struct Twin {
    uint32_t ClassId;
    bool Maximum;            // a new extreme is a larger value
    const char* OutputName;  // "Minimum": outputs 0-15 are " Minimum 1" ...
    const char* InvalidText;
    const char* OutputsMissingText;
    // A missing numbered output: OutputPrefix + "Minimum 3" + OutputSuffix.
    const char* OutputPrefix;
    const char* OutputSuffix;
  };

  explicit QEPP_ExtremeModule(const Twin& twin);

  bool ValidateConfiguration(const IRefPtr<TranslationTree>& tree) override;
  bool Initialise(uint32_t moduleHandle, const IRefPtr<TranslationTree>& tree) override;
  void Update() override;

  static const ModuleInputSpec& InputGroups();

 private:
  void Reset();

  const Twin& mTwin;
  uint32_t mLastReset = 0;
  ExceptionType* mNotAvailable = nullptr;
  std::array<Float64Type*, kSources> mExtremeValues{};
  std::array<double, kSources> mExtremes{};
};

class QEPP_MinModule final : public QEPP_ExtremeModule {
 public:
  static constexpr uint32_t kClassId = 511;
  QEPP_MinModule();
};

class QEPP_MaxModule final : public QEPP_ExtremeModule {
 public:
  static constexpr uint32_t kClassId = 512;
  QEPP_MaxModule();
};
