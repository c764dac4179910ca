/*
 * Plays back a script of device answers. Load turns the text into a queue of Answer entries, and
 * Callback takes the next one for each readable frame that wants a reply, packing it into a copy
 * of the sent packet. Load has to come first, since with an empty queue every frame gets a reply
 * length of 0.
 */
#include "scripted_transport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "xl/dl_info.h"

bool ScriptedTransport::Load(const std::string& path, const std::string& text,
                             std::string& reason) {
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word[0] == '#') continue;
    // A new Answer is a time-out by default, so the "timeout" word needs no further fields.
    Answer a;
    if (word == "timeout") {
      mAnswers.push_back(a);
      continue;
    }
    a.timeout = false;
    if (word == "status") {
      std::string n;
      char* end = nullptr;
      errno = 0;
      // The first character must be a digit because strtoull would also take a sign. Base 0 reads
      // "0x10" as 16 and "010" as 8. When the number is missing or starts otherwise, end stays
      // null and the test below refuses the line.
      const unsigned long long v =
          (words >> n) && n[0] >= '0' && n[0] <= '9' ? std::strtoull(n.c_str(), &end, 0) : 0;
      if (!end || *end != '\0' || errno == ERANGE || v > 0xFFFFFFFFu) {
        reason = path + ":" + std::to_string(number) + ": status needs a number from 0 to " +
                 std::to_string(0xFFFFFFFFu) + (n.empty() ? "" : ", not " + n);
        return false;
      }
      a.status = static_cast<uint32_t>(v);
    } else if (word != "reply") {
      reason = path + ":" + std::to_string(number) + ": unknown word " + word;
      return false;
    }
    for (std::string hex; words >> hex;) {
      char* end = nullptr;
      // The whole word must be hex and fit a byte: "1F" gives 31, while "100" is 256 and is
      // refused.
      const unsigned long b = std::strtoul(hex.c_str(), &end, 16);
      if (*end != '\0' || b > 0xFF) {
        reason = path + ":" + std::to_string(number) + ": not a hex byte: " + hex;
        return false;
      }
      a.payload.push_back(static_cast<uint8_t>(b));
    }
    if (a.payload.size() > DL_Info::kMaxPayload) {
      reason = path + ":" + std::to_string(number) + ": more than " +
               std::to_string(DL_Info::kMaxPayload) + " bytes, which no packet carries";
      return false;
    }
    mAnswers.push_back(a);
  }
  return true;
}

int32_t ScriptedTransport::Callback(void* context, const uint8_t* frame, int32_t frameLength,
                                    uint8_t* replyBuffer, int32_t* replyLength) {
  auto* t = static_cast<ScriptedTransport*>(context);
  ++t->mSent;
  DL_Info sent;
  ByteReader in(frame, frameLength > 0 ? static_cast<size_t>(frameLength) : 0);
  try {
    ReadDL_Info(in, sent, false);
  } catch (...) {
    *replyLength = 0;
    return 0;
  }
  // A frame that wants no reply takes no answer from the script.
  if (sent.flags & DL_Info::kNoReply) {
    *replyLength = 0;
    return 0;
  }
  if (t->mNext >= t->mAnswers.size() || t->mAnswers[t->mNext].timeout || !replyBuffer) {
    // A scripted time-out is used up like any other answer, and so is an answer that has no buffer
    // to go to, which keeps later frames in step with the script.
    if (t->mNext < t->mAnswers.size()) ++t->mNext;
    *replyLength = 0;
    return 0;
  }
  const Answer& a = t->mAnswers[t->mNext++];
  DL_Info reply(sent);
  reply.status = a.status;
  reply.SetPayload(a.payload.data(), a.payload.size());
  ByteWriter out;
  WriteDL_Info(reply, out);
  // replyLength still holds the buffer's capacity here. A longer packet is cut to fit, and the
  // length returned is that of the part copied.
  const size_t n = std::min(out.Size(), static_cast<size_t>(std::max(*replyLength, 0)));
  std::copy(out.Data(), out.Data() + n, replyBuffer);
  *replyLength = static_cast<int32_t>(n);
  return 0;
}
