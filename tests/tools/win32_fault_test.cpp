/*
 * Checks how hardware faults become named structured exceptions. A signal and its code map to a
 * 32-bit exception code, which goes into a report line on stderr. If ZRL_SE_DEBUG asks for it, the
 * process then stops for a debugger before the fault takes its course. Starting a module thread
 * installs the handlers, and a fault on a host thread must still reach the handler the host had
 * before. Tests that really fault run in child processes, so the test program survives them.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <setjmp.h>

#include <chrono>
#include <string>
#include <thread>

#include "tools/se_translate.h"
#include "tools/win32_thread.h"

namespace {

TEST(StructuredExceptionCodes, SignalsMapOntoTheNameTable) {
  // Both SIGSEGV codes give the access violation 0xC0000005. SIGBUS is split: a misaligned address
  // gives 0x80000002, and a nonexistent one counts as an access violation.
  struct Case {
    int signal;
    int code;
    uint32_t expected;
  };
  const Case cases[] = {
      {SIGFPE, FPE_INTDIV, 0xC0000094},   {SIGFPE, FPE_INTOVF, 0xC0000095},
      {SIGFPE, FPE_FLTDIV, 0xC000008E},   {SIGFPE, FPE_FLTOVF, 0xC0000091},
      {SIGFPE, FPE_FLTUND, 0xC0000093},   {SIGFPE, FPE_FLTRES, 0xC000008F},
      {SIGFPE, FPE_FLTINV, 0xC0000090},   {SIGFPE, FPE_FLTSUB, 0xC000008C},
      {SIGSEGV, SEGV_MAPERR, 0xC0000005}, {SIGSEGV, SEGV_ACCERR, 0xC0000005},
      {SIGBUS, BUS_ADRALN, 0x80000002},   {SIGBUS, BUS_ADRERR, 0xC0000005},
      {SIGILL, ILL_PRVOPC, 0xC0000096},   {SIGILL, ILL_ILLOPC, 0xC000001D},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StructuredExceptionCode(c.signal, c.code), c.expected) << c.signal << "/" << c.code;
  }
}

TEST(StructuredExceptionCodes, DebugRequestReadsTheLeadingNumber) {
  // The text is read as a leading number, and a nonzero result means yes. "7x" reads as 7 and a
  // leading blank is skipped, while "yes" has no digits and counts as 0. A null pointer stands for
  // an unset variable.
  struct Case {
    const char* value;
    bool debug;
  };
  const Case cases[] = {{nullptr, false}, {"0", false}, {"", false},  {"yes", false},
                        {"1", true},      {"7x", true}, {" 2", true}, {"-1", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(StructuredExceptionDebugRequested(c.value), c.debug)
        << (c.value != nullptr ? c.value : "(unset)");
  }
}

TEST(StructuredExceptionCodes, ReportLineNamesTheCodeAndFitsItsBuffer) {
  char line[128];
  size_t n = FormatStructuredExceptionLine(line, sizeof line, 0xC0000094, 4242, false);
  EXPECT_EQ(std::string(line, n),
            "Structured exception EXCEPTION_INT_DIVIDE_BY_ZERO (0xC0000094) on thread 4242\n");
  n = FormatStructuredExceptionLine(line, sizeof line, 0xC00000FD, 1, true);
  EXPECT_NE(std::string(line, n).find("Unknown Structured Exception (0xC00000FD)"),
            std::string::npos);
  EXPECT_NE(std::string(line, n).find("stopped for debugging"), std::string::npos);
  // The returned length is what was written, without the terminator, not what the full line would
  // need. Eight bytes hold 7 characters and the final zero.
  char tiny[8];
  n = FormatStructuredExceptionLine(tiny, sizeof tiny, 0xC0000005, 1, false);
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(tiny[7], '\0');
}

class DividesByZero : public Win32::Thread {
 protected:
  uint32_t Run() override {
#if defined(__x86_64__)
    // A real integer division by zero, out of the compiler's sight.
    int32_t quotient = 0;
    // cltd extends eax into edx, so idivl divides 1 by the zero in ecx and the processor traps. A
    // division by zero written in C++ would be undefined, and the compiler could remove it.
    asm volatile(
        "xorl %%ecx, %%ecx\n\t"
        "movl $1, %%eax\n\t"
        "cltd\n\t"
        "idivl %%ecx"
        : "=a"(quotient)
        :
        : "ecx", "edx");
    return static_cast<uint32_t>(quotient);
#else
    // Other processors, ARM among them, may return a result from such a division without trapping,
    // so the signal is raised directly.
    raise(SIGFPE);
    return 0;
#endif
  }
};

TEST(StructuredExceptionDeathTest, DivisionByZeroOnAnOwnThreadIsReportedByName) {
  // This style starts the test program afresh for the child instead of continuing after a bare
  // fork, which matters because the statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        unsetenv("ZRL_SE_DEBUG");
        IRefPtr<DividesByZero> t(new DividesByZero());
        t->Start();
        t->Wait(Win32::kInfinite);
      },
      "EXCEPTION_INT_DIVIDE_BY_ZERO \\(0xC0000094\\) on thread");
}

// Polls waitpid until the child changes state, for at most ten seconds.
bool WaitForChild(pid_t pid, int& status, int options) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    // With WNOHANG a result of 0 means nothing has changed yet, so the loop sleeps and asks again.
    // A blocking wait could hang the run if the child never changed state.
    const pid_t r = waitpid(pid, &status, options | WNOHANG);
    if (r == pid) return true;
    if (r < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(StructuredExceptionDebug, StopsTheProcessAtTheFaultWhenAsked) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The report goes to stderr, so the child's stderr is led into the pipe for the parent to
    // read.
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    setenv("ZRL_SE_DEBUG", "1", 1);
    IRefPtr<DividesByZero> t(new DividesByZero());
    t->Start();
    t->Wait(Win32::kInfinite);
    _exit(0);  // not reached: the fault ends the process
  }
  close(fds[1]);
  int status = 0;
  ASSERT_TRUE(WaitForChild(pid, status, WUNTRACED)) << "child did not stop";
  EXPECT_TRUE(WIFSTOPPED(status));
  char buffer[256] = {};
  // The child is already stopped, so the report must have been written before the stop, and one
  // read can fetch it.
  const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
  const std::string line(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_NE(line.find("EXCEPTION_INT_DIVIDE_BY_ZERO"), std::string::npos) << line;
  EXPECT_NE(line.find("stopped for debugging"), std::string::npos) << line;
  // The stopped child can't end until it is continued. The wait that follows leaves out WUNTRACED,
  // so it reports only the end of the child.
  kill(pid, SIGCONT);
  ASSERT_TRUE(WaitForChild(pid, status, 0)) << "child did not end after being continued";
  // The fault then takes its course: the default action, or the sanitizer's report.
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
  close(fds[0]);
}

// Does no work: starting it is what makes the module install its signal handlers.
class Idle : public Win32::Thread {
 protected:
  uint32_t Run() override { return 0; }
};

// A signal handler gets no argument of the test's own, so it leaves its findings in globals. The
// mask value -1 means that the handler hasn't run.
sigjmp_buf gHostJump;
volatile void* gHostFaultAddress = nullptr;
volatile int gHostMaskHeldUsr1 = -1;

void HostFaultHandler(int, siginfo_t* info, void*) {
  gHostFaultAddress = info->si_addr;
  sigset_t now;
  // With a null set this only reads the current mask and changes nothing.
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  gHostMaskHeldUsr1 = sigismember(&now, SIGUSR1);
  // Returning would run the faulting store again, so the handler jumps out. The jump also restores
  // the signal mask that sigsetjmp saved.
  siglongjmp(gHostJump, 1);
}

// A fault on a host thread reaches the handler that the host installed before the module came,
// in its own form: its siginfo with the fault's address, and its mask.
TEST(StructuredExceptionChain, HostHandlerGetsItsFaultAsInstalled) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct sigaction host {};
    host.sa_sigaction = &HostFaultHandler;
    host.sa_flags = SA_SIGINFO;
    sigemptyset(&host.sa_mask);
    // SIGUSR1 plays no other part here. It is a marker that shows whether the host's mask was in
    // force while its handler ran.
    sigaddset(&host.sa_mask, SIGUSR1);
    sigaction(SIGSEGV, &host, nullptr);
    {
      IRefPtr<Idle> t(new Idle());  // the module's first thread installs its handlers
      t->Start();
      t->Wait(Win32::kInfinite);
    }
    volatile uintptr_t raw = 0x40;  // out of the compiler's sight
    volatile int* const address = reinterpret_cast<volatile int*>(raw);
    if (sigsetjmp(gHostJump, 1) == 0) {
      *address = 1;
      _exit(3);  // not reached
    }
    // Distinct exit codes tell the parent which check failed: 3 for no fault, 4 for a wrong
    // address, 5 for a missing mask. gtest assertions in the forked child would not reach the
    // parent.
    if (gHostFaultAddress != address) _exit(4);
    if (gHostMaskHeldUsr1 != 1) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_TRUE(WaitForChild(pid, status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
