// The module's attach and detach run when the library is loaded and unloaded.
#include "xl/dll_main.h"

namespace {

__attribute__((constructor)) void ModuleAttach() {
  XL::DllMainBody(XL::DllReason::ProcessAttach);
}

__attribute__((destructor)) void ModuleDetach() {
  XL::DllMainBody(XL::DllReason::ProcessDetach);
}

}  // namespace
