/*
 * Reports hardware faults of marked threads on standard error, then hands the fault on to the
 * action that stood before. InstallStructuredExceptionTranslation must run on each thread to be
 * marked: the first call installs the handlers and fills gPrevious, and each call sees to that
 * thread's alternate stack and sets tOwnThread. OnFault reads this state later, in signal context,
 * so it formats into a stack buffer and uses write rather than a stream.
 */
#include "tools/se_translate.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>

#include "tools/zrxmsg.h"

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGFPE, SIGILL, SIGBUS};
constexpr size_t kAltStackSize = 64 * 1024;

// Indexed like kSignals; OnFault finds the earlier action here by the position that IndexOf
// returns.
struct sigaction gPrevious[sizeof kSignals / sizeof kSignals[0]];
std::atomic<bool> gDebugging{false};
// Initial-exec: the handler reads it on any thread and must not make the loader allocate.
__attribute__((tls_model("initial-exec"))) thread_local bool tOwnThread = false;

// Frees the thread's alternate stack when the thread ends.
struct AltStack {
  void* memory = nullptr;
  ~AltStack() {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    // The kernel must let go of the stack before its memory is freed, or a late signal would run
    // on freed memory.
    sigaltstack(&off, nullptr);
    ::operator delete(memory);
  }
};
thread_local AltStack tAltStack;

int IndexOf(int signal) {
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (kSignals[i] == signal) return static_cast<int>(i);
  }
  return -1;
}

// Stops one byte short of size, so that the caller can still add the NUL: with size 8 at most 7
// characters go in.
size_t Append(char* out, size_t size, size_t at, const char* text) {
  while (*text != '\0' && at + 1 < size) out[at++] = *text++;
  return at;
}

// Digits come out lowest first and are copied backwards: 305 is stored as 5, 0, 3. Hexadecimal is
// padded to eight digits, so 0x80 becomes 00000080.
size_t AppendNumber(char* out, size_t size, size_t at, uint32_t value, bool hex) {
  char digits[16];
  size_t n = 0;
  const uint32_t base = hex ? 16 : 10;
  // Runs at least once, so that zero gives a digit.
  do {
    digits[n++] = "0123456789ABCDEF"[value % base];
    value /= base;
  } while (value != 0);
  if (hex) {
    while (n < 8) digits[n++] = '0';
  }
  while (n > 0 && at + 1 < size) out[at++] = digits[--n];
  return at;
}

