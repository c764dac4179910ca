// Running part of a test in a child process: the module, once loaded, stays loaded and attached
// for the process (it is linked -z nodelete), so a test that needs a fresh load makes one in a
// process of its own, and the test program passes whole as well as test by test.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

namespace child_process {

struct ChildRun {
  bool finished = false;
  int exitCode = -1;
  std::string output;  // its standard error, and with captureOutput its standard output too
};

// Runs body in a child process whose standard error (and, with captureOutput, output) is
// captured; a child that has not ended after timeout is killed. The body's result is the
// child's exit code.
inline ChildRun RunInChild(const std::function<int()>& body, bool captureOutput = false,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  int fds[2];
  ChildRun run;
  if (::pipe(fds) != 0) return run;
  // What the parent has buffered must not be written a second time by the child.
  std::fflush(nullptr);
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    if (captureOutput) ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::_exit(body());
  }
  ::close(fds[1]);
  const auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  char buffer[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n > 0) run.output.append(buffer, static_cast<size_t>(n));
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      run.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
  }
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
    run.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (run.finished && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

// Runs a test body, with its assertions, in a fresh child process; its failures fail the test
// with what the child printed.
inline void InFreshProcess(const std::function<void()>& body,
                           std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  const ChildRun run = RunInChild(
      [&] {
        body();
        std::fflush(stdout);
        return ::testing::Test::HasFailure() ? 1 : 0;
      },
      true, timeout);
  EXPECT_TRUE(run.finished) << "the child did not end:\n" << run.output;
  EXPECT_EQ(0, run.exitCode) << run.output;
}

}  // namespace child_process
