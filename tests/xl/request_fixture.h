// A fixture for the request path: a small object tree, a tree translator over it whose device
// side is scripted, request packets built from programs, and decoding of reply packets.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../hex_text.h"
#include "nmm/nmm_mesg.h"
#include "nmm/vyr_message.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/registerclasses.h"
#include "vyr/tree/registerobj.h"
#include "vyr/tree/translationtree.h"
#include "vyr/typescpp/duqdecode.h"
#include "vyr/typescpp/duqtypes.h"
#include "vyr/typescpp/duqwriter.h"
#include "xl/dl_info.h"
#include "xl/engine_factory.h"
#include "xl/translator_table.h"
#include "xl/tree_translator.h"

namespace request_test {

// Fills in only the common fields. Callers that need a label or security levels set them on the
// returned value before moving it into the object.
inline VYRObjArgs Args(uint32_t handle, uint32_t classId, const char* name, uint32_t parent = 0) {
  VYRObjArgs a;
  a.handle = handle;
  a.classId = classId;
  a.name = name;
  a.parent = parent;
  return a;
}

// The fixture tree; see the invoker's table for what each object holds.
inline IRefPtr<TranslationTree> FixtureTree() {
  // Each call builds a new list and tree, so tests share no objects.
  RefPtr<ObjList> list(new ObjList());
  // These locals end with the function, so the objects given their addresses can use them only
  // while being constructed. A null pointer in the same place means no value text.
  const ZRString twelve("12u"), truth("1u");
  list->Insert(std::make_unique<VYRObj>(Args(0x01, 1, "root")));
  {
    // Parent 0x100 is inserted further down. That order works because the tree is built from the
    // list only after the last insertion.
    VYRObjArgs a = Args(0x10, 23, "kW", 0x100);
    a.label = ZRString("Power");
    list->Insert(std::make_unique<RegisterObj>(std::move(a), &twelve));
  }
  {
    VYRObjArgs a = Args(0x11, 23, "empty", 0x100);
    a.securityLevels = std::make_unique<SecurityLevelTable>(SecurityLevelTable{{21, 3}});
    list->Insert(std::make_unique<RegisterObj>(std::move(a), nullptr));
  }
  {
    BoolTexts t;
    t.onName = ZRString("Closed");
    t.offLabel = ZRString("Open label");
    list->Insert(std::make_unique<BoolObj>(Args(0x12, 21, "brk"), &truth, 0, nullptr, t));
  }
  // This object and the next differ in their bounds: 0x13 has the list 0.5 and 100, 0x14 has none,
  // which covers both the limited and the unlimited case.
  list->Insert(std::make_unique<BoundedObj>(Args(0x13, 24, "lim"), nullptr, 0, nullptr,
                                            std::make_unique<BoundList>(BoundList{0.5, 100})));
  list->Insert(std::make_unique<BoundedObj>(Args(0x14, 24, "nolim"), nullptr, 0, nullptr, nullptr));
  list->Insert(
      std::make_unique<EnumObj>(Args(0x15, 22, "mode"), nullptr, 0, nullptr,
                                std::make_unique<EnumOptions>(EnumOptions{{0, "A"}, {1, "B"}})));
  list->Insert(
      std::make_unique<ArrayRegisterObj>(Args(0x16, 27, "arr"), nullptr, 0, nullptr, 10, 3));
  list->Insert(
      std::make_unique<LogRegisterObj>(Args(0x17, 30, "log"), nullptr, 0, nullptr, 5, 2, 7));
  list->Insert(std::make_unique<EventLogRegisterObj>(Args(0x18, 31, "evt"), nullptr, 0, nullptr, 5,
                                                     2, 6, 4));
  list->Insert(
      std::make_unique<AddressRegisterObj>(Args(0x19, 29, "addr"), nullptr, 0, nullptr,
                                           std::make_unique<ClassIdList>(ClassIdList{23, 24})));
  list->Insert(
      std::make_unique<CalendarObj>(Args(0x1A, 40, "cal"), 0, nullptr, 2, CalendarTexts()));
  {
    ModuleArgs m;
    m.state = 1;
    m.setupCounter = 7;
    m.updateCounter = 8;
    m.updatePeriod = ZRString("1s");
    // Handle 0x10 is input and output at once, and is also a child of this module. The input is
    // stored as a complete handle, the output as a plain one, and the single name belongs to the
    // single input.
    m.inputs = std::make_unique<CompleteHandleList>(CompleteHandleList{CompleteObjectHandle(0x10)});
    m.outputs = std::make_unique<HandleList>(HandleList{0x10});
    m.inputNames = std::make_unique<NameList>(NameList{"Source"});
    list->Insert(std::make_unique<ModuleObj>(Args(0x100, 511, "min"), std::move(m)));
  }
  {
    ModuleArgs m;
    m.inputClasses = std::make_unique<InputClassesList>();
    m.inputClasses->Append({0, 1, 2, 23});
    ManagerArgs g;
    // Matches the class id of module 0x100, so the manager's managed class has a member in the
    // tree.
    g.managedClass = 511;
    g.aggregateSetupCounter = 9;
    g.capacity = 4;
    g.collectiveState = 1;
    list->Insert(std::make_unique<ManagerObj>(Args(0x200, 2000, "mgr"), std::move(m), g));
  }
  return IRefPtr<TranslationTree>(new TranslationTree(list));
}

// A tree translator over a given tree whose device side is a script.
class FixtureTranslator : public XLVYR::TreeTranslator {
 public:
  using DeviceScript = std::function<DUQType*(uint32_t, uint32_t, DUQType*)>;
  // Either argument may be empty: a null tree is handed out as null, and an empty script leaves
  // the answers to the tree.
  FixtureTranslator(IRefPtr<TranslationTree> tree, DeviceScript device)
      : mTree(std::move(tree)), mDevice(std::move(device)) {}

