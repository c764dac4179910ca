// kt2610_simmeter: a simulated KT2610 meter serving Modbus TCP from a register file. See kUsage.
#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "meter_model.h"
#include "platform/regular_file.h"

namespace {

const char* const kUsage =
    "usage: kt2610_simmeter --registers FILE [--port N] [--address IP] [--port-file FILE]\n"
    "\n"
    "Serves the registers of FILE over Modbus TCP (function codes 1-6, 15 and 16; exception 1\n"
    "for any other function, 2 for a register the file does not list) until it is stopped.\n"
    "\n"
    "  --registers FILE   the register file (see simmeter/meter_model.h for its format)\n"
    "  --port N           the TCP port (default 502; 0 picks a free one)\n"
    "  --address IP       the address to listen on (default 127.0.0.1)\n"
    "  --port-file FILE   write the port listened on to FILE once the meter serves\n"
    "  --help             this text\n";

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) {
  gStop = 1;
}

[[noreturn]] void Usage(const std::string& line) {
  std::fprintf(stderr, "kt2610_simmeter: %s\n", line.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string registers, address = "127.0.0.1", portFile;
  long port = 502;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a != "--registers" && a != "--port" && a != "--address" && a != "--port-file")
      Usage("unknown argument '" + a + "' (see --help)");
    if (i + 1 >= argc) Usage(a + " needs a value");
    const std::string v = argv[++i];
    if (a == "--registers")
      registers = v;
    else if (a == "--address")
      address = v;
    else if (a == "--port-file")
      portFile = v;
    else {
      char* end = nullptr;
      errno = 0;
      port = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || errno != 0 || port < 0 || port > 65535)
        Usage("--port: not a port number: '" + v + "'");
    }
  }
  if (registers.empty()) Usage("--registers FILE is required (see --help)");
  in_addr probe{};
  if (inet_pton(AF_INET, address.c_str(), &probe) != 1)
    Usage("--address: not an IPv4 address: '" + address + "'");

  std::string reason;
  const auto text = Platform::ReadRegularFile(registers, 1 << 20, reason);
  if (!text) Usage("--registers: " + registers + ": " + reason);
  SimMeter::MeterModel model;
  if (!model.Parse(*text, registers, reason)) Usage(reason);

  modbus_t* ctx = modbus_new_tcp(address.c_str(), static_cast<int>(port));
  if (!ctx) Usage(std::string("cannot create the server: ") + modbus_strerror(errno));
  const int server = modbus_tcp_listen(ctx, 16);
  if (server < 0)
    Usage("cannot listen on " + address + ":" + std::to_string(port) + ": " +
          modbus_strerror(errno));
  sockaddr_in bound{};
  socklen_t boundLength = sizeof bound;
  getsockname(server, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  const int actual = ntohs(bound.sin_port);
  if (!portFile.empty()) {
    const std::string temporary = portFile + ".tmp";
    std::ofstream(temporary) << actual << "\n";
    std::rename(temporary.c_str(), portFile.c_str());
  }
  std::printf("kt2610_simmeter: serving %s on %s:%d\n", registers.c_str(), address.c_str(), actual);
  std::fflush(stdout);

  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<int> clients;
  std::vector<uint8_t> query(MODBUS_TCP_MAX_ADU_LENGTH);
  const int header = modbus_get_header_length(ctx);
  while (!gStop) {
    fd_set read;
    FD_ZERO(&read);
    FD_SET(server, &read);
    int top = server;
    for (int c : clients) {
      FD_SET(c, &read);
      top = std::max(top, c);
    }
    timeval wait{0, 200000};
    if (select(top + 1, &read, nullptr, nullptr, &wait) <= 0) continue;
    if (FD_ISSET(server, &read)) {
      const int c = accept(server, nullptr, nullptr);
      if (c >= 0) clients.push_back(c);
    }
    for (size_t i = 0; i < clients.size();) {
      const int c = clients[i];
      if (!FD_ISSET(c, &read)) {
        ++i;
        continue;
      }
      modbus_set_socket(ctx, c);
      const int n = modbus_receive(ctx, query.data());
      if (n > header) {
        const uint8_t* pdu = query.data() + header;
        const size_t length = static_cast<size_t>(n - header);
        const uint8_t code = model.Screen(pdu, length);
        if (code)
          modbus_reply_exception(ctx, query.data(), code);
        else if (modbus_reply(ctx, query.data(), n, model.Mapping()) >= 0)
          model.AfterReply(pdu, length);
        ++i;
      } else if (n == -1) {
        close(c);
        clients.erase(clients.begin() + static_cast<long>(i));
      } else {
        ++i;  // a frame for another unit or an empty one: nothing to answer
      }
    }
  }
  for (int c : clients) close(c);
  close(server);
  modbus_free(ctx);
  return 0;
}
