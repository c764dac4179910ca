// The progress of one reset command (a "CW" entry of an array format): the command is written,
// a check register read until it shows the expected value, and on five misses the next device
// password tried. It belongs to the request that runs the command, so no other request can
// break into its sequence.
#pragma once

#include <cstdint>

namespace XLVYR {

struct ResetControl {
  static constexpr int32_t kIdle = 0;
  static constexpr int32_t kWritten = 2;    // the check read is to be sent
  static constexpr int32_t kCheckSent = 3;  // waiting for the check read's answer
  static constexpr int32_t kConfirmed = 4;
  static constexpr int32_t kCandidateFailed = 5;
  static constexpr int32_t kMaxTries = 5;

  int32_t Tries = 0;  // check reads that missed for the current password
  int32_t State = kIdle;
  double CheckValue = 0.0;
  double CheckRegister = 0.0;

  // A good answer of the check read: confirmed on the expected value, else read again, and
  // after the fifth miss the password failed. True when confirmed.
  bool TakeCheckValue(int64_t value) {
    ++Tries;
    if (static_cast<double>(value) == CheckValue) {
      State = kConfirmed;
      Tries = 0;
      return true;
    }
    if (Tries >= kMaxTries) {
      State = kCandidateFailed;
      Tries = 0;
    } else {
      State = kWritten;
    }
    return false;
  }
};

}  // namespace XLVYR
