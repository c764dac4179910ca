// kt2610_host: loads the translator's shared library as the host would, sends it one request
// for a device and prints what came back. See kUsage for the options.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modbus_tcp_transport.h"
#include "nmm/nmm_mesg.h"
#include "nmm/vyr_message.h"
#include "platform/codepage.h"
#include "platform/com_error.h"
#include "platform/host_settings.h"
#include "platform/regular_file.h"
#include "scripted_transport.h"
#include "vyr/typescpp/duqdecode.h"
#include "vyr/typescpp/duqparse.h"
#include "vyr/typescpp/duqtypes.h"
#include "vyr/typescpp/duqwriter.h"
#include "xl/dl_info.h"
#include "xl/host_callback.h"
#include "xl/response_status.h"

namespace {

using ProcessFn = bool (*)(void*, const uint8_t*, int32_t, uint8_t*, int32_t*, HostCallback);

const char* const kUsage =
    "usage: kt2610_host [options] (--program FILE | --read HANDLE[,HANDLE...])\n"
    "\n"
    "Loads the translator library with dlopen, as the host does, builds a request packet for a\n"
    "device from a program, calls Process, decodes the reply and prints the reply packet's\n"
    "status, the link status it stands for, the program status and each statement's result in\n"
    "the typed-value text form. When Process answers false, the lines that the library wrote to\n"
    "its log console file during the call are printed after \"logged: \".\n"
    "\n"
    "  --program FILE       the program: statements in the typed-value statement text form\n"
    "                       (handle, method, argument), e.g. 0x10 21 void; several on one line\n"
    "                       are separated by ';'. Blank lines and lines starting with '#' are\n"
    "                       skipped\n"
    "  --read H[,H...]      short form: read the value (method 21) of each handle\n"
    "  --device ID          the device id of the packet, 0 to 65535 (default 1)\n"
    "  --translator ID      the translator id of the packet, 0 to 65535 (default 1)\n"
    "  --capacity N         the reply buffer's capacity in bytes, at most what one reply packet\n"
    "                       can be (default: that size)\n"
    "  --replies FILE       canned device answers, one line per frame that awaits a reply:\n"
    "                       'timeout', 'status N [HEX...]' or 'reply HEX...' (default: every\n"
    "                       frame times out)\n"
    "  --meter HOST:PORT    send every frame to a meter over Modbus TCP instead of --replies:\n"
    "                       the frame's sub-address is the unit id, one connection is kept\n"
    "                       open and made again after a failed exchange\n"
    "  --timeout-ms N       how long a frame waits for the meter's reply, 1 to 600000 (default\n"
    "                       1000); a frame without a reply in time is answered to the library\n"
    "                       as no reply\n"
    "  --library PATH       the shared library (default: the one built with this tool)\n"
    "  --settings FILE      the host settings file (sets KT2610_HOST_SETTINGS for the library;\n"
    "                       default: the variable as set, else /etc/kt2610/host.ini). Its\n"
    "                       sections name the log console file ([HostLogConsole] File), the\n"
    "                       system log file ([SystemLog] File) and the configuration database\n"
    "                       ([DatabaseSettings] ConnectionString: the SQLite file)\n"
    "  --database FILE      the configuration database (an SQLite file): a private copy of the\n"
    "                       settings file naming it is handed to the library instead, and\n"
    "                       removed when the tool ends\n"
    "  --help               this text\n"
    "\n"
    "Numbers are decimal, or hexadecimal after 0x. Files are read only when they are regular\n"
    "files. Exit status: 0 when Process answered true with a link status of 0 (okay), 1 when\n"
    "it answered false, 2 for a bad argument or any other failure, which one line on standard\n"
    "error names, 3 when its reply carries another link status: the exchange with the device\n"
    "failed (a refused connection, an unknown host, a meter that does not answer).\n";

// A failure of the tool itself: one line, exit status 2.
struct ToolError {
  std::string text;
};

// Process answered true, but the exchange with the device failed.
constexpr int kExitLinkFailed = 3;

[[noreturn]] void Fail(std::string text) {
  // Throwing instead of calling exit lets the stack unwind to main, so the SettingsCopy there
  // still removes its file.
  throw ToolError{std::move(text)};
}

// Inputs the tool reads itself; a program or script larger than this is no request's.
constexpr size_t kMaxInputBytes = 16 * 1024 * 1024;

constexpr uint32_t kReadMethod = 21;
constexpr uint64_t kMaxHandle = 0xFFFFFFFEu;  // 0xFFFFFFFF cannot be encoded

// The largest reply: a DL_Info packet of the largest payload with its header.
size_t MaxReplyBytes() {
  ByteWriter header;
  // The header is measured by writing a default packet, so the limit follows the packet writer
  // without a size kept by hand.
  WriteDL_Info(DL_Info(), header);
  return header.Size() + DL_Info::kMaxPayload;
}

// A whole number from min to max, decimal or 0x hexadecimal; nothing else, nothing cut.
uint64_t Number(const std::string& option, const std::string& text, uint64_t max,
                const char* what = "a number", uint64_t min = 0) {
  // Fail throws, so bad does not return. The digit loop relies on this: digit has no value after
  // its last branch.
  auto bad = [&] {
    Fail(option + ": '" + text + "' is not " + what + " from " + std::to_string(min) + " to " +
         std::to_string(max));
  };
  // The first character must be a digit, which refuses an empty text, a sign and a leading blank.
  // A bare "0x" is refused too: with two characters it is not taken as hexadecimal, and the 'x'
  // then fails as a decimal digit.
  if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) bad();
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  uint64_t value = 0;
  for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
    const char c = text[i];
    uint64_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint64_t>(c - 'A' + 10);
    } else {
      bad();
    }
    const uint64_t base = hex ? 16 : 10;
    // Tested before multiplying, so value cannot overflow or pass max. With max 65535 and value
    // 6553, a next digit 5 gives (65535 - 5) / 10 = 6553 and is accepted, while a 6 gives 6552 and
    // is refused. The subtraction is unsigned, so max must be at least 15, the largest digit.
    if (value > (max - digit) / base) bad();
    value = value * base + digit;
  }
  if (value < min) bad();
  return value;
}

