/*
 * Checks the byte layout of DL_Info packets by reading hex text and writing it back, in strict and
 * in lenient mode. The tests go from a whole packet through a bad status and ever longer cuts of
 * one packet to the payload's ownership and size limit. The last test covers how packet, response
 * and program status numbers translate into each other.
 */
#include "xl/dl_info.h"

#include <gtest/gtest.h>

#include "../hex_text.h"
#include "nmm/zemt_exception.h"
#include "xl/response_status.h"

using hex_text::Bytes;
using hex_text::Hex;

namespace {

// address, protocol 0x0102, translator 7, status, flags 0x30, aux 0x40, words 0x11111111,
// sub-address 5, 0x22222222, 0x3333, device 0x0042, payload length 3, payload.
const char* const kFields =
    "02 01 07 00 00 00 00 00 30 40 11 11 11 11 05 00 00 00 22 22 22 22 33 33 42 00 03 00 AA BB CC";

DL_Info Read(const std::vector<uint8_t>& bytes, bool strict) {
  DL_Info p;
  ByteReader in(bytes.data(), bytes.size());
  ReadDL_Info(in, p, strict);
  return p;
}

std::vector<uint8_t> Write(const DL_Info& p) {
  ByteWriter out;
  WriteDL_Info(p, out);
  return out.Take();
}

TEST(DL_Info, FourAndTwoByteAddresses) {
  // Both encodings mean address 5. The fields after it must come out the same although they start
  // two bytes earlier in the short form.
  for (const char* address : {"80 00 00 05", "00 05"}) {
    SCOPED_TRACE(address);
    const DL_Info p = Read(Bytes(std::string(address) + " " + kFields), true);
    EXPECT_EQ(5u, p.address.Value());
    EXPECT_EQ(0x0102, p.protocolId);
    EXPECT_EQ(7, p.translatorId);
    EXPECT_EQ(0u, p.status);
    EXPECT_EQ(0x30, p.flags);
    EXPECT_EQ(0x40, p.aux);
    EXPECT_EQ(0x11111111u, p.body.hostWord0);
    EXPECT_EQ(5u, p.body.subAddress);
    EXPECT_EQ(0x22222222u, p.body.hostWord2);
    EXPECT_EQ(0x3333, p.body.hostWord3);
    EXPECT_EQ(0x42, p.body.deviceId);
    ASSERT_EQ(3, p.PayloadLength());
    EXPECT_EQ("AA BB CC", Hex(p.Payload(), 3));
    // Written back always with the 4-byte address: a 32-byte header.
    EXPECT_EQ(std::string("80 00 00 05 ") + kFields, Hex(Write(p)));
  }
}

TEST(DL_Info, NewPacket) {
  const DL_Info p;
  EXPECT_EQ(2u, p.status);
  EXPECT_EQ(nullptr, p.Payload());
  EXPECT_EQ(32u, Write(p).size());
}

TEST(DL_Info, StrictAndLenientStatus) {
  const auto bad = Bytes(
      "80 00 00 05 02 01 07 00 01 00 00 00 30 40 11 11 11 11 05 00 00 00 22 22 22 22 33 33 42 00 "
      "00 00");
  try {
    Read(bad, true);
    ADD_FAILURE();
  } catch (const DL_Info::DL_InfoExec& e) {
    EXPECT_EQ("Bad Packet", e.Message());
  }
  // Read by hand, since the helper returns by value and would lose the packet on a throw. The 9
  // set beforehand shows that the failed read clears the body.
  DL_Info strict;
  strict.body.deviceId = 9;
  ByteReader in(bad.data(), bad.size());
  EXPECT_THROW(ReadDL_Info(in, strict, true), DL_Info::DL_InfoExec);
  EXPECT_EQ(0, strict.body.deviceId);  // the body stays zero
  EXPECT_EQ(0u, strict.body.hostWord0);

  const DL_Info lenient = Read(bad, false);
  EXPECT_EQ(1u, lenient.status);
  EXPECT_EQ(0x42, lenient.body.deviceId);
  EXPECT_EQ(0x11111111u, lenient.body.hostWord0);
}

TEST(DL_Info, CutPackets) {
  const auto full = Bytes(std::string("80 00 00 05 ") + kFields);
  for (size_t n = 0; n < full.size(); ++n) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
    SCOPED_TRACE(n);
    // The leading 80 belongs to the four-byte form, so a cut inside these bytes throws even in the
    // lenient read.
    if (n < 4) {
      EXPECT_THROW(Read(cut, false), UnderflowStream);
      continue;
    }
    if (n < 12) {
      // Ends before the status is whole: the initial status 2 stays, a strict read refuses.
      EXPECT_THROW(Read(cut, true), DL_Info::DL_InfoExec);
      EXPECT_EQ(2u, Read(cut, false).status);
      continue;
    }
    const DL_Info p = Read(cut, true);
    // Only the bytes that arrived: the payload is cut to them.
    EXPECT_EQ(n > 32 ? n - 32 : 0, p.PayloadLength());
    // The device id fills bytes 28 and 29. With n = 29 its low byte 42 has arrived, yet the field
    // must be 0: half a value is not stored.
    if (n < 30) {
      EXPECT_EQ(0, p.body.deviceId);
    }
  }
}

TEST(DL_Info, CopyKeepsItsOwnPayload) {
  // On the heap, so that the source and its payload are gone before the copy is looked at; a
  // payload shared between them would dangle.
  auto* source = new DL_Info(Read(Bytes(std::string("80 00 00 05 ") + kFields), true));
  const DL_Info copy(*source);
  delete source;
  EXPECT_EQ("AA BB CC", Hex(copy.Payload(), copy.PayloadLength()));
  EXPECT_EQ(0x42, copy.body.deviceId);
}

TEST(DL_Info, PayloadLimit) {
  DL_Info p;
  // One byte more than the packet's 16-bit length field can count.
  std::vector<uint8_t> big(0x10000, 1);
  EXPECT_THROW(p.SetPayload(big.data(), big.size()), ZRXmsg);
  p.SetPayload(big.data(), 0xFFFF);
  EXPECT_EQ(0xFFFF, p.PayloadLength());
}

TEST(ResponseStatus, TheThreeMappings) {
  struct Case {
    uint32_t value;
    XL::ResponseStatus fromPacket;
    uint32_t toPacket;
    uint8_t toProgram;
  } cases[] = {
      {0, XL::ResponseOkay, 0, 0},
      {1, XL::ResponseBadPacket, 2, 2},
      {2, XL::ResponseTimeout, 1, 1},
      {3, XL::ResponseSiteNotConnected, 3, 5},
      {4, XL::ResponseSiteNotResponding, 4, 4},
      {5, XL::ResponseBadPacket, 1, 1},
      {6, XL::ResponseBadPacket, 1, 1},
      {7, XL::ResponseBadPacket, 1, 1},
  };
  // One number is used with two meanings: a packet status for the first function, a response
  // status for the other two. Packet status 1 reads as a bad packet, while response 1 goes out as
  // packet status 2.
  for (const auto& c : cases) {
    EXPECT_EQ(c.fromPacket, XL::ResponseStatusFromPacket(c.value)) << c.value;
    EXPECT_EQ(c.toPacket, XL::PacketStatusFromResponse(static_cast<int32_t>(c.value))) << c.value;
    EXPECT_EQ(c.toProgram, XL::ProgramStatusFromResponse(static_cast<int32_t>(c.value))) << c.value;
  }
}

}  // namespace
