// kt2610_host: loads the translator's shared library as the host would, sends it one request
// for a device and prints what came back. See Usage() for the options.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modbus_tcp_transport.h"
#include "nmm/nmm_mesg.h"
#include "nmm/vyr_message.h"
#include "scripted_transport.h"
#include "vyr/typescpp/duqdecode.h"
#include "vyr/typescpp/duqparse.h"
#include "vyr/typescpp/duqtypes.h"
#include "vyr/typescpp/duqwriter.h"
#include "xl/dl_info.h"
#include "xl/host_callback.h"

namespace {

using ProcessFn = bool (*)(void*, const uint8_t*, int32_t, uint8_t*, int32_t*, HostCallback);

const char* const kUsage =
    "usage: kt2610_host [options] (--program FILE | --read HANDLE[,HANDLE...])\n"
    "\n"
    "Loads the translator library with dlopen, as the host does, builds a request packet for a\n"
    "device from a program, calls Process, decodes the reply and prints the link status, the\n"
    "program status and each statement's result in the typed-value text form.\n"
    "\n"
    "  --program FILE       the program: one statement a line in the typed-value statement\n"
    "                       text form (handle, method, argument), e.g. 0x10 21 void\n"
    "  --read H[,H...]      short form: read the value (method 21) of each handle\n"
    "  --device ID          the device id of the packet (default 1)\n"
    "  --translator ID      the translator id of the packet (default 1)\n"
    "  --capacity N         the reply buffer's capacity in bytes (default 65600)\n"
    "  --replies FILE       canned device answers, one line per frame that awaits a reply:\n"
    "                       'timeout', 'status N [HEX...]' or 'reply HEX...' (default: every\n"
    "                       frame times out)\n"
    "  --meter HOST:PORT    send every frame to a meter over Modbus TCP instead (the frame's\n"
    "                       sub-address is the unit id; one connection, kept open)\n"
    "  --timeout-ms N       how long a frame waits for the meter's reply (default 1000); a frame\n"
    "                       without a reply in time is answered to the library as no reply\n"
    "  --library PATH       the shared library (default: the one built with this tool)\n"
    "  --settings FILE      the host settings file (sets KT2610_HOST_SETTINGS for the library;\n"
    "                       default: the variable as set, else /etc/kt2610/host.ini). Its\n"
    "                       sections name the log console file ([HostLogConsole] File), the\n"
    "                       system log file ([SystemLog] File) and the configuration database\n"
    "                       ([DatabaseSettings] ConnectionString: the SQLite file)\n"
    "  --database FILE      the configuration database (an SQLite file): a copy of the settings\n"
    "                       file naming it is handed to the library instead\n"
    "  --help               this text\n"
    "\n"
    "Exit status: 0 when Process answered true, 1 when it answered false, 2 for a usage error.\n";

struct Options {
  std::string program;
  std::string read;
  std::string library = KT_DEFAULT_MODULE;
  std::string settings;
  std::string database;
  std::string replies;
  std::string meter;
  int timeoutMs = 1000;
  uint16_t device = 1;
  uint16_t translator = 1;
  int32_t capacity = 65600;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::cout << kUsage;
      std::exit(0);
    }
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--program") {
      o.program = v;
    } else if (a == "--read") {
      o.read = v;
    } else if (a == "--library") {
      o.library = v;
    } else if (a == "--settings") {
      o.settings = v;
    } else if (a == "--database") {
      o.database = v;
    } else if (a == "--replies") {
      o.replies = v;
    } else if (a == "--meter") {
      o.meter = v;
    } else if (a == "--timeout-ms") {
      o.timeoutMs = static_cast<int>(std::stol(v, nullptr, 0));
    } else if (a == "--device") {
      o.device = static_cast<uint16_t>(std::stoul(v, nullptr, 0));
    } else if (a == "--translator") {
      o.translator = static_cast<uint16_t>(std::stoul(v, nullptr, 0));
    } else if (a == "--capacity") {
      o.capacity = static_cast<int32_t>(std::stol(v, nullptr, 0));
    } else {
      return false;
    }
  }
  return o.program.empty() != o.read.empty();
}

// The settings copy made for --database, removed when the tool ends.
std::string gSettingsCopy;

// The host settings the library reads; with --database, a copy that names the database.
bool PrepareSettings(const Options& o, std::string& reason) {
  std::string path = o.settings;
  if (!o.database.empty()) {
    std::string text;
    const std::string base =
        !o.settings.empty()
            ? o.settings
            : std::string(std::getenv("KT2610_HOST_SETTINGS") ? std::getenv("KT2610_HOST_SETTINGS")
                                                              : "");
    if (!base.empty()) {
      std::ifstream in(base);
      std::stringstream s;
      s << in.rdbuf();
      text = s.str();
    }
    text += "\n[DatabaseSettings]\nConnectionString = " + o.database + "\n";
    path = "/tmp/kt2610_host_" + std::to_string(::getpid()) + ".ini";
    gSettingsCopy = path;
    std::ofstream out(path);
    out << text;
    if (!out) {
      reason = "cannot write " + path;
      return false;
    }
  }
  if (!path.empty()) ::setenv("KT2610_HOST_SETTINGS", path.c_str(), 1);
  return true;
}