struct Options {
  std::string program;
  std::vector<uint32_t> read;
  // Kept apart from the values, so that an option given with an empty text still counts as given
  // when the two forms are checked against each other.
  bool haveProgram = false;
  bool haveRead = false;
  std::string library = KT_DEFAULT_MODULE;
  std::string settings;
  std::string database;
  std::string replies;
  std::string meter;
  int timeoutMs = 1000;
  uint16_t device = 1;
  uint16_t translator = 1;
  size_t capacity = MaxReplyBytes();
  bool help = false;
};

// Reads the arguments from left to right; a repeated option replaces its earlier value. Checks
// between options wait until the loop ends, so their order on the command line does not matter.
// --help returns at once and skips both those checks and the arguments after it.
Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      o.help = true;
      return o;
    }
    static const char* const kValued[] = {"--program",  "--read",    "--library",   "--settings",
                                          "--database", "--replies", "--device",    "--translator",
                                          "--capacity", "--meter",   "--timeout-ms"};
    bool known = false;
    for (const char* k : kValued) known = known || a == k;
    // The name is checked before its value is looked for, so an unknown last argument is reported
    // as unknown and not as lacking a value.
    if (!known) Fail("unknown argument '" + a + "' (--help lists the options)");
    if (i + 1 >= argc) Fail(a + " needs a value");
    const std::string v = argv[++i];
    if (a == "--program") {
      o.program = v;
      o.haveProgram = true;
    } else if (a == "--read") {
      o.read.clear();
      size_t start = 0;
      for (;;) {
        const size_t comma = v.find(',', start);
        // Without a further comma the length is npos and substr takes the rest. "16,0x20" gives
        // "16", then start is 3 and the rest is "0x20". An empty item, as in "1,,2", reaches
        // Number as an empty text and is refused.
        const std::string h = v.substr(start, comma == std::string::npos ? comma : comma - start);
        o.read.push_back(static_cast<uint32_t>(Number("--read", h, kMaxHandle, "a handle")));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      o.haveRead = true;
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
      o.timeoutMs = static_cast<int>(Number(a, v, 600000, "a number", 1));
    } else if (a == "--device") {
      o.device = static_cast<uint16_t>(Number(a, v, 0xFFFF));
    } else if (a == "--translator") {
      o.translator = static_cast<uint16_t>(Number(a, v, 0xFFFF));
    } else {
      // Only --capacity is left here, because kValued has already refused other names. An option
      // added to kValued needs its own branch above, or its value would be stored as the capacity.
      // Zero is accepted and leads to a null reply buffer in Run.
      o.capacity = static_cast<size_t>(Number(a, v, MaxReplyBytes()));
    }
  }
  if (!o.meter.empty() && !o.replies.empty()) Fail("give --meter or --replies, not both");
  // Equal flags mean both or neither were given, so one test covers both mistakes and the message
  // tells them apart.
  if (o.haveProgram == o.haveRead) {
    Fail(std::string(o.haveProgram ? "give --program or --read, not both"
                                   : "give --program FILE or --read HANDLE[,HANDLE...]") +
         " (--help lists the options)");
  }
  return o;
}

