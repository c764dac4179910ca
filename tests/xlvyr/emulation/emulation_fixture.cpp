/*
 * Gives the shared test fakes their behaviour: events are recorded as encoded bytes, and test
 * modules publish their pass count as output values. Initialise has to run before Update, because
 * it creates the values that Update then changes in place. The factory's constructor connects the
 * modules to the counter of destroyed modules and to the test's hook.
 */
#include "emulation_fixture.h"

#include "tools/format.h"
#include "vyr/typescpp/duqwriter.h"

namespace emulation_test {

void RecordingSink::Append(const ZRString& translatorName, uint32_t handle, uint32_t deviceId,
                           const IRefPtr<TranslationTree>&, DUQType* event, double time) {
  // The event is kept as bytes rather than as a pointer, so a record does not depend on how long
  // the caller's event lives.
  std::vector<uint8_t> buf(1024);
  DUQValueWriter writer(buf.data(), buf.size());
  event->write(writer);
  buf.resize(writer.BytesWritten());
  events.push_back({translatorName.Str(), handle, deviceId, buf, time});
}

bool TestModule::ValidateConfiguration(const IRefPtr<TranslationTree>& tree) {
  // A module without an input spec passes unchecked; a failed check throws instead of returning
  // false.
  if (mGroups != nullptr && !ValidateInputs(*mGroups, kMinimumClass, tree)) {
    ZRString text("Invalid module configuration for Minimum Module");
    text.Append(" handle ");
    text.Append(ULongToString(Handle()));
    text.Append(".");
    throw ZRXmsg(text);
  }
  return true;
}

bool TestModule::Initialise(uint32_t, const IRefPtr<TranslationTree>&) {
  MemoryBlob* arena = NewValueArena(1024);
  for (uint32_t out : Outputs()) {
    auto* value = DUQNew<Float64Type>(arena, 0.0);
    mValues.push_back(value);
    PutOutputEntry(out, value, true);
  }
  return true;
}

void TestModule::Update() {
  ++updates;
  inputsTrue = 0;
  for (uint32_t i = 0; i < Inputs().size(); ++i) inputsTrue += IsInputTrue(i) ? 1 : 0;
  for (Float64Type* value : mValues) value->setValue(static_cast<double>(updates.load()));
  // The hook runs last, so it sees this pass's inputsTrue and output values.
  if (mHook) mHook(*this);
}

const ModuleInputSpec& MinimumInputs() {
  static const ModuleInputSpec parts{{{16, 16, 1, kNumericVariableRegister},
                                      {1, 1, 1, kBooleanRegister},
                                      {1, 1, 1, kPulseRegister}},
                                     {0, 1, 2}};
  return parts;
}

TestFactory::TestFactory() {
  auto make = [this](const ModuleInputSpec* parts) {
    // The lambda captures the TestFactory and reads hook at each pass: a test may set it after the
    // modules exist, but the factory must outlive them.
    auto* module = new TestModule(parts, [this](TestModule& m) {
      if (hook) hook(m);
    });
    module->mDestroyed = &destroyed;
    return module;
  };
  factory.Register(kMinimumClass, [make] { return make(&MinimumInputs()); });
  factory.Register(kMaximumClass, [make] { return make(nullptr); });
  factory.Register(kFeedbackClass, [make] { return make(nullptr); });
}

}  // namespace emulation_test
