// A text that lists every field of every object of a tree, for comparing trees in tests.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "vyr/tree/moduleobj.h"
#include "vyr/tree/objlist.h"
#include "vyr/tree/registerclasses.h"
#include "vyr/tree/vyrobj_visitor.h"

namespace tree_test {

// Builds a text for one object by letting the object pick the Visit overload for its class. Each
// overload for a derived class first calls the overload of its base through a static_cast and then
// appends its own fields to out, so the base fields come first. Describe runs a new Describer for
// one object, and DescribeTree collects the texts of a whole tree by handle, ready to be compared
// as a map.
class Describer : public VYRObjVisitor {
 public:
  std::ostringstream out;

  void Visit(const VYRObj& o) override {
    out << o.ClassName() << " h=" << o.Handle() << " c=" << o.ClassId() << " p=" << o.ParentHandle()
        << " n=" << Q(o.Name());
    // GetLabel falls back to the name, so printing it without this check would hide whether a
    // label is stored.
    if (o.HasLabel()) out << " l=" << Q(o.GetLabel());
    out << " cm=" << Q(o.GetComment());
    // A missing table prints nothing and an empty one prints " sl{}", so the two stay apart in a
    // comparison. The table {21: 2} prints " sl{21:2 }".
    if (const auto* s = o.SecurityLevels()) {
      out << " sl{";
      for (const auto& [m, l] : *s) out << m << ':' << l << ' ';
      out << '}';
    }
    if (const auto* d = o.Descriptors()) List(" ds", *d);
  }
  void Visit(const RegisterObj& o) override {
    Visit(static_cast<const VYRObj&>(o));
    // Opt writes none without quotes for an absent text, while a text that reads none comes out
    // quoted.
    out << " t=" << o.Time() << " v=" << Opt(o.ValueText());
  }
  void Visit(const CalendarObj& o) override {
    Visit(static_cast<const RegisterObj&>(o));
    const CalendarTexts& t = o.Texts();
    out << " ad=" << o.ActivityDepth() << " cv=" << Opt(t.calendarValue)
        << " pv=" << Opt(t.profileValue) << " pn=" << Opt(t.profileNames)
        << " pl=" << Opt(t.profileLabels);
  }
  void Visit(const ArrayRegisterObj& o) override {
    Visit(static_cast<const RegisterObj&>(o));
    out << " dp=" << o.Depth() << " r=" << o.Rollover();
  }
  void Visit(const LogRegisterObj& o) override {
    Visit(static_cast<const ArrayRegisterObj&>(o));
    out << " ps=" << o.Position();
  }
  void Visit(const EventLogRegisterObj& o) override {
    // The cast picks the overload at compile time; without it this method would call itself
    // forever. For this class the fields come from VYRObj, RegisterObj, ArrayRegisterObj,
    // LogRegisterObj and then here.
    Visit(static_cast<const LogRegisterObj&>(o));
    out << " ar=" << o.AlarmRollover();
  }
  void Visit(const BoundedObj& o) override {
    Visit(static_cast<const RegisterObj&>(o));
    // The format writes a bounds element always: no bounds and an empty list read alike.
    List(" bo", o.Bounds() ? *o.Bounds() : BoundList{});
  }
  void Visit(const EnumObj& o) override {
    Visit(static_cast<const RegisterObj&>(o));
    if (const auto* e = o.Options()) {
      out << " eo{";
      for (const auto& [k, v] : *e) out << k << ':' << Q(v) << ' ';
      out << '}';
    }
  }
  void Visit(const AddressRegisterObj& o) override {
    Visit(static_cast<const RegisterObj&>(o));
    if (const auto* a = o.AllowedClasses()) List(" ac", *a);
  }
  void Visit(const BoolObj& o) override {
    Visit(static_cast<const RegisterObj&>(o));
    out << " on=" << Opt(o.OnName()) << " of=" << Opt(o.OffName()) << " onl=" << Opt(o.OnLabel())
        << " ofl=" << Opt(o.OffLabel());
  }
  void Visit(const ModuleObj& o) override {
    Visit(static_cast<const VYRObj&>(o));
    out << " s=" << o.State() << " sc=" << o.SetupCounter() << " uc=" << o.UpdateCounter()
        << " up=" << Opt(o.UpdatePeriod());
    if (const auto* i = o.Inputs()) {
      out << " ih[";
      // Handles print in decimal: handle 0x11 on node site.dev gives 17@"site.dev".
      for (const auto& h : *i) out << h.Handle() << '@' << Q(h.NodeName()) << ' ';
      out << ']';
    }
    if (const auto* l = o.Outputs()) List(" oh", *l);
    if (const auto* l = o.Setups()) List(" sh", *l);
    if (const auto* l = o.InputNames()) List(" in", *l);
    if (const auto* c = o.InputClasses()) {
      // What each entry stands for, whichever of its two forms it has.
      out << " ic[";
      for (uint32_t i = 0; i < c->Count(); ++i) {
        const InputClassDescription d = c->Describe(i);
        out << '(' << d.startRange << ' ' << d.endRange << ' ' << InputTypeText(d.inputType);
        List(" c", d.allowedClasses);
        out << ')';
      }
      out << ']';
    }
  }
  void Visit(const ManagerObj& o) override {
    Visit(static_cast<const ModuleObj&>(o));
    out << " mc=" << o.ManagedClass() << " as=" << o.AggregateSetupCounter()
        << " cp=" << o.Capacity() << " cs=" << o.CollectiveState();
  }

 private:
  static std::string Q(const ZRString& s) { return '"' + s.Str() + '"'; }
  static std::string Opt(const ZRString* s) { return s ? Q(*s) : "none"; }
  static std::string Opt(const std::optional<ZRString>& s) { return s ? Q(*s) : "none"; }
  // Numbers are streamed as they are and ZRString elements go through Q, so an empty string still
  // shows as "" in the list. The handles 21 and 200 under the name " oh" give " oh[21 200 ]".
  template <class L>
  void List(const char* name, const L& list) {
    out << name << '[';
    for (const auto& v : list) {
      if constexpr (std::is_same_v<std::decay_t<decltype(v)>, ZRString>)
        out << Q(v) << ' ';
      else
        out << v << ' ';
    }
    out << ']';
  }
};

inline std::string Describe(const VYRObj& obj) {
  Describer d;
  // Accept calls back the overload for the object's real class, so a VYRObj reference is enough to
  // get the derived fields too.
  obj.Accept(d);
  return d.out.str();
}

// Handle -> description of the object.
inline std::map<uint32_t, std::string> DescribeTree(const ObjList& tree) {
  // The map sorts by handle, so two trees compare equal even if they list the same objects in a
  // different order.
  std::map<uint32_t, std::string> all;
  for (const ObjList::Entry& e : tree) all[e.handle] = Describe(*e.object);
  return all;
}

}  // namespace tree_test
