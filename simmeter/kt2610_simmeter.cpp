// kt2610_simmeter: a simulated KT2610 meter serving Modbus TCP from a register file. See kUsage.
#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "meter_model.h"
#include "meter_server.h"
#include "platform/regular_file.h"

namespace {

const char* const kUsage =
    "usage: kt2610_simmeter --registers FILE [--port N] [--address IP] [--unit N]\n"
    "                       [--port-file FILE]\n"
    "\n"
    "Serves the registers of FILE over Modbus TCP (function codes 1-6, 15 and 16; exception 1\n"
    "for any other function, 2 for a register the file does not list) until SIGTERM or SIGINT\n"
    "ends it. It answers the frames of its own unit id only, and of 0 and 255, which address a\n"
    "Modbus TCP device directly. It serves 64 clients at once: one more is closed at once, which\n"
    "a line on standard error says.\n"
    "\n"
    "  --registers FILE   the register file (see simmeter/meter_model.h for its format)\n"
    "  --port N           the TCP port (default 502; 0 picks a free one)\n"
    "  --address IP       the address to listen on (default 127.0.0.1)\n"
    "  --unit N           the meter's unit id, 1 to 247 (default 1)\n"
    "  --port-file FILE   write the port listened on to FILE once the meter serves\n"
    "  --help             this text\n"
    "\n"
    "A bad argument, a register file it does not understand or a port file it cannot write is\n"
    "named on one line, with exit status 2.\n";

// Ends the process, so callers carry on without a return after it. Start-up failures such as a
// port that cannot be opened come here too, not just bad arguments.
[[noreturn]] void Usage(const std::string& line) {
  std::fprintf(stderr, "kt2610_simmeter: %s\n", line.c_str());
  std::exit(2);
}

// Accepts v only if all of it is a decimal number from low to high; "0x10" stops at the x and is
// refused.
long Number(const std::string& option, const std::string& v, long low, long high,
            const char* what) {
  char* end = nullptr;
  // strtol reports overflow through errno and does not clear it on success, so an old value would
  // refuse a good number.
  errno = 0;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || errno != 0 || n < low || n > high)
    Usage(option + ": not " + what + ": '" + v + "'");
  return n;
}

// The port in a file of its own, renamed into place whole: a script that waits for the file
// never reads half of it.
bool WritePortFile(const std::string& path, int port, std::string& reason) {
  // The temporary name lies in the same directory as path, so the rename stays within one file
  // system and replaces the target in one step.
  const std::string temporary = path + ".tmp";
  // O_NOFOLLOW refuses a symbolic link at the temporary name, and O_NONBLOCK keeps a FIFO there
  // from blocking the open.
  const int fd = open(temporary.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  // Zeroed so that, if fstat fails, S_ISREG is false both here and in the clean-up at the end.
  struct stat st {};
  const std::string text = std::to_string(port) + "\n";
  bool done = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!done) reason = temporary + " is not a regular file";
  // A short write counts as a failure, so a partly written port is not renamed into place.
  if (done && write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    reason = std::strerror(errno);
    done = false;
  }
  // close can report a write error that came late, so it is checked before the rename. An earlier
  // reason is kept.
  if (close(fd) != 0 && done) {
    reason = std::strerror(errno);
    done = false;
  }
  if (done && std::rename(temporary.c_str(), path.c_str()) != 0) {
    reason = std::strerror(errno);
    done = false;
  }
  // Removes the temporary file after a failure, but leaves alone anything that is not a regular
  // file.
  if (!done && S_ISREG(st.st_mode)) unlink(temporary.c_str());
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  std::string registers, address = "127.0.0.1", portFile;
  long port = 502, unit = 1;
  // Arguments are handled from left to right, so --help takes effect only if nothing before it was
  // refused. When an option is repeated, the last value counts.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a != "--registers" && a != "--port" && a != "--address" && a != "--port-file" &&
        a != "--unit")
      Usage("unknown argument '" + a + "' (see --help)");
    if (i + 1 >= argc) Usage(a + " needs a value");
    // The next argument is taken as the value whatever it looks like, even if it starts with "--".
    const std::string v = argv[++i];
    if (a == "--registers")
      registers = v;
    else if (a == "--address")
      address = v;
    else if (a == "--port-file")
      portFile = v;
    else if (a == "--unit")
      unit = Number(a, v, 1, 247, "a unit id from 1 to 247");
    else
      port = Number(a, v, 0, 65535, "a port number");
  }
  if (registers.empty()) Usage("--registers FILE is required (see --help)");
  // The converted address is not used further; the conversion only serves to refuse host names and
  // malformed addresses with a clear message.
  in_addr probe{};
  if (inet_pton(AF_INET, address.c_str(), &probe) != 1)
    Usage("--address: not an IPv4 address: '" + address + "'");

  // SIGTERM and SIGINT are read from a descriptor that the server polls with its clients, so
  // that they end it in every build, whatever the wait it sits in. One that comes before the
  // server runs waits for it.
  std::signal(SIGTERM, SIG_DFL);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // The signals must be blocked for the descriptor to receive them; otherwise their normal
  // handling would come first and could end the process before the server stops in order.
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  const int stop = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (stop < 0) Usage(std::string("signalfd: ") + std::strerror(errno));
  // A client that disconnects during a write then causes an error on that write instead of ending
  // the simulator.
  std::signal(SIGPIPE, SIG_IGN);

  std::string reason;
  // The registers are read and parsed before the port is opened, so a bad file ends the program
  // before any client can connect.
  const auto text = Platform::ReadRegularFile(registers, 1 << 20, reason);
  if (!text) Usage("--registers: " + registers + ": " + reason);
  SimMeter::MeterModel model;
  if (!model.Parse(*text, registers, reason)) Usage(reason);

  modbus_t* ctx = modbus_new_tcp(address.c_str(), static_cast<int>(port));
  if (!ctx) Usage(std::string("cannot create the server: ") + modbus_strerror(errno));
  // From here on the system queues connections, so a client that reads the port file and connects
  // at once is held until Run serves it.
  const int server = modbus_tcp_listen(ctx, 16);
  if (server < 0)
    Usage("cannot listen on " + address + ":" + std::to_string(port) + ": " +
          modbus_strerror(errno));
  sockaddr_in bound{};
  socklen_t boundLength = sizeof bound;
  // With --port 0 the system picks the port, so the real number is read back from the socket. It
  // comes in network byte order, hence the ntohs.
  getsockname(server, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  const int actual = ntohs(bound.sin_port);
  if (!portFile.empty() && !WritePortFile(portFile, actual, reason))
    Usage("--port-file " + portFile + ": " + reason);
  std::printf("kt2610_simmeter: serving %s on %s:%d\n", registers.c_str(), address.c_str(), actual);
  // Output to a pipe or file is buffered, and Run may not return for a long time, so without the
  // flush a waiting script would not see the line.
  std::fflush(stdout);

  bool served;
  {
    // The inner block destroys the server object before the two descriptors it was given are
    // closed below.
    SimMeter::MeterServer meter(model, server, stop, static_cast<uint8_t>(unit));
    served = meter.Run();
  }
  if (!served) std::perror("kt2610_simmeter: cannot serve");
  close(server);
  close(stop);
  modbus_free(ctx);
  // Status 1 means that serving failed after a good start, which sets it apart from the 2 that
  // Usage gives.
  return served ? 0 : 1;
}