// A file the tool reads: only a regular file, at most the given size.
std::string ReadInput(const std::string& option, const std::string& path, size_t maxBytes,
                      bool* missing = nullptr) {
  std::string reason;
  std::optional<std::string> text = Platform::ReadRegularFile(path, maxBytes, reason, missing);
  // A caller that passes missing gets an empty text for an absent file and decides itself what
  // that means. Without the pointer an absent file fails like any other that cannot be read.
  if (!text && !(missing && *missing)) Fail(option + " '" + path + "': " + reason);
  return text ? *text : std::string();
}

// The copy's name for a signal that ends the tool while the library works (Ctrl-C, timeout).
char gCopyPath[4096];

void RemoveCopyAndDie(int signal) {
  // A handler may use only a few calls, so the name lies in a plain array and not in a
  // std::string. After the unlink the default action is restored and the signal raised again, so
  // the tool still ends by that signal and its parent sees the true cause.
  if (gCopyPath[0] != '\0') ::unlink(gCopyPath);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// The settings copy that --database makes, removed on every way out of the tool.
class SettingsCopy {
 public:
  SettingsCopy() = default;
  // Not copyable, because two objects with the same path would both remove the file. An empty
  // mPath means that no file was made.
  SettingsCopy(const SettingsCopy&) = delete;
  SettingsCopy& operator=(const SettingsCopy&) = delete;
  ~SettingsCopy() {
    if (mPath.empty()) return;
    gCopyPath[0] = '\0';
    ::unlink(mPath.c_str());
  }

  // A new private file (created exclusively, readable by this user only) holding text.
  const std::string& Write(const std::string& text) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kt2610_host_XXXXXX.ini";
    // The 4 is the length of ".ini", which must stay behind the six characters that mkstemps
    // replaces. It replaces them in place, so pattern holds the real file name afterwards.
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) Fail("cannot create the settings copy " + pattern + ": " + std::strerror(errno));
    // Stored before the first write, so that a Fail further down still leaves the destructor a
    // file name to remove.
    mPath = pattern;
    // The handlers are installed only once the complete name, with its terminator, is in the
    // array. A name that does not fit leaves the signals as they were, and removal then rests on
    // the destructor.
    if (mPath.size() < sizeof gCopyPath) {
      std::memcpy(gCopyPath, mPath.c_str(), mPath.size() + 1);
      for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, RemoveCopyAndDie);
    }
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      // A write may be interrupted or take fewer bytes than offered. An interrupted one is tried
      // again, and a short one moves done forward so that the next starts at the first unwritten
      // byte.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The reason is read before close, which may itself change errno.
        const std::string reason = std::strerror(errno);
        ::close(fd);
        Fail("cannot write the settings copy " + mPath + ": " + reason);
      }
      done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as part of
    // writing the copy.
    if (::close(fd) != 0) Fail("cannot write the settings copy " + mPath);
    return mPath;
  }

 private:
  std::string mPath;
};

