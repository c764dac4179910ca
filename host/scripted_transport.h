// The tool's transport: canned device answers read from a file, one line per frame that awaits
// a reply, in order:
//   timeout              no reply (0 bytes)
//   status N [HEX ...]   a reply packet with status N and the payload bytes
//   reply HEX ...        a reply packet with status 0 and the payload bytes
// Blank lines and lines starting with '#' are skipped; past the last line every frame times out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ScriptedTransport {
 public:
  // Reads the script text of the file named name; false with a reason naming the line that is
  // not understood.
  bool Load(const std::string& name, const std::string& text, std::string& reason);

  // The HostCallback: context is the transport.
  static int32_t Callback(void* context, const uint8_t* frame, int32_t frameLength,
                          uint8_t* replyBuffer, int32_t* replyLength);

  size_t FramesSent() const { return mSent; }

 private:
  struct Answer {
    bool timeout = true;
    uint32_t status = 0;
    std::vector<uint8_t> payload;
  };
  std::vector<Answer> mAnswers;
  size_t mNext = 0;
  size_t mSent = 0;
};