// The program's statements in blob; false with a reason when a line does not parse.
bool BuildProgram(const Options& o, MemoryBlob* blob, Program& program, std::string& reason) {
  if (!o.read.empty()) {
    std::stringstream list(o.read);
    for (std::string h; std::getline(list, h, ',');) {
      const auto handle = static_cast<uint32_t>(std::stoul(h, nullptr, 0));
      program.append(new (blob) Statement(
          blob, handle, new (blob) MethodInvocation(blob, 21, new (blob) VoidType(blob))));
    }
    return true;
  }
  std::ifstream in(o.program);
  if (!in) {
    reason = "cannot read " + o.program;
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
    ZRString report;
    DUQType* v = ParseValueText(blob, ZRString(std::string_view(line)), &report);
    if (!v || !v->isKind(DUQKind::StatementType)) {
      reason = o.program + ":" + std::to_string(number) + ": not a statement " + report.Str();
      return false;
    }
    program.append(v);
  }
  return true;
}

std::vector<uint8_t> RequestPacket(const Options& o, const Program& program) {
  std::vector<uint8_t> encoded(1 << 16);
  DUQValueWriter w(encoded.data(), encoded.size());
  program.encode(w);
  auto* duq = new DUQ_Message;
  duq->Impl().SetActions(DUQ_MessageImpl::kRequest | DUQ_MessageImpl::kExecute);
  duq->Impl().SetPid(1);
  duq->Impl().SetProgram(static_cast<uint32_t>(w.BytesWritten()), encoded.data());
  const DUQ_MessageIncluded body(duq);
  ZEMTMessage message(ZEMT_Header(ZEMT_Password(), 1, ZEMT_Header::kRequest, ZEMT_Address(1),
                                  ZEMT_Address(o.device)),
                      &body);
  ByteWriter payload;
  WriteZEMTMessage(payload, message);
  DL_Info packet;
  packet.status = 0;
  packet.address = ZEMT_Address(o.device);
  packet.translatorId = o.translator;
  packet.body.deviceId = o.device;
  packet.SetPayload(payload.Data(), payload.Size());
  ByteWriter out;
  WriteDL_Info(packet, out);
  return out.Take();
}

void PrintReply(const uint8_t* bytes, size_t n) {
  DL_Info packet;
  ZEMTMessage message;
  ByteReader in(bytes, n);
  ReadDL_Info(in, packet, false);
  ByteReader payload(packet.Payload(), packet.PayloadLength());
  ReadZEMTMessage(payload, message);
  std::cout << "link status: " << packet.status << "\n";
  NodeMessage* body = message.Body();
  if (!body || !body->AsDUQ_MessageIncluded() || !body->GetDUQ_Message()) {
    std::cout << "no program reply\n";
    return;
  }
  const DUQ_MessageImpl& impl = body->GetDUQ_Message()->Impl();
  std::cout << "program status: ";
  PrintProgramStatus(std::cout, impl.Status());
  std::cout << "\n";
  if (!impl.ResultLength()) return;
  MemoryBlob* blob = nullptr;
  DUQType* results = DecodeValue(impl.Results(), impl.ResultLength(), blob);
  std::unique_ptr<MemoryBlob> own(blob);
  auto* values = static_cast<DUQTypeContainer*>(results);
  for (int32_t i = 0; i < values->count(); ++i)
    std::cout << "[" << i << "] " << values->at(static_cast<uint32_t>(i))->toText(0, 6, 1) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::cerr << kUsage;
    return 2;
  }
  std::string reason;
  ScriptedTransport transport;
  std::unique_ptr<ModbusTcpTransport> tcp;
  if (!o.meter.empty()) {
    std::string host;
    uint16_t port = 0;
    if (!ModbusTcpTransport::ParseMeter(o.meter, host, port, reason)) {
      std::cerr << "kt2610_host: --meter: " << reason << "\n";
      return 2;
    }
    tcp = std::make_unique<ModbusTcpTransport>(host, port, o.timeoutMs);
  }
  if (!PrepareSettings(o, reason) || (!o.replies.empty() && !transport.Load(o.replies, reason))) {
    std::cerr << "kt2610_host: " << reason << "\n";
    return 2;
  }
  SetArenaOwnershipCheck(false);
  RegisteredMemoryBlob blob(4096);
  auto* program = new (&blob) Program(&blob);
  if (!BuildProgram(o, &blob, *program, reason)) {
    std::cerr << "kt2610_host: " << reason << "\n";
    return 2;
  }
  void* module = ::dlopen(o.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::cerr << "kt2610_host: " << ::dlerror() << "\n";
    return 2;
  }
  auto process = reinterpret_cast<ProcessFn>(::dlsym(module, "Process"));
  if (!process) {
    std::cerr << "kt2610_host: the library exports no Process\n";
    return 2;
  }
  const std::vector<uint8_t> request = RequestPacket(o, *program);
  std::vector<uint8_t> reply(static_cast<size_t>(std::max(o.capacity, 0)));
  int32_t length = o.capacity;
  const bool ok = tcp ? process(tcp.get(), request.data(), static_cast<int32_t>(request.size()),
                                reply.data(), &length, &ModbusTcpTransport::Callback)
                      : process(&transport, request.data(), static_cast<int32_t>(request.size()),
                                reply.data(), &length, &ScriptedTransport::Callback);
  std::cout << "Process: " << (ok ? "true" : "false") << "\n";
  std::cout << "frames sent: " << (tcp ? tcp->FramesSent() : transport.FramesSent()) << "\n";
  if (ok && length > 0) PrintReply(reply.data(), static_cast<size_t>(length));
  if (ok && length < 0) std::cout << "the reply did not fit " << o.capacity << " bytes\n";
  if (!gSettingsCopy.empty()) ::unlink(gSettingsCopy.c_str());
  return ok ? 0 : 1;
}
