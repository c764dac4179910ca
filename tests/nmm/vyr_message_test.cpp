/*
 * Tests whole messages: a length prefix, a header and a body, read and written in one go. Read and
 * Write wrap the two module functions, and most tests compare what was written with a hex text.
 * The prefix is computed when writing and not relied on when reading, so an end of input is
 * noticed only as the bytes run out. The last test covers the base class, whose header has no
 * session id.
 */
#include "nmm/vyr_message.h"

#include <gtest/gtest.h>

#include "nmm_test_util.h"

using namespace nmm_test;

namespace {

ZEMTMessage Read(const std::vector<uint8_t>& bytes) {
  ZEMTMessage m;
  ByteReader in(bytes.data(), bytes.size());
  ReadZEMTMessage(in, m);
  return m;
}

std::vector<uint8_t> Write(const ZEMTMessage& m) {
  ByteWriter out;
  WriteZEMTMessage(out, m);
  return out.Take();
}

// The prefix counts itself: 2 bytes of prefix, 15 of header and 11 of body make 28, or 0x1C.
const char* const kRequest =
    "00 1C 00 2A 01 80 00 00 01 80 00 00 02 01 00 00 00 01 00 00 05 00 07 00 03 AA BB CC";

TEST(ZEMTMessage, ReadsAndWritesAProgramRequest) {
  const auto bytes = Bytes(kRequest);
  ZEMTMessage m = Read(bytes);
  ASSERT_NE(nullptr, m.Body());
  ASSERT_NE(nullptr, m.Body()->AsDUQ_MessageIncluded());
  EXPECT_EQ(0x05, m.Body()->GetActions());
  EXPECT_EQ(kRequest, Hex(Write(m)));
}

TEST(ZEMTMessage, ThePrefixIsNotTrustedButComputed) {
  // Prefix says 2 bytes, addresses come in 2 bytes, one byte trails the body.
  const ZEMTMessage m = Read(Bytes("00 02 00 2A 01 00 01 00 02 01 00 00 00 01 10 EE"));
  // The addresses grow to four bytes and the trailing EE is left out, so the new prefix is 2 + 15
  // + 2 = 19, or 0x13.
  EXPECT_EQ("00 13 00 2A 01 80 00 00 01 80 00 00 02 01 00 00 00 01 10", Hex(Write(m)));
}

// 0x7FFD plus a two-byte prefix is 0x7FFF, the largest value of the short form. One byte more
// needs the four-byte form, which counts its own 4 bytes: 0x7FFE + 4 = 0x8002.
TEST(ZEMTMessage, PrefixFormsAtTheBoundary) {
  struct Case {
    uint32_t headerAndBody;
    const char* prefix;
  } cases[] = {{0x7FFD, "7F FF"}, {0x7FFE, "80 00 80 02"}};
  for (const auto& c : cases) {
    ZEMTMessage m;
    auto* verbatim = new VerbatimIncluded;
    // Takes off the 15 bytes of a header without password and the 6 that a verbatim body has
    // before its contents: service, type and a four-byte count.
    verbatim->SetBytes(std::vector<uint8_t>(c.headerAndBody - 15 - 6, 0x55));
    m.SetBody(verbatim);
    const auto bytes = Write(m);
    const size_t prefix = bytes.size() - c.headerAndBody;
    EXPECT_EQ(c.prefix, Hex(bytes.data(), prefix));
    const ZEMTMessage again = Read(bytes);
    ASSERT_NE(nullptr, again.Body());
    EXPECT_EQ(c.headerAndBody - 15, again.Body()->GetLength());
  }
}

TEST(ZEMTMessage, EveryCutRaisesUnderflow) {
  CaptureErr err;
  const auto full = Bytes(kRequest);
  for (size_t n = 0; n < full.size(); ++n) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
    // 2 bytes of prefix and 15 of header.
    if (n == 17) {
      // Header complete, body absent: no body.
      EXPECT_EQ(nullptr, Read(cut).Body());
      continue;
    }
    EXPECT_THROW(Read(cut), UnderflowStream) << n;
  }
}

TEST(ZEMTMessage, ReplyEnvelopeClonesTheBody) {
  const ZEMTMessage request = Read(Bytes(kRequest));
  ZEMTMessage reply(request.Header(), request.Body());
  EXPECT_NE(request.Body(), reply.Body());
  reply.Header().MakeReply();
  // Actions 0x04 drop the program and add a status byte and a result length, which makes the body
  // 9 bytes and the prefix 2 + 15 + 9 = 26, or 0x1A. The request keeps 0x05 because the body was
  // cloned.
  reply.Body()->SetActions(0x04);
  EXPECT_EQ(0x05, request.Body()->GetActions());
  EXPECT_EQ("00 1A 00 2A 20 80 00 00 02 80 00 00 01 01 00 00 00 01 00 00 04 00 00 07 00 00",
            Hex(Write(reply)));
  // Writing a message that has no body raises, although reading one without a body is accepted.
  ZEMTMessage empty;
  EXPECT_THROW(Write(empty), ZRXmsg);
}

TEST(VYRMessage, BaseHeaderHasNoSessionId) {
  const auto bytes = Bytes("00 2A 01 80 00 00 01 80 00 00 02 01 10");
  VYRMessage m;
  ByteReader in(bytes.data(), bytes.size());
  m.ReadHeader(in);
  EXPECT_EQ(0u, m.Header().SessionId());
  // Reading stops after the second address, so the body bytes 01 10 are still in the reader.
  EXPECT_EQ(11u, in.Position());
  ByteWriter out;
  m.WriteHeader(out);
  EXPECT_EQ("00 2A 01 80 00 00 01 80 00 00 02", Hex(out.Take()));
}

}  // namespace
