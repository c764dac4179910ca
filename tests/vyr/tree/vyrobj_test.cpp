/*
 * Checks what the tree object classes promise about labels, optional tables, visitors and cloning.
 * The first tests build plain VYRObj instances from small argument sets. The clone tests run over
 * AllClasses, which pairs each class with a factory and the visitor path expected for it. A clone
 * must have the same class and fields, containers of its own and no owning tree, and it must stay
 * usable after the tree of its original is destroyed.
 */
#include "vyr/tree/vyrobj.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vyr/tree/moduleobj.h"
#include "vyr/tree/objlist.h"
#include "vyr/tree/registerclasses.h"
#include "vyr/tree/vyrobj_visitor.h"

namespace {

VYRObjArgs Args(const char* name, const char* label = nullptr) {
  VYRObjArgs a;
  a.handle = 9;
  a.classId = 1;
  a.name = name;
  // A null label leaves the argument unset, while "" sets an empty label; the tests rely on this
  // difference.
  if (label) a.label = ZRString(label);
  return a;
}

TEST(VYRObj, LabelEqualToTheNameIsNotStored) {
  struct Case {
    const char* label;
    bool stored;
  };
  // The comparison is exact: "volts" differs from "Volts" in case and is stored, and so is an
  // empty label.
  for (const Case& c : {Case{"Volts", false}, Case{"volts", true}, Case{"", true}}) {
    VYRObj built(Args("Volts", c.label));
    EXPECT_EQ(built.HasLabel(), c.stored) << c.label;
    EXPECT_EQ(built.GetLabel(), c.label);

    // Starts with a stored label, so setting "Volts" has to remove "Other" and not merely skip the
    // store.
    VYRObj relabelled(Args("Volts", "Other"));
    relabelled.SetLabel(c.label);
    EXPECT_EQ(relabelled.HasLabel(), c.stored) << c.label;
    EXPECT_EQ(relabelled.GetLabel(), c.label);
  }
  VYRObj plain(Args("Volts"));
  EXPECT_FALSE(plain.HasLabel());
  // Without a stored label the name is returned.
  EXPECT_EQ(plain.GetLabel(), "Volts");
  EXPECT_EQ(plain.GetComment(), "");
}

TEST(VYRObj, AbsentAndEmptyTablesStayApartAndMissingLevelsAreZero) {
  VYRObj none(Args("a"));
  EXPECT_EQ(none.SecurityLevels(), nullptr);
  EXPECT_EQ(none.Descriptors(), nullptr);
  // A missing table and a table without the method both give level 0, so callers need no null
  // check before asking for a level.
  EXPECT_EQ(none.GetSecurityLevel(21), 0u);

  VYRObjArgs a = Args("b");
  a.securityLevels = std::make_unique<SecurityLevelTable>();
  a.descriptors = std::make_unique<DescriptorList>();
  // The arguments hold unique_ptr members, so they can only be moved; the object takes over the
  // tables.
  VYRObj empty(std::move(a));
  ASSERT_NE(empty.SecurityLevels(), nullptr);
  EXPECT_TRUE(empty.SecurityLevels()->empty());
  ASSERT_NE(empty.Descriptors(), nullptr);
  EXPECT_EQ(empty.GetSecurityLevel(21), 0u);

  VYRObjArgs b = Args("c");
  // Given with 21 before 1, so that the last check shows the order comes from the table and not
  // from the input.
  b.securityLevels = std::make_unique<SecurityLevelTable>(SecurityLevelTable{{21, 3}, {1, 7}});
  VYRObj some(std::move(b));
  EXPECT_EQ(some.GetSecurityLevel(21), 3u);
  EXPECT_EQ(some.GetSecurityLevel(1), 7u);
  EXPECT_EQ(some.GetSecurityLevel(22), 0u);
  // Levels are listed by method id.
  EXPECT_EQ(some.SecurityLevels()->begin()->first, 1u);
}

// Records which Visit ran, with the defaults forwarding along the class chain.
class ChainVisitor : public VYRObjVisitor {
 public:
  // Collects the class names in the order visited, with ">" after each one that forwards.
  std::string seen;
  void Visit(const VYRObj&) override { seen += "VYRObj"; }
  void Visit(const RegisterObj& o) override {
    seen += "RegisterObj>";
    // The qualified call runs the default for this type, which forwards to the Visit of the base
    // class and so comes back to this visitor. An unqualified call would recurse without end.
    VYRObjVisitor::Visit(o);
  }
  // ArrayRegisterObj has no override here, so it passes through unseen: an EventLogRegisterObj
  // gives "LogRegisterObj>RegisterObj>VYRObj".
  void Visit(const LogRegisterObj& o) override {
    seen += "LogRegisterObj>";
    VYRObjVisitor::Visit(o);
  }
  void Visit(const ModuleObj& o) override {
    seen += "ModuleObj>";
    VYRObjVisitor::Visit(o);
  }
};

// Builds a new set on each call, because the tables inside are moved into the object. The label
// differs from the name, so it is really stored and the clone has to carry it.
VYRObjArgs FullArgs() {
  VYRObjArgs a;
  a.handle = 0x123;
  a.classId = 23;
  a.parent = 0x100;
  a.name = "Name";
  a.label = ZRString("Label");
  a.comment = ZRString("Comment");
  a.descriptors = std::make_unique<DescriptorList>(DescriptorList{"d1", "d2"});
  a.securityLevels = std::make_unique<SecurityLevelTable>(SecurityLevelTable{{21, 2}});
  return a;
}

ModuleArgs FullModuleArgs() {
  ModuleArgs m;
  // Differs from the state 1 that the XML reader uses by default, so a clone that lost the field
  // would not pass by chance.
  m.state = -1;
  m.setupCounter = 4;
  m.updateCounter = 5;
  m.updatePeriod = ZRString("1000");
  m.inputClasses = std::make_unique<InputClassesList>();
  // Appends one entry made of two class ids, not two entries.
  m.inputClasses->Append({23, 24});
  m.inputs = std::make_unique<CompleteHandleList>(
      CompleteHandleList{CompleteObjectHandle(0x10), CompleteObjectHandle(0x11, "site.dev")});
  m.outputs = std::make_unique<HandleList>(HandleList{0x20});
  m.setups = std::make_unique<HandleList>(HandleList{0x30, 0x31});
  m.inputNames = std::make_unique<NameList>(NameList{"Source"});
  return m;
}

// One class under test: the expected ClassName, the text ChainVisitor must collect, and a factory.
// A factory is needed because each test wants a new object and the arguments cannot be copied.
struct CloneCase {
  const char* className;
  const char* visits;
  std::function<std::unique_ptr<VYRObj>()> make;
};

std::vector<CloneCase> AllClasses() {
  // The lambdas capture this by value since they run after the function has returned; a reference
  // would dangle. Each constructor is then given the address of the lambda's own copy.
  const ZRString text("5u");
  return {
      {"VYRObj", "VYRObj", [] { return std::make_unique<VYRObj>(FullArgs()); }},
      {"RegisterObj", "RegisterObj>VYRObj",
       [text] { return std::make_unique<RegisterObj>(FullArgs(), &text, 7); }},
      {"CalendarObj", "RegisterObj>VYRObj",
       [] {
         CalendarTexts t;
         t.profileNames = ZRString("StringArrayType { \"a\" }");
         return std::make_unique<CalendarObj>(FullArgs(), 7, nullptr, 3, t);
       }},
      {"ArrayRegisterObj", "RegisterObj>VYRObj",
       [text] {
         return std::make_unique<ArrayRegisterObj>(FullArgs(), &text, 7, nullptr, 10, 11);
       }},
      {"LogRegisterObj", "LogRegisterObj>RegisterObj>VYRObj",
       [text] {
         return std::make_unique<LogRegisterObj>(FullArgs(), &text, 7, nullptr, 10, 11, 12);
       }},
      {"EventLogRegisterObj", "LogRegisterObj>RegisterObj>VYRObj",
       [text] {
         return std::make_unique<EventLogRegisterObj>(FullArgs(), &text, 7, nullptr, 10, 11, 12,
                                                      13);
       }},
      {"BoundedObj", "RegisterObj>VYRObj",
       [text] {
         return std::make_unique<BoundedObj>(FullArgs(), &text, 7, nullptr,
                                             std::make_unique<BoundList>(BoundList{0, 10}));
       }},
      {"EnumObj", "RegisterObj>VYRObj",
       [text] {
         return std::make_unique<EnumObj>(FullArgs(), &text, 7, nullptr,
                                          std::make_unique<EnumOptions>(EnumOptions{{1, "On"}}));
       }},
      {"AddressRegisterObj", "RegisterObj>VYRObj",
       [text] {
         return std::make_unique<AddressRegisterObj>(
             FullArgs(), &text, 7, nullptr, std::make_unique<ClassIdList>(ClassIdList{1, 1, 1}));
       }},
      {"BoolObj", "RegisterObj>VYRObj",
       [text] {
         BoolTexts t;
         t.onName = ZRString("On");
         return std::make_unique<BoolObj>(FullArgs(), &text, 7, nullptr, t);
       }},
      {"ModuleObj", "ModuleObj>VYRObj",
       [] { return std::make_unique<ModuleObj>(FullArgs(), FullModuleArgs()); }},
      {"ManagerObj", "ModuleObj>VYRObj",
       [] {
         return std::make_unique<ManagerObj>(FullArgs(), FullModuleArgs(),
                                             ManagerArgs{511, 2, 16, -3});
       }},
  };
}

TEST(VYRObj, CloneOfEveryClassKeepsClassAndFieldsWithoutOwner) {
  for (const CloneCase& c : AllClasses()) {
    SCOPED_TRACE(c.className);
    ObjList tree;
    // The tree takes ownership, and first is the pointer to the object inside it.
    VYRObj* original = tree.Insert(c.make()).first;
    // The original must have an owner, or the null owner of the clone would prove nothing.
    ASSERT_EQ(original->OwningTree(), &tree);
    EXPECT_STREQ(original->ClassName(), c.className);

    std::unique_ptr<VYRObj> clone = original->Clone();
    EXPECT_STREQ(clone->ClassName(), c.className);
    // Catches a class that inherits Clone from its base and would come back as that base, with its
    // own fields lost.
    EXPECT_EQ(typeid(*clone), typeid(*original));
    EXPECT_EQ(clone->OwningTree(), nullptr);
    EXPECT_EQ(clone->Handle(), 0x123u);
    EXPECT_EQ(clone->ClassId(), 23u);
    EXPECT_EQ(clone->ParentHandle(), 0x100u);
    EXPECT_EQ(clone->GetLabel(), "Label");
    EXPECT_EQ(clone->GetComment(), "Comment");
    ASSERT_NE(clone->Descriptors(), nullptr);
    // Different addresses with equal contents show that the list was copied, not shared.
    EXPECT_NE(clone->Descriptors(), original->Descriptors());
    EXPECT_EQ(*clone->Descriptors(), *original->Descriptors());
    ASSERT_NE(clone->SecurityLevels(), nullptr);
    EXPECT_NE(clone->SecurityLevels(), original->SecurityLevels());
    EXPECT_EQ(clone->GetSecurityLevel(21), 2u);

    ChainVisitor visitor;
    clone->Accept(visitor);
    EXPECT_EQ(visitor.seen, c.visits);
  }
}

// The clone owns its containers: it stays whole when the tree of the original is gone.
TEST(VYRObj, CloneOutlivesTheOriginal) {
  for (const CloneCase& c : AllClasses()) {
    SCOPED_TRACE(c.className);
    // Declared outside the inner block so that it survives the tree, which destroys the original
    // at the closing brace.
    std::unique_ptr<VYRObj> clone;
    {
      ObjList tree;
      clone = tree.Insert(c.make()).first->Clone();
    }
    // From here on, a container still shared with the original would already be freed.
    EXPECT_EQ(clone->Descriptors()->at(1), "d2");
    // The casts are separate checks and not a chain of else, because a derived object matches
    // several: a ManagerObj also runs the ModuleObj block, and an EventLogRegisterObj also the
    // RegisterObj one.
    if (auto* m = dynamic_cast<ManagerObj*>(clone.get())) {
      EXPECT_EQ(m->ManagedClass(), 511u);
      EXPECT_EQ(m->AggregateSetupCounter(), 2u);
      EXPECT_EQ(m->Capacity(), 16u);
      EXPECT_EQ(m->CollectiveState(), -3);
    }
    if (auto* m = dynamic_cast<ModuleObj*>(clone.get())) {
      EXPECT_EQ(m->InputNames()->at(0), "Source");
      EXPECT_EQ(m->Inputs()->at(1), CompleteObjectHandle(0x11, "site.dev"));
      EXPECT_EQ(*m->Setups(), (HandleList{0x30, 0x31}));
      EXPECT_EQ(m->InputClasses()->Entries().at(0), (InputClassesList::Entry{23, 24}));
      EXPECT_EQ(*m->UpdatePeriod(), "1000");
      EXPECT_EQ(m->State(), -1);
    }
    if (auto* r = dynamic_cast<RegisterObj*>(clone.get())) {
      EXPECT_EQ(r->Time(), 7u);
    }
    if (auto* r = dynamic_cast<EventLogRegisterObj*>(clone.get())) {
      // The constructor got 10, 11, 12 and 13 in this order; as the four values differ, a swapped
      // pair would show.
      EXPECT_EQ(r->Depth(), 10u);
      EXPECT_EQ(r->Rollover(), 11u);
      EXPECT_EQ(r->Position(), 12u);
      EXPECT_EQ(r->AlarmRollover(), 13u);
    }
    if (auto* r = dynamic_cast<BoundedObj*>(clone.get())) {
      EXPECT_EQ(r->Bounds()->at(1), 10.0);
    }
    if (auto* r = dynamic_cast<EnumObj*>(clone.get())) {
      EXPECT_EQ(r->Options()->at(1), "On");
    }
    if (auto* r = dynamic_cast<AddressRegisterObj*>(clone.get())) {
      EXPECT_EQ(r->AllowedClasses()->size(), 3u);
    }
    if (auto* r = dynamic_cast<BoolObj*>(clone.get())) {
      EXPECT_EQ(*r->OnName(), "On");
      // Only the on name was set; a text that was not given must stay null in the clone.
      EXPECT_EQ(r->OffName(), nullptr);
    }
  }
}

}  // namespace
