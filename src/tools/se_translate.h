// Hardware faults on the system's own threads. They cannot become exceptions here: a fault
// (SIGSEGV, SIGFPE, SIGILL, SIGBUS) is caught on the thread's alternate stack, reported as one
// line on the standard error stream with the structured-exception code and its name, and then
// given the action it had before (the default action: the process ends). With "ZRL_SE_DEBUG"
// asking for debugging, the line says so and the process stops (SIGSTOP) at the fault, so that
// a debugger can attach; when it is continued, the fault takes its course.
#pragma once

#include <cstddef>
#include <cstdint>

// Installs the handlers (once per process) and the calling thread's alternate stack, and marks
// the thread as one of ours. Faults on other threads pass straight to the previous action.
void InstallStructuredExceptionTranslation();

// The structured-exception code of a signal and its si_code (FPE_INTDIV -> 0xC0000094 ...).
uint32_t StructuredExceptionCode(int signal, int signalCode);

// True when the value of "ZRL_SE_DEBUG" (null when unset) begins with a non-zero decimal
// number, as atoi reads it.
bool StructuredExceptionDebugRequested(const char* value);

// Writes the report line into out (at most size bytes, NUL-terminated) without allocating;
// returns its length.
size_t FormatStructuredExceptionLine(char* out, size_t size, uint32_t code, uint32_t threadId,
                                     bool debugging);