// The host settings the library reads: the path handed to it, after checking what was named.
std::string PrepareSettings(const Options& o, SettingsCopy& copy) {
  // Stays empty when neither --settings nor --database is given; the environment variable is then
  // left as it was inherited. With --database it ends as the path of the copy, whose text starts
  // from the named or inherited settings.
  std::string path = o.settings;
  std::string text;
  if (!o.settings.empty()) {
    bool missing = false;
    text = ReadInput("--settings", o.settings, Platform::kMaxHostSettingsBytes, &missing);
    if (missing) Fail("--settings '" + o.settings + "': no such file");
  }
  if (!o.database.empty()) {
    // A line break would end the ConnectionString value, and the remainder of the name would
    // become a settings line of its own.
    if (o.database.find('\n') != std::string::npos) Fail("--database: the name holds a new line");
    if (o.settings.empty()) {
      const char* inherited = std::getenv(Platform::kHostSettingsVariable);
      if (inherited && *inherited) {
        bool missing = false;
        // An inherited settings file that does not exist counts as empty, so the copy then holds
        // just the database section. A file named by --settings must exist.
        text = ReadInput(Platform::kHostSettingsVariable, inherited,
                         Platform::kMaxHostSettingsBytes, &missing);
      }
    }
    // The leading line break keeps the section header on its own line even when the settings text
    // ends without one.
    text += "\n[DatabaseSettings]\nConnectionString = " + o.database + "\n";
    path = copy.Write(text);
  }
  // Done before Run loads the library, which finds its settings through this variable. The last
  // argument makes the call replace an inherited value.
  if (!path.empty()) ::setenv(Platform::kHostSettingsVariable, path.c_str(), 1);
  return Platform::HostSettings::DefaultPath();
}

// Each statement of the text, which is one line of the program; false with a reason when part
// of the line is not a statement.
void AppendLine(const std::string& where, const std::string& line, MemoryBlob* blob,
                Program& program) {
  // Trouble in a line is reported by throwing through Fail. Statements before the faulty one may
  // already be in program by then, so a caller that catches the error must not go on to use it.
  if (line.find('\0') != std::string::npos) Fail(where + ": the line holds a NUL character");
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  size_t at = 0;
  for (;;) {
    while (at < line.size() && blank(line[at])) ++at;
    // Reached for a blank remainder as well as after a closing ';', so a separator at the end of
    // the line is accepted.
    if (at == line.size()) return;
    const std::string rest = line.substr(at);
    ZRString report;
    size_t used = 0;
    // used tells how much of rest the parser took. In "1 21 void; 2 21 void" a first statement of
    // 9 characters leaves at on the ';', and the next round starts behind it and skips the blank.
    DUQType* v = ParseValueText(blob, ZRString(std::string_view(rest)), &report, &used);
    // Text that parses as some other value, such as a plain number, is refused too, because a
    // program holds statements only.
    if (!v || !v->isKind(DUQKind::StatementType)) {
      std::string why = report.Str();
      while (!why.empty() && why.back() == '\n') why.pop_back();
      // The parser's report may have several lines; they are joined with blanks to keep the
      // failure on one line.
      for (char& c : why) c = c == '\n' ? ' ' : c;
      Fail(where + ": not a statement: '" + rest + "'" + (why.empty() ? "" : " (" + why + ")"));
    }
    program.append(v);
    at += used;
    while (at < line.size() && blank(line[at])) ++at;
    if (at == line.size()) return;
    if (line[at] != ';') {
      Fail(where + ": text after a statement: '" + line.substr(at) +
           "' (separate statements with ';')");
    }
    ++at;
  }
}

