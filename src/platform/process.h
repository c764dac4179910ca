// What the process knows about itself (program arguments, current directory, environment), and
// starting a command line as a child process that is not waited for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// The program's arguments as the process received them (from /proc/self/cmdline), the program
// name first; empty when the system gives none.
std::vector<std::string> ProcessArguments();

// The arguments joined by blanks, each that holds a blank or a quote in double quotes: the
// command line as the system would show it.
std::string ProcessCommandLine();

// The current directory; false with the last error set when it cannot be read.
bool CurrentDirectory(std::string& out);

// The environment block: one "NAME=value" string per variable, in the process's order.
std::vector<std::string> EnvironmentStrings();

// Splits a command line into arguments the way the system's programs do: blanks and tabs
// separate, double quotes group, a backslash before a quote makes it literal.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Starts the command line's program (looked up in PATH when the name holds no '/') with the
// process's environment and current directory, without a shell and without waiting for it. It
// inherits only the standard input, output and error descriptors. The child is reaped in the
// background when it ends. False, with the last error set, when the
// program cannot be started (for example kErrorFileNotFound).
bool StartProcess(std::string_view commandLine);

}  // namespace Platform
