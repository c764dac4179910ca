/*
 * Exercises the component registry: creation by ProgID, the errors that callers see, overrides on
 * top of built-ins, the cookie table and the apartment hooks. The fake objects count into a
 * FakeState owned by the test, which shows which factory ran and how often. Registrations are
 * shared by the whole process, so the tests use scoped overrides and ProgIDs of their own.
 */
#include "platform/components.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tools/zrxmsg.h"

namespace {

class Greeter : public Platform::Component {
 public:
  virtual int Greet() = 0;
};

// A fake that counts creations and calls and fails on demand, as tests of the callers do.
struct FakeState {
  int created = 0;
  int calls = 0;
  bool failCreate = false;
  bool failCall = false;
};

class FakeGreeter : public Greeter {
 public:
  // Only a reference is kept, so the FakeState must outlive the objects and the factories made
  // from it.
  explicit FakeGreeter(FakeState& s) : mState(s) {}
  int Greet() override {
    ++mState.calls;
    if (mState.failCall) {
      throw Platform::ComError(Platform::kHrFail, u"greeter is off");
    }
    return 42;
  }

 private:
  FakeState& mState;
};

Platform::ComponentFactory FakeFactory(FakeState& s) {
  return [&s]() -> Platform::ComponentPtr {
    // Counted before the throw, so that a failed attempt shows in the count too.
    ++s.created;
    if (s.failCreate) throw Platform::ComError(Platform::kHrNotImpl);
    return std::make_shared<FakeGreeter>(s);
  };
}

// A component that is no Greeter, for the wrong-interface case and for tests where only the
// object's identity counts.
class Plain : public Platform::Component {};

std::string TextOf(const Platform::ComError& e) {
  return ComErrorText(e).Data();
}

TEST(Components, UnknownProgIdFailsWithInvalidClassString) {
  try {
    Platform::CreateComponent("Nobody.Here");
    FAIL() << "created an unregistered component";
  } catch (const Platform::ComError& e) {
    // The code has its top bit set, so the cast is needed to compare it with the negative signed
    // value.
    EXPECT_EQ(e.HResult(), static_cast<int32_t>(0x800401F3));
    EXPECT_FALSE(e.HasErrorInfo());
    // Without a description of its own, the error's text comes from its code.
    EXPECT_EQ(TextOf(e), "Invalid class string");
  }
  EXPECT_FALSE(Platform::IsComponentRegistered("Nobody.Here"));
}

TEST(Components, CreationFailuresReachCallersAsComError) {
  struct Case {
    const char* name;
    Platform::ComponentFactory factory;
    Platform::HRESULT hr;
  };
  FakeState failing;
  failing.failCreate = true;
  const Case cases[] = {
      {"factory throws", FakeFactory(failing), Platform::kHrNotImpl},
      {"no object", [] { return Platform::ComponentPtr(); }, Platform::kHrPointer},
      {"wrong interface", [] { return std::make_shared<Plain>(); }, Platform::kHrNoInterface},
  };
  for (const Case& c : cases) {
    // The override ends with each pass of the loop, which frees the ProgID for the next case.
    Platform::ScopedComponentOverride fake("Test.Greeter", c.factory);
    try {
      Platform::CreateComponentAs<Greeter>("Test.Greeter");
      // Unlike FAIL, this does not return from the test, so the remaining cases still run.
      ADD_FAILURE() << c.name;
    } catch (const Platform::ComError& e) {
      EXPECT_EQ(e.HResult(), c.hr) << c.name;
    }
  }
  // Only the first case uses this state; a count of 1 also shows that a failed creation is not
  // tried again.
  EXPECT_EQ(failing.created, 1);
}

TEST(Components, OverrideWinsOverBuiltinUntilRemoved) {
  // Both fakes answer 42, so only the two separate counters can tell which factory was used.
  FakeState builtin, fake;
  Platform::RegisterBuiltinComponent("Test.Layered", FakeFactory(builtin));
  {
    // ProgIDs are matched without regard to case.
    Platform::ScopedComponentOverride guard("TEST.layered", FakeFactory(fake));
    EXPECT_EQ(Platform::CreateComponentAs<Greeter>("Test.Layered")->Greet(), 42);
  }
  // The guard is gone here, so the built-in answers again.
  EXPECT_EQ(Platform::CreateComponentAs<Greeter>("test.LAYERED")->Greet(), 42);
  EXPECT_EQ(fake.created, 1);
  EXPECT_EQ(builtin.created, 1);
  EXPECT_TRUE(Platform::IsComponentRegistered("Test.Layered"));
}

TEST(Components, EachCreationIsANewObjectAndCallFailuresCarryTheDescription) {
  FakeState s;
  Platform::ScopedComponentOverride guard("Test.Counted", FakeFactory(s));
  auto a = Platform::CreateComponentAs<Greeter>("Test.Counted");
  auto b = Platform::CreateComponentAs<Greeter>("Test.Counted");
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(s.created, 2);
  // The switch is read at call time through the shared state, so it also affects objects that
  // already exist.
  s.failCall = true;
  try {
    a->Greet();
    FAIL();
  } catch (const Platform::ComError& e) {
    EXPECT_EQ(TextOf(e), "greeter is off");
  }
}

TEST(Components, InterfaceTableKeepsObjectsUnderCookies) {
  auto object = std::make_shared<Plain>();
  const uint32_t cookie = Platform::RegisterInterfaceInGlobal(object);
  EXPECT_NE(cookie, 0u);
  // Registering the same object again gives another cookie, and that second entry is not touched
  // by the revocation below.
  EXPECT_NE(Platform::RegisterInterfaceInGlobal(object), cookie);
  // The weak pointer allows the comparison below without the test itself owning the object.
  std::weak_ptr<Plain> watch = object;
  object.reset();
  EXPECT_EQ(Platform::GetInterfaceFromGlobal(cookie).get(), watch.lock().get());
  EXPECT_TRUE(Platform::RevokeInterfaceFromGlobal(cookie));
  EXPECT_FALSE(Platform::RevokeInterfaceFromGlobal(cookie));
  EXPECT_EQ(Platform::GetInterfaceFromGlobal(cookie), nullptr);
  EXPECT_THROW(Platform::RegisterInterfaceInGlobal(nullptr), Platform::ComError);
}

TEST(Components, ApartmentHooksNestPerThreadAndCount) {
  // The counters cover the whole process, so only differences from this starting point are
  // checked.
  const auto before = Platform::ApartmentCallCounts();
  EXPECT_FALSE(Platform::InApartment());
  // The first entry returns 0 and a nested one 1, like S_OK and S_FALSE in COM. Each entry needs
  // its own leave: after the first of the two leaves the thread is still inside.
  EXPECT_EQ(Platform::EnterApartment(Platform::Apartment::MultiThreaded), 0);
  EXPECT_EQ(Platform::EnterApartment(Platform::Apartment::MultiThreaded), 1);
  std::thread([] { EXPECT_FALSE(Platform::InApartment()); }).join();
  Platform::LeaveApartment();
  EXPECT_TRUE(Platform::InApartment());
  Platform::LeaveApartment();
  EXPECT_FALSE(Platform::InApartment());
  const auto after = Platform::ApartmentCallCounts();
  EXPECT_EQ(after.entered - before.entered, 2u);
  EXPECT_EQ(after.left - before.left, 2u);
}

TEST(ComponentsConcurrent, CreationWhileOverridesComeAndGo) {
  // The built-in stays underneath, so creation has to succeed whether or not the override exists
  // at that moment.
  Platform::RegisterBuiltinComponent("Test.Busy", [] { return std::make_shared<Plain>(); });
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    while (!stop) {
      Platform::RegisterComponent("Test.Busy", [] { return std::make_shared<Plain>(); });
      Platform::UnregisterComponent("Test.Busy");
    }
  });
  std::vector<std::thread> users;
  for (int i = 0; i < 4; ++i) {
    users.emplace_back([] {
      for (int n = 0; n < 2000; ++n) EXPECT_NE(Platform::CreateComponent("Test.Busy"), nullptr);
    });
  }
  for (auto& t : users) t.join();
  // Set only after the users have finished, so that the overrides keep changing until the last
  // creation.
  stop = true;
  flipper.join();
}

}  // namespace