void BuildProgram(const Options& o, MemoryBlob* blob, Program& program) {
  if (o.haveRead) {
    for (uint32_t handle : o.read) {
      // Statement, invocation and argument are all built in the blob, so none is deleted singly
      // and the blob must outlive the program. Handles keep their order on the command line, and a
      // repeated handle is read again.
      program.append(new (blob) Statement(
          blob, handle, new (blob) MethodInvocation(blob, kReadMethod, new (blob) VoidType(blob))));
    }
    return;
  }
  const std::string text = ReadInput("--program", o.program, kMaxInputBytes);
  size_t start = 0;
  // number also counts the blank and comment lines that are skipped, so an error names the line as
  // an editor shows it.
  for (int number = 1; start < text.size(); ++number) {
    // For a last line without a line break find answers npos, the largest value, and min turns it
    // into the text's size. start then becomes size + 1, which ends the loop.
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    AppendLine(o.program + ":" + std::to_string(number), line, blob, program);
  }
}

std::string EncodeFailure(DUQErrors code) {
  switch (code) {
    case DUQ_UNKNOWN_KEY:
      return "it holds a value that a request cannot carry (a braced list inside a statement's "
             "argument, for one)";
    case DUQ_UNENCODABLE_HANDLE:
      return "handle 4294967295 cannot be sent";
    case DUQ_UNENCODABLE_METHOD:
      return "a method id must lie between 1 and " + std::to_string(kMaxEncodableMethodId);
    default:
      return "error " + std::to_string(static_cast<int>(code));
  }
}

// Wraps the program in three layers: the encoded statements go into a DUQ_Message, that into a
// node message, and that into the packet's payload. Each layer adds bytes, so size is checked
// after encoding the program and again after writing the node message.
std::vector<uint8_t> RequestPacket(const Options& o, const Program& program) {
  // The program travels inside the packet's payload: it can never be larger.
  std::vector<uint8_t> encoded(DL_Info::kMaxPayload);
  DUQValueWriter w(encoded.data(), encoded.size());
  try {
    program.encode(w);
  } catch (DUQErrors code) {
    // A full buffer gets its own message with the limit, since the writer was given exactly one
    // payload's room. Other codes go to EncodeFailure.
    if (code == DUQ_BUFFER_FULL) {
      Fail("the program of " + std::to_string(program.count()) +
           " statements is too large for a request (" + std::to_string(DL_Info::kMaxPayload) +
           " bytes at most)");
    }
    Fail("the program cannot be encoded: " + EncodeFailure(code));
  }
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
  // A program that just filled the first buffer passes there but fails here, because the message
  // around it needs room in the same payload.
  if (payload.Size() > DL_Info::kMaxPayload) {
    Fail("the program of " + std::to_string(program.count()) + " statements makes a request of " +
         std::to_string(payload.Size()) + " bytes, more than a packet carries (" +
         std::to_string(DL_Info::kMaxPayload) + ")");
  }
  DL_Info packet;
  packet.status = 0;
  packet.address = ZEMT_Address(o.device);
  packet.translatorId = o.translator;
  // The device id goes into the message's destination, the packet's address and the packet body.
  // All three come from o.device and must agree.
  packet.body.deviceId = o.device;
  packet.SetPayload(payload.Data(), payload.Size());
  ByteWriter out;
  WriteDL_Info(packet, out);
  return out.Take();
}

const char* LinkStatusName(XL::ResponseStatus status) {
  switch (status) {
    case XL::ResponseOkay:
      return "okay";
    case XL::ResponseTimeout:
      return "timeout";
    case XL::ResponseBadPacket:
      return "bad packet";
    case XL::ResponseSiteNotConnected:
      return "site not connected";
    case XL::ResponseSiteNotResponding:
      return "site not responding";
    default:
      return "none";
  }
}

