// Which module class is made for a module object of the tree, and where the modules write their
// events. The process-wide default holds the emulated module classes of the translator and
// writes events to the log buffer; tests build their own with modules of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "xlvyr/emulation/event_log_sink.h"

class QEPP_ModuleBase;

namespace XLVYR {

class ModuleFactory {
 public:
  // A new module in its cleared state, not yet owned (the caller takes the first reference).
  using Maker = std::function<QEPP_ModuleBase*()>;

  // events null: the log buffer.
  explicit ModuleFactory(EventLogSink* events = nullptr);
  ModuleFactory(const ModuleFactory&) = delete;
  ModuleFactory& operator=(const ModuleFactory&) = delete;

  // A later registration of a class id replaces the earlier one. Not to be called while modules
  // are being made.
  void Register(uint32_t classId, Maker maker);
  bool Knows(uint32_t classId) const { return mMakers.count(classId) != 0; }
  // Null for a class id without a maker.
  QEPP_ModuleBase* Make(uint32_t classId) const;
  EventLogSink& Events() const { return *mEvents; }

  // The translator's own: the module classes of AddStandardModuleClasses, events to the log
  // buffer. Created on first use, never destroyed.
  static ModuleFactory& Default();

 private:
  std::map<uint32_t, Maker> mMakers;
  EventLogSink* mEvents;
};

// Registers the translator's emulated module classes (minimum, maximum, averaging, periodic
// timer, feedback, data recorder, external pulse, boolean and numeric, diagnostics).
void AddStandardModuleClasses(ModuleFactory& factory);

}  // namespace XLVYR
