// Runs programs on a mapped device through Process against a meter whose replies come from the
// input: the first byte gives the number of statements, the next bytes pick them, and the rest
// are the meter's reply PDUs, each a length byte (0xFF: no reply) and that many bytes; once the
// input is used up the meter answers from its registers. Process answers true or false, never
// writes outside the reply buffer, and its reply decodes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../tests/xlvyr/translators/mapped_device.h"
#include "xl/process.h"

using namespace mappedtest;

namespace {

constexpr uint32_t kDevice = 900;

[[noreturn]] void Mismatch() {
  __builtin_trap();
}

// One entry for each handle from 0x100 to 0x10B, varied in format, access, scaling and caching.
// The lines after a push_back change the entry just added through e.back(), so their order
// matters. The handles must stay the same twelve that Install puts in the tree and Pick chooses
// from; 0x107, for example, is scaled by 0x108, whose value in the tree is 2.5.
IRefPtr<TranslationMap> FuzzMap() {
  Entries e;
  e.push_back(Entry(0x100, "400101", XLVYR::MBF_U16_21, "RW"));
  e.push_back(Entry(0x101, "400103", XLVYR::MBF_S32_4321, "RW"));
  e.push_back(Entry(0x102, "400110", XLVYR::MBF_ASCII, "RW"));
  e.back()->NumberOfRegisters = 4;
  e.push_back(Entry(0x103, "400120", XLVYR::MBF_MaskedBool, "RW"));
  e.back()->Mask = 0x0004;
  e.push_back(Entry(0x104, "400130", XLVYR::MBF_U16_21, "CW"));
  e.back()->NumberOfRegisters = 2;
  e.push_back(Entry(0x105, "400140", XLVYR::MBF_U16_21_ARRAY, "W"));
  e.back()->NumberOfRegisters = 3;
  e.back()->WriteValueText = "1,2,PASS";
  e.push_back(Entry(0x106, "400150"));
  IRefPtr<EnumerationInfo> modes(new EnumerationInfo("modes"));
  modes->AddEntry(0, "Off");
  modes->AddEntry(1, "On");
  e.back()->Enumeration = modes;
  e.push_back(Entry(0x107, "400160"));
  e.back()->HasMultiplierScaling = true;
  e.back()->ScaleHandle = 0x108;
  e.push_back(Entry(0x108, "400161"));
  e.push_back(Entry(0x109, "400170"));
  e.back()->CacheSpec = "C";
  e.push_back(Entry(0x10A, "3:400201"));
  e.push_back(Entry(0x10B, "300101"));
  e.back()->HasReadTime = true;
  e.back()->ReadTimeHandle = 0x100;
  return MakeMap(std::move(e));
}

// Sets state shared by the whole process, so it has to run once, before the first request. It
// returns a value only so that a static variable can be initialised with it.
bool Install() {
  SetArenaOwnershipCheck(false);
  XL::SetTranslatorRowSource(
      [] {
        return std::vector<XL::TranslatorRow>{{7, "KT2610_LE", 502}};
      },
      [] { return 1e9; });
  XL::SetDeviceTranslatorMaker(&MakeTestTranslator);
  Devices::Instance().Set(kDevice,
                          MakeTree({{0x100, 23},
                                    {0x101, 24},
                                    {0x102, 47},
                                    {0x103, 21},
                                    {0x104, 23},
                                    {0x105, 23},
                                    {0x106, 22},
                                    {0x107, 23},
                                    {0x108, 23, "\"2.5\""},
                                    {0x109, 23},
                                    {0x10A, 47},
                                    {0x10B, 23}}),
                          FuzzMap());
  return true;
}

// The high four bits choose the handle and the low four the operation. Byte 0xC3 gives 12 % 12 =
// 0, so handle 0x100, and operation 3, a write of the byte's own value, 195. High values 12 to 15
// wrap round to the first four handles.
StatementSpec Pick(uint8_t b) {
  const uint32_t handle = 0x100 + (b >> 4) % 12;
  switch (b & 0x0F) {
    case 0:
    case 1:
    case 2:
      return Read(handle);
    case 3:
      return WriteNumber(handle, b);
    case 4:
      // More than 65535, so the number does not fit in one 16-bit register.
      return WriteNumber(handle, 70000);
    case 5:
      return WriteText(handle, "On");
    case 6:
      return Read(handle, 20);
    case 7:
      return Read(handle, 23);
    case 8:
      return Read(handle, 3);
    case 9:
      return Read(handle, 80);
    case 10:
      return WriteNumber(handle, 1);
    default:
      return Read(handle);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = Install();
  (void)installed;
  if (size == 0) return 0;
  // Gives 1 to 8 statements: a first byte of 9 asks for 1 + 9 % 8 = 2. An input that ends early
  // yields fewer, and one that holds only the count byte is dropped below.
  const size_t count = 1 + data[0] % 8;
  std::vector<StatementSpec> statements;
  size_t at = 1;
  for (size_t i = 0; i < count && at < size; ++i) statements.push_back(Pick(data[at++]));
  if (statements.empty()) return 0;
  metertest::FakeMeter meter;
  // The lambda holds at by reference, so the replies start right after the statement bytes and
  // each call goes on where the last one stopped. It returns false once the input is used up, and
  // true when it has decided the reply itself.
  meter.SetOverride([&](const metertest::FakeMeter::Frame&, std::vector<uint8_t>& reply) {
    if (at >= size) return false;
    const uint8_t length = data[at++];
    if (length == 0xFF) return true;  // an empty reply PDU
    // A length byte that promises more than is left is cut down: 200 with 10 bytes remaining gives
    // a 10-byte reply and ends the input.
    const size_t n = std::min<size_t>(length, size - at);
    reply.assign(data + at, data + at + n);
    at += n;
    return true;
  });
  const std::vector<uint8_t> request = MappedRequest(kDevice, statements);
  constexpr size_t kGuard = 64, kCapacity = 8192;
  // The reply area lies between two 64-byte guards filled with 0xA5; ProcessRequest gets only the
  // address and size of the middle part.
  std::vector<uint8_t> buffer(kGuard + kCapacity + kGuard, 0xA5);
  // Goes in as the room available and is read afterwards as the length of the reply.
  int32_t length = static_cast<int32_t>(kCapacity);
  const bool ok =
      XL::ProcessRequest(&meter, request.data(), static_cast<int32_t>(request.size()),
                         buffer.data() + kGuard, &length, &metertest::FakeMeter::Callback);
  // Checked whether or not the request succeeded, since a failed one must not write outside its
  // buffer either.
  for (size_t i = 0; i < kGuard; ++i)
    if (buffer[i] != 0xA5 || buffer[kGuard + kCapacity + i] != 0xA5) Mismatch();
  if (ok) {
    if (length < 0 || length > static_cast<int32_t>(kCapacity)) Mismatch();
    std::unique_ptr<request_test::Reply> reply =
        request_test::ReadReply(buffer.data() + kGuard, static_cast<size_t>(length));
    // A reply may carry no results at all, but otherwise it must have exactly one for each
    // statement sent.
    if (!reply->results.empty() && reply->results.size() != statements.size()) Mismatch();
  }
  return 0;
}