// Prints the reply and answers its link status.
XL::ResponseStatus PrintReply(const uint8_t* bytes, size_t n) {
  DL_Info packet;
  ZEMTMessage message;
  ByteReader in(bytes, n);
  ReadDL_Info(in, packet, false);
  // This status is returned on every path that does not throw, and Run derives the exit status
  // from it. The program status is only printed, so a program that failed on a working link does
  // not change the exit status.
  const XL::ResponseStatus link = XL::ResponseStatusFromPacket(packet.status);
  std::cout << "packet status: " << packet.status << "\n";
  std::cout << "link status: " << static_cast<int>(link) << " (" << LinkStatusName(link) << ")\n";
  ByteReader payload(packet.Payload(), packet.PayloadLength());
  ReadZEMTMessage(payload, message);
  NodeMessage* body = message.Body();
  // The tests run in this order because each relies on the one before it. A reply without a
  // program message is no failure here: its link status still counts.
  if (!body || !body->AsDUQ_MessageIncluded() || !body->GetDUQ_Message()) {
    std::cout << "no program reply\n";
    return link;
  }
  const DUQ_MessageImpl& impl = body->GetDUQ_Message()->Impl();
  std::cout << "program status: ";
  PrintProgramStatus(std::cout, impl.Status());
  std::cout << "\n";
  if (!impl.ResultLength()) return link;
  MemoryBlob* blob = nullptr;
  DUQType* results = DecodeValue(impl.Results(), impl.ResultLength(), blob);
  // Takes over the blob that DecodeValue set. It holds the decoded values, so it has to live until
  // they are printed.
  std::unique_ptr<MemoryBlob> own(blob);
  auto* values = dynamic_cast<DUQTypeContainer*>(results);
  // The cast gives null for a null result as well as for a value that is not a container, and both
  // end the tool with exit status 2.
  if (!values) Fail("the reply's results are not a list of values");
  for (int32_t i = 0; i < values->count(); ++i)
    std::cout << "[" << i << "] " << values->at(static_cast<uint32_t>(i))->toText(0, 6, 1) << "\n";
  return link;
}

// The log console file that the settings name, and how large it is before the call: what the
// library logs during the call is what lies beyond.
struct ConsoleLog {
  std::string path;
  off_t before = 0;
};

ConsoleLog WatchConsole(const std::string& settingsPath) {
  ConsoleLog log;
  log.path = Platform::HostSettings::FromFile(settingsPath).GetString("HostLogConsole", "File", "");
  struct stat st {};
  // A file that does not exist yet leaves before at 0, so all that the call writes to it is shown.
  // If it holds 500 bytes now and 620 after the call, the last 120 are printed.
  if (!log.path.empty() && ::stat(log.path.c_str(), &st) == 0) log.before = st.st_size;
  return log;
}

// The console file is UTF-8; at most this much of what the call logged is shown.
constexpr size_t kMaxLoggedBytes = 64 * 1024;

