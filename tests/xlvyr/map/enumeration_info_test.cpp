/*
 * Checks how an ordinal becomes a text or a typed value, and how label formats are filled in from
 * it. Enumerations, config values and config labels all map ordinals to texts, but differ in what
 * a missing ordinal gives: a fallback, null or an exception. Dynamic labels then combine an
 * ordinal, its enumeration text and a device label, choosing between two formats. Errors are
 * compared by the message of the exception.
 */
#include "xlvyr/map/enumeration_info.h"

#include <gtest/gtest.h>

#include "../message_of.h"

#include <cstdio>
#include <functional>
#include <string>

#include "tools/memblob.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/registerobj.h"
#include "vyr/typescpp/duqarray.h"
#include "vyr/typescpp/duqexception.h"
#include "vyr/typescpp/duqlog.h"
#include "vyr/typescpp/duqscalar.h"
#include "xlvyr/map/dynamic_label.h"

namespace {

// Numbers as %g, texts as their characters.
std::string TextOf(const DUQType* value) {
  if (!value) return "(null)";
  // Numbers are tried first, so a boolean comes out as "1" or "0" and can be compared with the
  // same kind of literal as a text.
  if (const auto* n = dynamic_cast<const NumericType*>(value)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", n->asFloat64());
    return buf;
  }
  std::string text = value->asString(0, 0, 1).Str();
  // A text value counts its terminating zero as a character, which would make the comparison with
  // a literal fail.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

TEST(EnumerationInfo, TextsDefaultsAndOrdinals) {
  EnumerationInfo e("Modes");
  e.AddEntry(1, "Open");
  e.AddEntry(0, "Closed");
  e.AddEntry(7, "open");
  // Only ordinals have to be unique; a text may occur twice, here under 1 and 9.
  e.AddEntry(9, "Open");
  EXPECT_EQ("Duplicate ordinal in enumeration list - ordinal: 1 value: Shut",
            MessageOf([&] { e.AddEntry(1, "Shut"); }));
  ConfigValueInfo v("");
  v.AddEntry(4294967295u, "x");
  // The ordinal is unsigned but printed as signed, so 4294967295 appears as -1 in the message.
  EXPECT_EQ("Duplicate ordinal in ConfigValue list - ordinal: -1 value: y",
            MessageOf([&] { v.AddEntry(4294967295u, "y"); }));
  ConfigLabelInfo l("");
  l.AddEntry(2, "x");
  EXPECT_EQ("Duplicate ordinal in ConfigLabel list - ordinal: 2 value: z",
            MessageOf([&] { l.AddEntry(2, "z"); }));

  ZRString out = "untouched";
  EXPECT_TRUE(e.GetText(1, out, "dflt"));
  EXPECT_EQ("Open", out) << "the first text stays";
  // An unknown ordinal takes the caller's default and still counts as found.
  EXPECT_TRUE(e.GetText(5, out, "dflt"));
  EXPECT_EQ("dflt", out);
  out = "untouched";
  // With an empty default and none set on the enumeration the call fails, and out must keep what
  // it held.
  EXPECT_FALSE(e.GetText(5, out, ""));
  EXPECT_EQ("untouched", out);
  // The enumeration's own default steps in when the caller passes an empty one.
  e.SetDefaultEnumValue("Unknown");
  EXPECT_TRUE(e.GetText(5, out, ""));
  EXPECT_EQ("Unknown", out);

  uint32_t ordinal = 99;
  EXPECT_TRUE(e.FindOrdinal("open", ordinal));
  EXPECT_EQ(7u, ordinal) << "case-sensitive";
  EXPECT_FALSE(e.FindOrdinal("OPEN", ordinal));
  // Two ordinals with one text: the first in dictionary order (1 before 9 here).
  EXPECT_TRUE(e.FindOrdinal("Open", ordinal));
  EXPECT_EQ(1u, ordinal);
  // The ordinals come in the order they were added, not sorted, and the refused duplicate leaves
  // no second 1.
  EXPECT_EQ((std::vector<uint32_t>{1, 0, 7, 9}), e.Ordinals());
}

TEST(EnumerationInfo, ValuesByRegisterClass) {
  RegisteredMemoryBlob blob(4096);
  EnumerationInfo e("");
  e.AddEntry(0, "0");
  e.AddEntry(1, "2");
  e.AddEntry(2, "Tripped");
  e.AddEntry(3, "1.5");
  // Of the three registers, class 21 asks for a boolean, 24 for a number, and 47 for neither, so
  // it gets the text.
  RegisterObj boolean(5, 21, 1, "b", nullptr);
  RegisterObj numeric(6, 24, 1, "n", nullptr);
  RegisterObj other(7, 47, 1, "s", nullptr);
  struct Case {
    const VYRObj* object;
    uint32_t ordinal;
    const char* kind;
    std::string text;
  } cases[] = {
      {&boolean, 1, "BooleanType", "1"},       {&boolean, 0, "BooleanType", "0"},
      {&boolean, 2, "Char08Array", "Tripped"}, {&numeric, 3, "Float64Type", "1.5"},
      {&other, 3, "Char08Array", "1.5"},       {nullptr, 3, "Char08Array", "1.5"},
      {&numeric, 8, "UnsignedType", "8"},
  };
  // The register's class decides the type, but only if the text fits: "2" becomes true on the
  // boolean register, while "Tripped" stays a text there. Without a register even "1.5" stays a
  // text. Ordinal 8 has no entry and no default, so the ordinal itself comes back as an unsigned
  // number.
  for (const auto& c : cases) {
    const DUQType* value = e.MakeValue(c.ordinal, &blob, c.object, "");
    ASSERT_TRUE(value);
    EXPECT_EQ(c.kind, value->typeName().Str()) << c.ordinal;
    EXPECT_EQ(c.text, TextOf(value)) << c.ordinal;
  }
  const auto* text = dynamic_cast<const Char08Array*>(e.MakeValue(2, &blob, nullptr, ""));
  ASSERT_TRUE(text);
  EXPECT_EQ(8u, text->count()) << "the terminating zero counts";
  auto* texts = e.GetTexts(&blob);
  // strings() holds one item for each of the four entries.
  EXPECT_EQ(4, texts->strings()->count());
}

TEST(EnumerationInfo, ConfigValuesAndLabels) {
  RegisteredMemoryBlob blob(4096);
  ConfigValueInfo values("");
  values.AddEntry(0, "-NA-");
  values.AddEntry(1, "12");
  RegisterObj numeric(6, 23, 1, "n", nullptr);
  // The text "-NA-" marks an ordinal without a value and gives an exception object with code 5 as
  // the result; nothing is thrown.
  const DUQType* na = values.MakeValue(0, &blob, &numeric, "ignored");
  ASSERT_TRUE(dynamic_cast<const ExceptionType*>(na));
  EXPECT_EQ(5u, dynamic_cast<const ExceptionType*>(na)->code());
  EXPECT_EQ(nullptr, values.MakeValue(2, &blob, &numeric, "ignored")) << "no default applies";
  EXPECT_EQ("Float64Type", values.MakeValue(1, &blob, &numeric, "")->typeName().Str());
  // Accepts turns down both the "-NA-" entry and the missing ordinal, so a caller can ask before
  // it makes a value.
  EXPECT_FALSE(EnumerationInfo::Accepts(values, 0));
  EXPECT_FALSE(EnumerationInfo::Accepts(values, 2));
  EXPECT_TRUE(EnumerationInfo::Accepts(values, 1));

  ConfigLabelInfo labels("Feeders");
  labels.AddEntry(0, "{LBL} of {LBL}");
  const ZRString label = "Main";
  RegisterObj labelled(6, 23, 1, "n", nullptr, &label);
  // Only the first {LBL} is replaced by the register's label. Without a register, as in the next
  // check, the text stays as it was entered.
  EXPECT_EQ("Main of {LBL}", TextOf(labels.MakeValue(0, &blob, &labelled, "")));
  EXPECT_EQ("{LBL} of {LBL}", TextOf(labels.MakeValue(0, &blob, nullptr, "")));
  // A missing label throws even though a default is passed, unlike a missing config value, which
  // gives null.
  EXPECT_EQ("Could not find a configurable label value for configLabel=3",
            MessageOf([&] { labels.MakeValue(3, &blob, &labelled, "x"); }));
}

TEST(DynamicLabel, FormatsChooseAndReplaceTokensOnce) {
  IRefPtr<EnumerationInfo> states(new EnumerationInfo("States"));
  states->AddEntry(1, "Open");
  XLVYR::DynamicLabel breaker;
  breaker.SetActiveFormat("Breaker $EV");
  EXPECT_FALSE(breaker.IsValid()) << "$EV needs an ordinal register and an enumeration";
  breaker.SetEnumOrdinalHandle(0x100);
  breaker.SetEnumeration(states);
  ASSERT_TRUE(breaker.IsValid());
  ZRString out;
  // No trigger is set, so the active format applies whatever the device label is.
  ASSERT_TRUE(breaker.Format(1, "", out));
  EXPECT_EQ("Breaker Open", out);
  // With no entry and an empty default there is nothing to put in for $EV, so the call throws. The
  // ordinal is printed as signed.
  EXPECT_EQ("Could not obtain a value from enumeration 'States' for ordinal=-2",
            MessageOf([&] { breaker.Format(4294967294u, "", out); }));

  XLVYR::DynamicLabel feeder;
  feeder.SetActiveFormat("$DL");
  // The trigger does two jobs: a device label that contains it selects the active format, and the
  // trigger within the label is exchanged for the replacement. "Main Feeder" with an empty
  // replacement leaves "Feeder".
  feeder.SetTrigger("Main ");
  feeder.SetReplacement("");
  EXPECT_FALSE(feeder.IsValid()) << "a trigger needs a device-label register";
  feeder.SetDeviceLabelHandle(0x200);
  ASSERT_TRUE(feeder.Format(0, "Main Feeder", out));
  EXPECT_EQ("Feeder", out);
  EXPECT_FALSE(feeder.Format(0, "Aux Feeder", out)) << "empty inactive format";
  // "Aux Feeder" lacks the trigger, so this format is used, with $EO giving the ordinal 3.
  feeder.SetInactiveFormat("Spare $EO");
  ASSERT_TRUE(feeder.Format(3, "Aux Feeder", out));
  EXPECT_EQ("Spare 3", out);

  // Each token is replaced once, "$DL" then "$EO" then "$EV": a "$EO" that the device label
  // brings in comes first and is the one replaced.
  XLVYR::LabelFormat all;
  all.Set("$DL $EO $EV $EV");
  // The steps are "$EO! $EO $EV $EV", then "7! $EO $EV $EV", then "7! $EO Seven $EV".
  ApplyLabelTokens(7, "Seven", "$EO!", out, all);
  EXPECT_EQ("7! $EO Seven $EV", out);

  // The handle 0x200 is printed in decimal as 512, and the trigger keeps its trailing space before
  // the semicolon.
  EXPECT_EQ(
      "Ordinal Handle=0; Enumeration Name=; Enumeration Found=no; Device Label Handle=512; "
      "Device Label Trigger=Main ; Active Format=$DL; Inactive Format=Spare $EO",
      feeder.Describe());
}

}  // namespace