  void GetTree(IRefPtr<TranslationTree>& out) override { out = mTree; }
  // Null means that the device gives no answer of its own. Whatever the script throws passes
  // through unchanged, which is how tests produce device errors.
  DUQType* InvokeOnDevice(uint32_t handle, uint32_t method, DUQType* argument) override {
    return mDevice ? mDevice(handle, method, argument) : nullptr;
  }
  // Reports each statement as ready and makes no sub-transaction, so a program can finish without
  // device traffic.
  bool PrepareStatement(uint32_t, uint32_t, DUQType*, XL::Transaction&,
                        IRefPtr<XL::Transaction>&) override {
    return true;
  }
  // Nothing to take over, since the preparation above never starts a sub-transaction.
  void AcceptSubResponse(XL::Request*, XL::Response*) override {}

 private:
  IRefPtr<TranslationTree> mTree;
  DeviceScript mDevice;
};

// The argument is a factory and not a finished value because it must be allocated in the arena
// that EncodeProgram creates for the program it belongs to.
struct StatementSpec {
  uint32_t handle;
  uint32_t method;
  std::function<DUQType*(MemoryBlob*)> argument;  // null: no argument (VoidType)
};

inline std::vector<uint8_t> EncodeProgram(const std::vector<StatementSpec>& statements) {
  // The whole program is built in this arena, which ends with the function. Only the encoded bytes
  // leave, in a vector of their own.
  RegisteredMemoryBlob blob(4096);
  auto* program = new (&blob) Program(&blob);
  for (const StatementSpec& s : statements) {
    DUQType* arg = s.argument ? s.argument(&blob) : new (&blob) VoidType(&blob);
    program->append(
        new (&blob) Statement(&blob, s.handle, new (&blob) MethodInvocation(&blob, s.method, arg)));
  }
  // The encoded length is known only after writing, so the buffer starts large and is cut to the
  // bytes written. A program must fit in 65536 bytes.
  std::vector<uint8_t> out(65536);
  DUQValueWriter w(out.data(), out.size());
  program->encode(w);
  out.resize(w.BytesWritten());
  return out;
}

// A request packet: node message of the body, translator 7, device 42.
inline std::vector<uint8_t> RequestPacket(const NodeMessage& body, uint8_t headerFlags = 0x01,
                                          uint8_t packetFlags = 0) {
  // The body is passed by address and is turned into bytes before this function returns, so
  // callers may pass a temporary.
  ZEMTMessage message(
      ZEMT_Header(ZEMT_Password(), 0x2A, headerFlags, ZEMT_Address(1), ZEMT_Address(2)), &body);
  message.Header().SetSessionId(0x01020304);
  ByteWriter payload;
  WriteZEMTMessage(payload, message);
  DL_Info packet;
  packet.status = 0;
  packet.address = ZEMT_Address(5);
  packet.protocolId = 3;
  // Must match a row installed by SeamScope, whose default table holds id 7; tests of other ids
  // change the finished bytes.
  packet.translatorId = 7;
  packet.flags = packetFlags;
  packet.body.hostWord0 = 0x12345677;
  packet.body.deviceId = 42;
  packet.SetPayload(payload.Data(), payload.Size());
  ByteWriter out;
  WriteDL_Info(packet, out);
  return out.Take();
}

inline std::vector<uint8_t> ProgramRequest(const std::vector<StatementSpec>& statements,
                                           uint16_t actions = 0x05) {
  const std::vector<uint8_t> program = EncodeProgram(statements);
  auto* duq = new DUQ_Message;
  // The default 0x05 joins 0x01, without which the message is refused as not being a request, and
  // 0x04, which asks for the statements to be run.
  duq->Impl().SetActions(actions);
  duq->Impl().SetPid(7);
  duq->Impl().SetProgram(static_cast<uint32_t>(program.size()), program.data());
  DUQ_MessageIncluded body(duq);
  return RequestPacket(body);
}

// The result pointers lead into the arena, so they are valid only while this object lives. Keep
// the Reply for as long as its values are in use.
struct Reply {
  DL_Info packet;
  ZEMTMessage message;
  std::unique_ptr<MemoryBlob> arena;
  std::vector<DUQType*> results;
};

inline std::unique_ptr<Reply> ReadReply(const uint8_t* bytes, size_t n) {
  auto r = std::make_unique<Reply>();
  ByteReader in(bytes, n);
  ReadDL_Info(in, r->packet, false);
  ByteReader payload(r->packet.Payload(), r->packet.PayloadLength());
  ReadZEMTMessage(payload, r->message);
  NodeMessage* body = r->message.Body();
  // A reply may have no body or one of another kind. In those cases, and when the result length is
  // zero, results stays empty and arena stays null.
  if (body && body->AsDUQ_MessageIncluded() && body->GetDUQ_Message()) {
    const DUQ_MessageImpl& impl = body->GetDUQ_Message()->Impl();
    if (impl.ResultLength()) {
      MemoryBlob* blob = nullptr;
      // The cast is unchecked, so the result bytes have to encode a container. DecodeValue hands
      // back the arena through its last argument, and the Reply takes it over next.
      auto* values =
          static_cast<DUQTypeContainer*>(DecodeValue(impl.Results(), impl.ResultLength(), blob));
      r->arena.reset(blob);
      for (int32_t i = 0; i < values->count(); ++i) r->results.push_back(values->at(i));
    }
  }
  return r;
}

// A short text of a value: "E<code>" or "E<code>:<message>" for an error, else its text.
inline std::string Describe(const DUQType* v) {
  if (!v) return "null";
  if (auto* e = dynamic_cast<const ExceptionType*>(v)) {
    std::string s = "E" + std::to_string(e->code());
    // The colon appears only with a non-empty message: code 9 with "gone" gives "E9:gone", code 4
    // with an empty text gives "E4".
    if (e->message() && !e->message()->text().empty()) s += ":" + e->message()->text();
    return s;
  }
  // The text with its runs of white space folded into one blank, trimmed.
  std::string out;
  for (char c : v->toText(0, 6, 1).Str()) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    // Drops a blank at the start or after another blank. For " a \n b " the first blank is
    // skipped, one blank is kept after a, the next two are skipped, and the last one is appended
    // after b, giving "a b ".
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  // Runs are already folded, so at most one blank is left at the end and a single removal is
  // enough.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Installs translator rows and a device translator for the life of the object.
class SeamScope {
 public:
  explicit SeamScope(XL::DeviceTranslatorMaker maker,
                     std::vector<XL::TranslatorRow> rows = {{7, "KT2610_LE", 502}}) {
    // A clock that stands still: a missing id never reads the rows again.
    XL::SetTranslatorRowSource([rows] { return rows; }, [] { return 0.0; });
    // The former maker is kept so that the destructor can put it back.
    mOld = XL::SetDeviceTranslatorMaker(std::move(maker));
  }
  // The maker returns to its former value, but the row source is cleared and not restored. Scopes
  // should therefore follow one another and not nest, or the outer one loses its rows.
  ~SeamScope() {
    XL::SetDeviceTranslatorMaker(mOld);
    XL::SetTranslatorRowSource(nullptr);
  }

 private:
  XL::DeviceTranslatorMaker mOld;
};

}  // namespace request_test