void PrintLogged(const ConsoleLog& log) {
  if (log.path.empty()) return;  // the library wrote to standard error
  std::string reason;
  const int fd = Platform::OpenRegularFile(log.path, O_RDONLY, reason);
  if (fd < 0) return;
  std::string logged;
  if (::lseek(fd, log.before, SEEK_SET) == log.before) {
    char buffer[4096];
    ssize_t n;
    // The limit is tested before each read, so a block that starts just below it can carry the
    // text up to 4095 bytes past it. The resize after the loop cuts that off, possibly within a
    // line.
    while (logged.size() < kMaxLoggedBytes && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
      logged.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (logged.size() > kMaxLoggedBytes) logged.resize(kMaxLoggedBytes);
  size_t start = 0;
  while (start < logged.size()) {
    const size_t end = std::min(logged.find('\n', start), logged.size());
    // Empty lines are left out, and a last line without a line break is still printed.
    if (end > start) std::cout << "logged: " << logged.substr(start, end - start) << "\n";
    start = end + 1;
  }
}

// Everything that can be refused without the library comes first: options, settings, replies,
// meter address and program. The copy belongs to main, so the settings file exists for the whole
// run and is removed after it.
int Run(int argc, char** argv, SettingsCopy& copy) {
  const Options o = ParseOptions(argc, argv);
  if (o.help) {
    std::cout << kUsage;
    return 0;
  }
  const std::string settingsPath = PrepareSettings(o, copy);
  ScriptedTransport transport;
  if (!o.replies.empty()) {
    std::string reason;
    if (!transport.Load(o.replies, ReadInput("--replies", o.replies, kMaxInputBytes), reason)) {
      Fail(reason);
    }
  }
  std::unique_ptr<ModbusTcpTransport> meter;
  if (!o.meter.empty()) {
    std::string host, reason;
    uint16_t port = 0;
    if (!ModbusTcpTransport::ParseMeter(o.meter, host, port, reason)) Fail("--meter: " + reason);
    meter = std::make_unique<ModbusTcpTransport>(host, port, o.timeoutMs);
  }
  SetArenaOwnershipCheck(false);
  RegisteredMemoryBlob blob(4096);
  // The program lives inside the blob, and so do its statements; blob is declared first and
  // released when Run ends.
  auto* program = new (&blob) Program(&blob);
  BuildProgram(o, &blob, *program);
  const std::vector<uint8_t> request = RequestPacket(o, *program);
  // RTLD_NOW resolves the library's symbols at once, so a missing one is reported here and not in
  // the middle of the call. RTLD_LOCAL keeps its symbols from serving libraries loaded later. The
  // module stays loaded until the tool ends.
  void* module = ::dlopen(o.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) Fail(::dlerror());
  auto process = reinterpret_cast<ProcessFn>(::dlsym(module, "Process"));
  if (!process) Fail("the library exports no Process");
  // Measured after loading and right before the call, so lines that were logged while the library
  // loaded are not shown as the call's.
  const ConsoleLog console = WatchConsole(settingsPath);
  std::vector<uint8_t> reply(o.capacity);
  // Holds the capacity going in and the reply's length coming out; a negative length is taken
  // below as a reply that did not fit.
  int32_t length = static_cast<int32_t>(o.capacity);
  std::cout << "statements sent: " << program->count() << "\n";
  // The callback gets this pointer back without its type, so pointer and callback must be chosen
  // by the same test. A mismatch would make a callback treat one transport as the other.
  void* context = meter ? static_cast<void*>(meter.get()) : static_cast<void*>(&transport);
  const HostCallback callback =
      meter ? &ModbusTcpTransport::Callback : &ScriptedTransport::Callback;
  const bool ok = process(context, request.data(), static_cast<int32_t>(request.size()),
                          reply.empty() ? nullptr : reply.data(), &length, callback);
  std::cout << "Process: " << (ok ? "true" : "false") << "\n";
  std::cout << "frames sent: " << (meter ? meter->FramesSent() : transport.FramesSent()) << "\n";
  if (meter && !meter->LastError().empty()) std::cout << "meter: " << meter->LastError() << "\n";
  if (!ok) PrintLogged(console);
  // Only a decoded reply changes this, so a true answer with a length of zero or less ends with
  // exit status 0. When a reply is decoded, its length is capped at the capacity, which keeps the
  // reader inside the buffer.
  XL::ResponseStatus link = XL::ResponseOkay;
  if (ok && length > 0)
    link = PrintReply(reply.data(), std::min(static_cast<size_t>(length), o.capacity));
  if (ok && length < 0) std::cout << "the reply did not fit " << o.capacity << " bytes\n";
  if (!ok) return 1;
  return link == XL::ResponseOkay ? 0 : kExitLinkFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // Declared outside the try block and followed by a catch for everything: an exception that
  // nothing catches may end the process without running destructors, and the file would stay
  // behind.
  SettingsCopy copy;  // removed whichever way the tool ends
  std::string failure;
  try {
    return Run(argc, argv, copy);
  } catch (const ToolError& e) {
    failure = e.text;
  } catch (const ZRXmsg& e) {
    failure = e.Message().Str();
  } catch (const Platform::ComError& e) {
    failure = Platform::Utf16ToUtf8(e.Description());
    // The numeric result stands in when the error carries no description, so the line is not left
    // without a reason.
    if (failure.empty()) failure = "component failure " + std::to_string(e.HResult());
  } catch (DUQErrors code) {
    failure = "typed-value error " + std::to_string(static_cast<int>(code));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unexpected failure";
  }
  // Messages from the library loader or the parser can hold line breaks, while the usage text
  // promises one line.
  for (char& c : failure) c = c == '\n' || c == '\r' ? ' ' : c;
  // Flushing first keeps the output printed so far ahead of the error when both streams go to the
  // same place.
  std::cout.flush();
  std::cerr << "kt2610_host: " << failure << "\n";
  return 2;
}
