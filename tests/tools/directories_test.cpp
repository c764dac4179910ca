/*
 * Checks how the base and style sheet directories are fetched from a directory component and kept
 * for the life of the process. A failed, refused or empty answer is not kept, so a later call asks
 * again; a good one is kept even if the settings change. Since what is kept is shared by the
 * process, the fixture clears it before and after each test.
 */
#include "tools/directories.h"

#include <atomic>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "platform/directory_service.h"
#include "platform/host_settings.h"

namespace {

class FakeDirectories : public Platform::DirectoryService {
 public:
  explicit FakeDirectories(std::u16string base) : mBase(std::move(base)) {}
  Platform::HRESULT GetBaseDirectory(std::u16string& d) override {
    d = mBase;
    return 0;
  }
  Platform::HRESULT GetStyleSheetDirectory(int32_t which, std::u16string& d) override {
    // Any selector other than 0 gives a wrong name, so the test also proves which one the caller
    // asks for.
    d = which == 0 ? u"C:\\Styles" : u"wrong";
    return 0;
  }

 private:
  std::u16string mBase;
};

// Calls one of the static getters and gives the text of the exception it throws, or "no failure".
std::string Message(ZRString (*get)()) {
  try {
    get();
  } catch (const ZRXmsg& e) {
    return e.Message().Str();
  }
  return "no failure";
}

// The directories are kept for the process: each test starts from none kept.
class VelmoraDirectoriesTest : public ::testing::Test {
 protected:
  void SetUp() override { VelmoraDirectories::Forget(); }
  void TearDown() override { VelmoraDirectories::Forget(); }
};

TEST_F(VelmoraDirectoriesTest, MissingComponentThenRetry) {
  {
    Platform::ScopedComponentOverride missing(
        Platform::kDirectoryServiceProgId, []() -> Platform::ComponentPtr {
          throw Platform::ComError(Platform::kHrInvalidClassString);
        });
    EXPECT_EQ("Missing Configuration Information: Invalid class string",
              Message(VelmoraDirectories::GetBaseDirectory));
    EXPECT_EQ("Missing Configuration Information: Invalid class string",
              Message(VelmoraDirectories::GetStyleSheetDirectory));
  }
  {
    // A name with a NUL is refused, and not kept either.
    Platform::ScopedComponentOverride nul(Platform::kDirectoryServiceProgId, [] {
      // The length is given because the name holds a NUL: 5 characters, the NUL and 2 more make 8.
      // Without it the string would end at "/base".
      return std::make_shared<FakeDirectories>(std::u16string(u"/base\0/x", 8));
    });
    EXPECT_EQ("Missing Configuration Information: The directory name holds a NUL character",
              Message(VelmoraDirectories::GetBaseDirectory));
  }
  {
    // An empty answer is not kept.
    Platform::ScopedComponentOverride empty(Platform::kDirectoryServiceProgId,
                                            [] { return std::make_shared<FakeDirectories>(u""); });
    EXPECT_EQ(VelmoraDirectories::GetBaseDirectory(), "");
  }
  // The earlier overrides ended with their blocks, so this call succeeds only if none of their
  // outcomes was kept.
  Platform::ScopedComponentOverride present(Platform::kDirectoryServiceProgId, [] {
    return std::make_shared<FakeDirectories>(u"D:\\Velmora\u00E9");
  });
  // The component answers in UTF-16 and the result is single-byte text: U+00E9 becomes the byte
  // E9.
  EXPECT_EQ(VelmoraDirectories::GetBaseDirectory(), "D:\\Velmora\xE9");
  EXPECT_EQ(VelmoraDirectories::GetStyleSheetDirectory(), "C:\\Styles");
}

TEST_F(VelmoraDirectoriesTest, KeptForTheProcess) {
  Platform::ReplaceHostSettings(
      Platform::HostSettings::FromText("[Directories]\nBase=/srv/host/\nStyleSheets=/srv/xsl\n"));
  EXPECT_EQ(VelmoraDirectories::GetBaseDirectory(), "/srv/host/");  // the built-in default
  // Base was already fetched, so the new value must not show.
  Platform::ReplaceHostSettings(Platform::HostSettings::FromText("[Directories]\nBase=/other\n"));
  EXPECT_EQ(VelmoraDirectories::GetBaseDirectory(), "/srv/host/");
  // The two directories are kept separately, each from its own first call. This one is first asked
  // for after the replacement, whose settings name no style sheets; fetching both at once would
  // have given /srv/xsl.
  EXPECT_EQ(VelmoraDirectories::GetStyleSheetDirectory(), "");
}

TEST_F(VelmoraDirectoriesTest, ConcurrentFirstCallsCreateComponentOnce) {
  std::atomic<int> created{0};
  std::atomic<int> waiting{0};
  Platform::ScopedComponentOverride fake(Platform::kDirectoryServiceProgId, [&] {
    ++created;
    return std::make_shared<FakeDirectories>(u"/base");
  });
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<std::string> got(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread counts itself in and spins until all 8 have arrived, so that the first calls
      // overlap as closely as possible.
      ++waiting;
      while (waiting < kThreads) std::this_thread::yield();
      // Each thread writes only its own slot of a vector sized beforehand, so the results need no
      // lock.
      got[i] = VelmoraDirectories::GetBaseDirectory().Str();
    });
  }
  for (auto& t : threads) t.join();
  // Threads that lose the race must wait for the first one's answer instead of creating a
  // component of their own.
  EXPECT_EQ(1, created);
  for (const auto& g : got) EXPECT_EQ("/base", g);
}

}  // namespace
