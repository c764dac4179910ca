/*
 * Checks a list of device passwords that is walked by numeric selectors and can be filled from the
 * host settings. Selector 0 gives the current candidate and 1 steps to the next, so the result
 * depends on the calls made before. A bad entry in the settings leaves the list empty and fills
 * the problem text.
 */
#include "xlvyr/translators/password_candidates.h"

#include <gtest/gtest.h>

#include "platform/host_settings.h"

namespace XLVYR {
namespace {

TEST(PasswordCandidates, SelectorsWalkTheList) {
  PasswordCandidates one({4711});
  EXPECT_EQ(4711, one.Select(0));
  EXPECT_EQ(-1, one.Select(1));  // no further candidate: back to the first
  EXPECT_EQ(4711, one.Select(0));
  // Selector 2 goes back to the first candidate and answers 1 as a status, not as a password; with
  // 4711 in the list the two cannot be confused.
  EXPECT_EQ(1, one.Select(2));
  EXPECT_EQ(-1, one.Select(3));

  PasswordCandidates two({1, 2});
  EXPECT_EQ(2, two.Select(1));
  EXPECT_EQ(2, two.Select(0));
  EXPECT_EQ(-1, two.Select(1));
  EXPECT_EQ(1, two.Select(0));
  EXPECT_EQ(2, two.Select(1));
  EXPECT_EQ(1, two.Select(2));
  EXPECT_EQ(1, two.Select(0));

  PasswordCandidates none;
  EXPECT_TRUE(none.Empty());
  EXPECT_EQ(PasswordCandidates::kEndMarker, none.Select(0));
  EXPECT_EQ(-1, none.Select(1));
}

TEST(PasswordCandidates, FromTheHostSettings) {
  struct Case {
    const char* text;
    std::vector<uint16_t> want;
    bool refused;
  } cases[] = {
      {"", {}, false},
      {"[KT2610]\nResetPasswords = 1234, 0 ,,65534\n", {1234, 0, 65534}, false},
      {"[kt2610]\nresetpasswords=7\n", {7}, false},
      {"[KT2610]\nResetPasswords = 65535\n", {}, true},
      {"[KT2610]\nResetPasswords = 1, 70000\n", {}, true},
      {"[KT2610]\nResetPasswords = 12x\n", {}, true},
      {"[KT2610]\nResetPasswords = -3\n", {}, true},
  };
  // Empty items between commas are skipped and 0 is a valid password. One bad item refuses the
  // whole list: "1, 70000" does not keep the 1.
  for (const Case& c : cases) {
    std::string problem;
    PasswordCandidates p =
        PasswordCandidates::FromSettings(Platform::HostSettings::FromText(c.text), &problem);
    EXPECT_EQ(c.refused, !problem.empty()) << c.text << problem;
    EXPECT_EQ(c.want.empty(), p.Empty()) << c.text;
    for (uint16_t want : c.want) {
      EXPECT_EQ(want, p.Select(0)) << c.text;
      p.Select(1);
    }
  }
  std::string problem;
  PasswordCandidates::FromSettings(
      Platform::HostSettings::FromText("[KT2610]\nResetPasswords = 65535\n"), &problem);
  EXPECT_EQ("[KT2610] ResetPasswords: not a device password (0-65534): '65535'", problem);
}

}  // namespace
}  // namespace XLVYR