void OnFault(int signal, siginfo_t* info, void* context) {
  const int i = IndexOf(signal);
  if (tOwnThread) {
    const uint32_t code = StructuredExceptionCode(signal, info != nullptr ? info->si_code : 0);
    const bool debugging = gDebugging.load(std::memory_order_relaxed);
    char line[256];
    const size_t n = FormatStructuredExceptionLine(
        line, sizeof line, code, static_cast<uint32_t>(syscall(SYS_gettid)), debugging);
    ssize_t ignored = write(STDERR_FILENO, line, n);
    (void)ignored;
    if (debugging) kill(getpid(), SIGSTOP);
  }
  // Give the fault the action it had before we came, as it was installed.
  if (i < 0) return;
  // A copy, because SA_RESETHAND clears the saved entry below before the handler is called.
  const struct sigaction prev = gPrevious[i];
  const bool withInfo = (prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr;
  const bool plain = (prev.sa_flags & SA_SIGINFO) == 0 && prev.sa_handler != SIG_DFL &&
                     prev.sa_handler != SIG_IGN && prev.sa_handler != nullptr;
  if (withInfo || plain) {
    // The kernel would have blocked the handler's mask, and the signal itself unless
    // SA_NODEFER; with SA_RESETHAND the handler runs once, and then the default action holds.
    sigset_t mask = prev.sa_mask;
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &mask, &before);
    if ((prev.sa_flags & SA_NODEFER) != 0) {
      sigset_t self;
      sigemptyset(&self);
      sigaddset(&self, signal);
      pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
    }
    if ((prev.sa_flags & SA_RESETHAND) != 0) {
      // Only the saved entry changes; OnFault stays installed, and the next such fault finds
      // SIG_DFL here and takes the default path below.
      gPrevious[i].sa_handler = SIG_DFL;
      gPrevious[i].sa_flags = 0;
    }
    if (withInfo) {
      prev.sa_sigaction(signal, info, context);
    } else {
      prev.sa_handler(signal);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // The default action strikes only after this handler returns: the signal is blocked while it
  // runs, so a raised one stays pending until then.
  sigaction(signal, &dfl, nullptr);
  // A fault of the hardware repeats when the instruction runs again; a sent signal does not.
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

void InstallHandlers() {
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = &OnFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(kSignals[i], &sa, &gPrevious[i]);
  }
}

}  // namespace

// The same si_code number means different things under different signals, so the signal is chosen
// first. An unlisted code still gets an answer: SIGFPE with 0 gives 0xC0000090, SIGBUS with 0
// gives 0xC0000005.
uint32_t StructuredExceptionCode(int signal, int signalCode) {
  switch (signal) {
    case SIGFPE:
      switch (signalCode) {
        case FPE_INTDIV:
          return 0xC0000094;
        case FPE_INTOVF:
          return 0xC0000095;
        case FPE_FLTDIV:
          return 0xC000008E;
        case FPE_FLTOVF:
          return 0xC0000091;
        case FPE_FLTUND:
          return 0xC0000093;
        case FPE_FLTRES:
          return 0xC000008F;
        case FPE_FLTSUB:
          return 0xC000008C;
        default:
          return 0xC0000090;  // FPE_FLTINV and anything else
      }
    case SIGILL:
      return (signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG) ? 0xC0000096 : 0xC000001D;
    case SIGBUS:
      return signalCode == BUS_ADRALN ? 0x80000002 : 0xC0000005;
    case SIGSEGV:
    default:
      return 0xC0000005;
  }
}

bool StructuredExceptionDebugRequested(const char* value) {
  return value != nullptr && atoi(value) != 0;
}

size_t FormatStructuredExceptionLine(char* out, size_t size, uint32_t code, uint32_t threadId,
                                     bool debugging) {
  // Without room for a NUL, the last store would fall outside the buffer.
  if (size == 0) return 0;
  size_t at = Append(out, size, 0, "Structured exception ");
  at = Append(out, size, at, StructuredExceptionName(code));
  at = Append(out, size, at, " (0x");
  at = AppendNumber(out, size, at, code, true);
  at = Append(out, size, at, ") on thread ");
  at = AppendNumber(out, size, at, threadId, false);
  if (debugging) {
    at = Append(out, size, at, "; process ");
    at = AppendNumber(out, size, at, static_cast<uint32_t>(getpid()), false);
    at = Append(out, size, at, " stopped for debugging");
  }
  at = Append(out, size, at, "\n");
  out[at] = '\0';
  return at;
}

// May be called again on a thread: it then keeps its stack and re-reads the debugging choice,
// which holds for the whole process.
void InstallStructuredExceptionTranslation() {
  static std::once_flag once;
  std::call_once(once, InstallHandlers);
  // Read at every thread's start, as the choice of translator was.
  gDebugging = StructuredExceptionDebugRequested(getenv("ZRL_SE_DEBUG"));
  if (tAltStack.memory == nullptr) {
    // Without this memory the thread is still marked, and its faults are handled on the normal
    // stack.
    void* memory = ::operator new(kAltStackSize, std::nothrow);
    if (memory != nullptr) {
      stack_t st{};
      st.ss_sp = memory;
      st.ss_size = kAltStackSize;
      if (sigaltstack(&st, nullptr) == 0) {
        tAltStack.memory = memory;
      } else {
        ::operator delete(memory);
      }
    }
  }
  tOwnThread = true;
}
