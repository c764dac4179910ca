/*
 * Builds a new TranslationMap from one map file, or raises ZRXmsg. LoadTranslationMap parses the
 * document and then runs one reader per kind of section, each of which fetches its elements by
 * name and reads their attributes through Element. The order matters: device settings and the
 * shared enumerations and label lists go into the map first because the ModbusInfo reader looks
 * them up there, and the request checks run once entries and dataset blocks are both in. Attribute
 * numbers mostly go through ParseMapUnsigned and ParseMapDouble, which give 0 for unreadable text
 * instead of raising.
 */
#include "xlvyr/files/map_file.h"

#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com_error.h"
#include "platform/regular_file.h"
#include "platform/xml_dom.h"
#include "tools/format.h"
#include "tools/strtol32.h"
#include "tools/zrxmsg.h"
#include "xlvyr/modbus/modbus_formatter.h"
#include "xlvyr/modbus/modbus_pdu.h"
#include "xlvyr/modbus/modbus_request.h"

namespace {

using Platform::XmlNode;

// What converting an absent attribute to text reports.
constexpr Platform::HRESULT kTypeMismatch = static_cast<Platform::HRESULT>(0x80020005);

// Reading a source line of a parse error stops here.
constexpr size_t kMaxSourceLine = 1024;

// Handles appear in messages as signed 32-bit numbers, so 0xFFFFFFFF is shown as -1.
ZRString Signed(uint32_t value) {
  return LongToString(static_cast<int32_t>(value));
}

// Digits of 16 and above become -1, so callers need only test the sign to end a number at the
// first character outside base 16.
int HexDigit(char c) {
  const int d = DigitValue(c);
  return d < 16 ? d : -1;
}

// One element's attributes.
class Element {
 public:
  explicit Element(const XmlNode& node) : mNode(node) {}

  std::optional<ZRString> Get(const char* name) const {
    const XmlNode attribute = mNode.Attribute(name);
    // An absent attribute differs from an empty one: absent leaves the map's default in place,
    // while an empty TimeSyncInterval, for example, is parsed and sets 0.
    if (!attribute) return std::nullopt;
    return ZRString(attribute.Text());
  }
  ZRString Required(const char* name) const {
    std::optional<ZRString> value = Get(name);
    if (!value) throw Platform::ComError(kTypeMismatch, u"Type mismatch.");
    return *value;
  }
  bool Flag(const char* name, bool otherwise) const {
    const std::optional<ZRString> value = Get(name);
    // The default applies only when the attribute is absent. A given text is read as a number, so
    // "1" is true, while "0" and any text without a leading number are false.
    return value ? ParseMapUnsigned(*value) != 0 : otherwise;
  }
  const XmlNode& Node() const { return mNode; }

 private:
  XmlNode mNode;
};

// The elements of that name below scope, in document order (getElementsByTagName).
std::vector<Element> ElementsByTagName(const XmlNode& scope, const char* name) {
  std::vector<Element> found;
  // Walks the whole subtree and not just the direct children; passing scope as the limit too keeps
  // the walk from running on into the elements that follow it.
  for (XmlNode n = scope.NextElementWithin(scope); n; n = n.NextElementWithin(scope)) {
    if (n.NameIs(name)) found.emplace_back(n);
  }
  return found;
}

ZRString Upper(ZRString text) {
  text.ToUpper();
  return text;
}

ZRString Lower(ZRString text) {
  text.ToLower();
  return text;
}

// Read again as the map was, without blocking: the file may have been replaced meanwhile.
ZRString SourceLine(const ZRString& path, int32_t line) {
  // Lines count from 1; a smaller number means there is no line to show.
  if (line < 1) return ZRString();
  std::string reason;
  const std::optional<std::string> file =
      Platform::ReadRegularFile(path.Str(), Platform::kMaxConfiguredFileBytes, reason);
  // A file that cannot be read again only leaves the source text empty, so the parse error itself
  // is still reported.
  if (!file) return ZRString();
  size_t start = 0;
  for (int32_t i = 1; i < line && start != std::string::npos; ++i) {
    start = file->find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return ZRString();
  // On a last line without a newline find gives npos, and min then picks the file size as the end.
  std::string text = file->substr(start, std::min(file->find('\n', start), file->size()) - start);
  if (text.size() > kMaxSourceLine) text.resize(kMaxSourceLine);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return ZRString(text);
}

std::shared_ptr<Platform::XmlDocument> LoadMapDocument(const ZRString& path) {
  Platform::HRESULT hr = 0;
  std::shared_ptr<Platform::XmlDocument> doc = Platform::CreateXmlDocument(&hr);
  if (!doc) throw Platform::ComError(hr);
  if (doc->Load(path.Str())) return doc;
  const Platform::XmlParseError& error = doc->LastError();
  throw ZRXmsg(
      ZRString("Failed to load the modbus map file: ") + path +
      "\nReason: " + ZRString(error.message) + "\nSource Text:" + SourceLine(path, error.line) +
      "\nLine : " + LongToString(error.line) + "\nLine position: " + LongToString(error.column));
}

// Seconds to milliseconds, held between 5 seconds and 15 minutes: "2" gives 5000, "60" gives
// 60000. The product is formed in 64 bits because 5000000 seconds would wrap in 32 bits; here it
// ends at 900000. Unreadable text counts as 0 and so gives 5000.
uint32_t UpdateRate(const ZRString& seconds) {
  const uint64_t ms = uint64_t{ParseMapUnsigned(seconds)} * 1000;
  if (ms < 5000) return 5000;
  if (ms > 900000) return 900000;
  return static_cast<uint32_t>(ms);
}

IRefPtr<TranslationMap> ReadDeviceInfo(const Platform::XmlDocument& doc) {
  IRefPtr<TranslationMap> map(new TranslationMap);
  const std::vector<Element> infos = ElementsByTagName(doc.DocumentNode(), "DeviceInfo");
  // Without a DeviceInfo element the map keeps what its constructor set, and the flag defaults
  // given further down are not applied. With several such elements only the first is read.
  if (infos.empty()) return map;
  const Element& info = infos.front();
  TransactionConfig& config = *map->TransactionConfig;
  if (auto v = info.Get("Type")) map->Type = *v;
  if (auto v = info.Get("MaxRequestRegisters")) {
    config.MaxRequestRegisters = static_cast<uint16_t>(ParseMapUnsigned(*v));
  }
  if (auto v = info.Get("GlobalNotAvailable")) {
    // "NotSpecified" acts like an absent attribute. "AllBitsSet" keeps all 32 bits set, while a
    // number is cut to its low 16 bits, so "0x18000" becomes 0x8000. ReadModbusInfo uses the
    // result for entries that give no value of their own.
    if (*v != "NotSpecified") {
      map->GlobalNotAvailableSet = true;
      map->GlobalNotAvailable = 0xFFFFFFFF;
      if (*v != "AllBitsSet") map->GlobalNotAvailable = ParseMapUnsigned(*v) & 0xFFFF;
    }
  }
  config.MultiplePresetSupported = info.Flag("MultiplePresetSupported", true);
  if (auto v = info.Get("LowSpeedUpdateRate")) map->LowSpeedUpdateRate = UpdateRate(*v);
  if (auto v = info.Get("HighSpeedUpdateRate")) map->HighSpeedUpdateRate = UpdateRate(*v);
  config.ScatteredReadSupported = info.Flag("ScatteredReadSupported", false);
  if (auto v = info.Get("TimeSyncInterval")) map->TimeSyncInterval = ParseMapUnsigned(*v);
  map->DateTimeValidation = info.Flag("DateTimeValidation", false);
  map->AutoCacheControlHandles = info.Flag("AutoCacheControlHandles", true);
  map->TimeSyncWithDST = info.Flag("TimeSyncWithDST", true);
  return map;
}

// Items number themselves from 0, or from the ordinal that the one before gave plus 1.
template <class List>
void AddItems(const std::vector<Element>& items, IRefPtr<List>& list) {
  uint32_t next = 0;
  for (const Element& item : items) {
    const std::optional<ZRString> given = item.Get("Ordinal");
    // Three items with no ordinal, ordinal 5 and no ordinal are numbered 0, 5 and 6.
    const uint32_t ordinal = given ? ParseMapUnsigned(*given) : next;
    const ZRString value = item.Required("Value");
    // The list is created with the first item, so a list that was null stays null when there are
    // no items. ReadModbusInfo depends on this to tell whether an entry declares local items.
    if (!list) list = new List("");
    list->AddEntry(ordinal, value);
    next = ordinal + 1;
  }
}

template <class List, class Named>
void ReadNamedLists(const Platform::XmlDocument& doc, const char* section, const char* itemName,
                    Named& dictionary) {
  for (const Element& e : ElementsByTagName(doc.DocumentNode(), section)) {
    const ZRString name = e.Required("Name");
    IRefPtr<List> list(new List(name));
    // The choice is made at compile time, so each list type needs only the setter used in its own
    // branch.
    if constexpr (std::is_same_v<List, ConfigLabelInfo>) {
      if (auto v = e.Get("VYRHandle")) list->SetVYRHandle(ParseMapUnsigned(*v));
    } else {
      if (auto v = e.Get("DefaultEnumValue")) list->SetDefaultEnumValue(*v);
    }
    AddItems(ElementsByTagName(e.Node(), itemName), list);
    // A repeated name is refused instead of replacing the earlier list, since entries refer to
    // these lists by name alone.
    if (!dictionary.emplace(name, list).second) {
      throw ZRXmsg(ZRString("Duplicate ") + section + " entry: " + name);
    }
  }
}

// Must run after the entry's ConfigLabelHandle is final, because a config label and a dynamic
// label exclude each other. Several DynamicLabel elements fill the same label, later attributes
// overriding earlier ones. The label is checked after each element, so the first one must already
// make it active and valid.
void ReadDynamicLabels(const std::vector<Element>& items, TranslationMap& map,
                       TranslationInfo& entry) {
  XLVYR::DynamicLabel& label = *entry.DynamicLabel;
  for (const Element& item : items) {
    if (entry.ConfigLabelHandle != 0) {
      throw ZRXmsg(ZRString("Invalid map configuration: handle ") + Signed(entry.VYRHandle) +
                   " has both config label and dynamic label enabled.");
    }
    if (auto v = item.Get("EnumOrdinalHandle")) label.SetEnumOrdinalHandle(ParseMapUnsigned(*v));
    if (auto v = item.Get("DeviceLabelHandle")) label.SetDeviceLabelHandle(ParseMapUnsigned(*v));
    if (auto v = item.Get("EnumName")) {
      // An unknown name does not raise here, unlike the entry's own EnumName: the label gets a
      // null enumeration, and its validity test below decides.
      const auto found = map.EnumInfos.find(*v);
      label.SetEnumeration(found == map.EnumInfos.end() ? IRefPtr<EnumerationInfo>()
                                                        : found->second);
    }
    if (auto v = item.Get("DeviceLabelTrigger")) {
      // SplitAtBar leaves the replacement and its flag alone when there is no bar, so they start
      // from the label's current values; a replacement set by an earlier element then survives.
      ZRString trigger = label.DeviceLabelTrigger();
      ZRString replacement = label.Replacement();
      bool replaced = label.Replaced();
      SplitAtBar(*v, trigger, replaced, replacement);
      label.SetTrigger(trigger);
      if (replaced) label.SetReplacement(replacement);
    }
    if (auto v = item.Get("ActiveFormat")) label.SetActiveFormat(*v);
    if (auto v = item.Get("InactiveFormat")) label.SetInactiveFormat(*v);
    if (!label.IsActive() || !label.IsValid()) {
      throw ZRXmsg(ZRString("Invalid dynamic label definition for handle ") +
                   Signed(entry.VYRHandle) + ": " + label.Describe());
    }
  }
}

// A constant-or-reference attribute; true when it was given.
bool Scaling(const Element& e, const char* name, uint32_t& handle, double& constant) {
  const std::optional<ZRString> v = e.Get(name);
  // An empty attribute counts as not given, because ReadScalingConstant returns false for it; it
  // therefore turns on no scaling flag.
  return v && ReadScalingConstant(*v, handle, constant);
}

// The shared lists must already be in the map. The new entry belongs to the caller, which inserts
// it, so a throw in here leaves the map without it.
std::unique_ptr<TranslationInfo> ReadModbusInfo(const Element& e, TranslationMap& map) {
  const ZRString handleText = e.Required("VYRHandle");
  const ZRString name = e.Required("Name");
  const ZRString address = e.Required("ModbusAddress");
  const ZRString requestType = e.Required("RequestType");
  // Upper case here lets the array formats be compared exactly when WriteValue is read; the
  // request type is raised for the same reason, as CheckEntryRequests compares it with "R", "W"
  // and "CW".
  const ZRString format = Upper(e.Required("Format"));
  auto entry = std::make_unique<ModbusInfo>();
  entry->VYRHandle = ParseMapUnsigned(handleText);
  entry->Name = name;
  entry->ModbusAddress = Lower(address);
  // An address that does not parse is refused when its request is made.
  XLVYR::RegisterAddress parsed;
  if (XLVYR::ParseRegisterAddress(entry->ModbusAddress, parsed)) entry->SetParsedAddress(parsed);
  entry->RequestType = Upper(requestType);
  const XLVYR::ModbusFormatter& formatter = XLVYR::ModbusFormatter::Instance();
  // Must come before the register count is chosen, since the formatter's default count depends on
  // the entry's Format.
  if (!formatter.ParseFormat(format, *entry)) throw ZRXmsg(ZRString("Unknown format: ") + format);
  if (auto v = e.Get("Mask")) ParseMapHex(*v, entry->Mask);

  TranslationInfo& t = *entry;
  bool multiplier = Scaling(e, "Scale", t.ScaleHandle, t.Scale);
  // The call stands left of the || on purpose: with the flag first, a given Scale would
  // short-circuit the test, and Multiplier and Offset would never be read. The range attributes
  // below follow the same pattern.
  multiplier = Scaling(e, "Multiplier", t.MultiplierHandle, t.Multiplier) || multiplier;
  multiplier = Scaling(e, "Offset", t.OffsetHandle, t.Offset) || multiplier;
  if (multiplier) t.HasMultiplierScaling = true;
  bool range = Scaling(e, "ModbusMin", t.ModbusMinHandle, t.ModbusMin);
  range = Scaling(e, "ModbusMax", t.ModbusMaxHandle, t.ModbusMax) || range;
  range = Scaling(e, "VYRMin", t.VYRMinHandle, t.VYRMin) || range;
  range = Scaling(e, "VYRMax", t.VYRMaxHandle, t.VYRMax) || range;
  if (range) t.HasRangeScaling = true;
  if (Scaling(e, "ReadTime", t.ReadTimeHandle, t.ReadTime)) t.HasReadTime = true;
  t.SetupReg = e.Flag("SetupReg", t.SetupReg);
  t.ConfigWrite = e.Flag("ConfigWrite", t.ConfigWrite);

  // ConfigValues elements are read only when this handle is given; ConfigLabels elements likewise
  // depend on ConfigLabelHandle.
  if (auto v = e.Get("ConfigValueHandle")) {
    t.ConfigValueHandle = ParseMapUnsigned(*v);
    AddItems(ElementsByTagName(e.Node(), "ConfigValues"), t.ConfigValues);
  }
  if (auto v = e.Get("ConfigLabelHandle")) {
    t.ConfigLabelHandle = ParseMapUnsigned(*v);
    AddItems(ElementsByTagName(e.Node(), "ConfigLabels"), t.ConfigLabels);
  }
  if (auto v = e.Get("ConfigLabelName")) {
    // The test is for local items, not for the handle: a ConfigLabelHandle without ConfigLabels
    // elements is accepted, and the shared list's handle then replaces it.
    if (t.ConfigLabels) {
      throw ZRXmsg("Invalid setup: Both shared ConfigLabelInfo and local ConfigLabels declared.");
    }
    const auto found = map.ConfigLabelInfos.find(*v);
    if (found == map.ConfigLabelInfos.end()) {
      throw ZRXmsg(ZRString("Unknown ConfigLabelListItem item: ") + *v);
    }
    // Entries that name the same ConfigLabelInfo hold the same list object, so a change made
    // through one shows in the others. The same goes for shared enumerations.
    t.ConfigLabels = found->second;
    t.ConfigLabelHandle = found->second->VYRHandle();
  }
  if (auto v = e.Get("DefaultEnumValue")) t.DefaultEnumValue = *v;
  AddItems(ElementsByTagName(e.Node(), "Enumeration"), t.Enumeration);
  if (auto v = e.Get("EnumName")) {
    if (t.Enumeration) {
      throw ZRXmsg("Invalid setup: Both shared EnumInfo and local Enumeration declared.");
    }
    const auto found = map.EnumInfos.find(*v);
    if (found == map.EnumInfos.end()) throw ZRXmsg(ZRString("Unknown EnumInfo item: ") + *v);
    t.Enumeration = found->second;
  }
  ReadDynamicLabels(ElementsByTagName(e.Node(), "DynamicLabel"), map, t);
  if (auto v = e.Get("WriteValue")) {
    // The array formats keep the value as text; for other formats it is parsed to one number.
    if (format == "U16-21-ARRAY" || format == "U16-12-ARRAY") {
      t.WriteValueText = *v;
    } else {
      t.WriteValue = ParseMapDouble(*v);
    }
  }
  if (auto v = e.Get("CheckRegister")) t.CheckRegister = ParseMapDouble(*v);
  if (auto v = e.Get("CheckRegValue")) t.CheckRegValue = ParseMapDouble(*v);
  const std::optional<ZRString> count = e.Get("NumberOfRegisters");
  // A given count wins over the format's own, even when it is 0.
  t.NumberOfRegisters =
      count ? static_cast<uint16_t>(ParseMapUnsigned(*count)) : formatter.RegisterCount(t.Format);
  // The first match decides: the disable flag, the entry's own value, then the map's global one.
  // With a global value of 0x8000 and an own value of 0xFFFF the entry checks for 0xFFFF. When
  // none applies, the entry keeps its defaults.
  if (e.Flag("DisableNotAvailableCheck", false)) {
    t.CheckNotAvailable = false;
  } else if (auto v = e.Get("NotAvailableValue")) {
    t.CheckNotAvailable = true;
    t.NotAvailableValue = ParseMapUnsigned(*v);
  } else if (map.GlobalNotAvailableSet) {
    t.CheckNotAvailable = true;
    t.NotAvailableValue = map.GlobalNotAvailable;
  }
  // The two's complement result makes "-1" arrive as 0xFFFFFFFF, which the cast turns back into
  // -1.
  if (auto v = e.Get("MatchPattern")) t.MatchPattern = static_cast<int32_t>(ParseMapUnsigned(*v));
  if (auto v = e.Get("CacheSpec")) t.CacheSpec = Upper(*v);
  return entry;
}

void ReadModbusInfos(const Platform::XmlDocument& doc, const IRefPtr<TranslationMap>& map) {
  TranslationMapWriter writer(map);
  for (const Element& e : ElementsByTagName(doc.DocumentNode(), "ModbusInfo")) {
    std::unique_ptr<TranslationInfo> entry = ReadModbusInfo(e, *map);
    // Taken before the move, because the message for a duplicate needs the handle when entry no
    // longer owns the object.
    const uint32_t handle = entry->VYRHandle;
    if (!writer.Insert(std::move(entry))) {
      throw ZRXmsg(ZRString("Invalid setup: Duplicate handle present in map file. handle=") +
                   Signed(handle));
    }
  }
}

void ReadRegisterItems(const Platform::XmlDocument& doc, const char* section,
                       std::vector<TransactionConfig::RegisterItem>& list) {
  const ZRString prefix = ZRString("Invalid configuration for ") + section + ": ";
  for (const Element& e : ElementsByTagName(doc.DocumentNode(), section)) {
    const std::optional<ZRString> address = e.Get("ModbusAddress");
    if (!address) throw ZRXmsg(prefix + "missing ModbusAddress field");
    uint16_t table = 0, first = 0;
    if (!XLVYR::ParseModbusAddress(address->View(), table, first)) {
      throw ZRXmsg(ZRString("Invalid Modbus Register Address: ") + *address);
    }
    // Only table 4, the holding registers, is accepted for either section that is read here.
    if (table != 4) throw ZRXmsg(ZRString("Invalid Modbus Register Address Class: ") + *address);
    const std::optional<ZRString> count = e.Get("NumberOfRegisters");
    if (!count) throw ZRXmsg(prefix + "missing NumberOfRegisters field");
    TransactionConfig::RegisterItem item;
    item.first = first;
    item.count = static_cast<uint16_t>(ParseMapUnsigned(*count));
    // Both ends are inclusive and zero-based: first 99 with count 10 gives last 108. The sum is
    // cut to 16 bits, so first 65530 with count 10 gives 3; CheckDatasetBlocks refuses a dataset
    // block like that.
    item.last = static_cast<uint16_t>(first + item.count - 1);
    for (const auto& have : list) {
      // Entries are compared by first register alone, so ranges that overlap but start at
      // different registers are both kept.
      if (have.first == item.first) throw ZRXmsg(prefix + "duplicate entry for " + *address);
    }
    list.push_back(item);
  }
}

// A dataset block is read whole in one request: it must hold at least one register, fit one
// read and end inside the register space.
void CheckDatasetBlocks(const TransactionConfig& config) {
  for (const auto& block : config.DatasetAddressBlock) {
    // One past the last register, in 32 bits so that it cannot wrap. First 65411 with count 125
    // ends at 65536 and is accepted; first 65412 would end at 65537 and is refused. The message
    // adds 1 to show the register number counted from 1.
    const uint32_t end = uint32_t{block.first} + block.count;
    if (block.count == 0 || block.count > XLVYR::kMaxReadRegisters || end > 65536) {
      throw ZRXmsg(ZRString("Invalid configuration for DatasetAddressBlock: ") +
                   ULongToString(block.count) + " registers from holding register " +
                   ULongToString(uint32_t{block.first} + 1) +
                   " cannot be read in one request of at most 125");
    }
  }
}

// Each entry's request must fit one Modbus request, a position must lie inside the block that
// starts at the entry's register, and a command of a number format holds at least the command
// register itself (the registers above it are the rest).
void CheckEntryRequests(const TranslationMap& map) {
  const auto& blocks = map.TransactionConfig->DatasetAddressBlock;
  map.ForEachEntry([&blocks](const TranslationInfo& e) {
    const ZRString entry = ZRString("Invalid setup: handle=") + Signed(e.VYRHandle);
    const bool array = e.Format == XLVYR::MBF_U16_21_ARRAY || e.Format == XLVYR::MBF_U16_12_ARRAY;
    if (e.RequestType == "CW" && !array && e.NumberOfRegisters == 0) {
      throw ZRXmsg(entry + " writes a command of 0 registers; it takes at least its own");
    }
    XLVYR::ModbusRegisterAddress address;
    // An address that does not parse is refused when its request is made.
    if (!XLVYR::ParseRegisterAddress(e.ModbusAddress, address)) return;
    const uint16_t count = e.NumberOfRegisters;
    // "R" only reads, "W" and "CW" only write, and any other request type counts as both and must
    // respect both limits.
    const bool reads = e.RequestType != "W" && e.RequestType != "CW";
    const bool writes = e.RequestType != "R";
    for (const bool read : {true, false}) {
      if (read ? !reads : !writes) continue;
      const uint16_t limit = XLVYR::ModbusCountLimit(address.table, read);
      if (count > limit) {
        const bool coils = address.table == 0 || address.table == 1;
        throw ZRXmsg(entry + (read ? " reads " : " writes ") + ULongToString(count) +
                     (read && coils ? " coils, more than one decoded reply holds ("
                                    : " registers, more than one request carries (") +
                     ULongToString(limit) + ")");
      }
    }
    if (address.position < 0) return;
    for (const auto& block : blocks) {
      // Only a block that starts exactly at the entry's register is compared, so an entry whose
      // register starts no block passes this check.
      if (block.first != address.zeroBasedRegister) continue;
      // The position is an offset from the block's start, and a count of 0 is taken as 1. For a
      // block from 100 to 119, position 18 with 2 registers ends at 119 and fits; position 19 ends
      // at 120 and is refused. The 64-bit sum keeps a huge position from wrapping back into the
      // block.
      const uint64_t last =
          uint64_t{block.first} + static_cast<uint32_t>(address.position) + (count ? count : 1) - 1;
      if (last > block.last || block.last < block.first) {
        throw ZRXmsg(entry + " position " + LongToString(address.position) + " of " +
                     ULongToString(count) +
                     " registers does not lie inside its DatasetAddressBlock");
      }
    }
  });
}

void ReadHandleExclusionList(const Platform::XmlDocument& doc, const IRefPtr<TranslationMap>& map) {
  TranslationMapWriter writer(map);
  for (const Element& e : ElementsByTagName(doc.DocumentNode(), "HandleExclusionList")) {
    const std::optional<ZRString> handle = e.Get("VYRHandle");
    if (!handle)
      throw ZRXmsg("Invalid configuration for HandleExclusionList: missing Handle field");
    const std::optional<ZRString> config = e.Get("ConfigVYRHandle");
    if (!config) {
      throw ZRXmsg("Invalid configuration for HandleExclusionList: missing ConfigHandle field");
    }
    const uint32_t h = ParseMapUnsigned(*handle);
    if (!writer.AddExclusion(h, ParseMapUnsigned(*config))) {
      throw ZRXmsg(ZRString("Invalid configuration for HandleExclusionList: duplicate entry for ") +
                   Signed(h));
    }
  }
}

// Where several elements give the same attribute, the last one in the document wins.
void ReadDiagnostics(const Platform::XmlDocument& doc, TranslationMap& map) {
  for (const Element& e : ElementsByTagName(doc.DocumentNode(), "Diagnostics")) {
    if (auto v = e.Get("EnableTracing")) map.EnableTracing = ParseMapUnsigned(*v) != 0;
  }
  for (const Element& e : ElementsByTagName(doc.DocumentNode(), "TransactionConfiguration")) {
    if (auto v = e.Get("DiagnosticFlags")) {
      map.TransactionConfig->TransactionConfiguration = ParseMapUnsigned(*v);
    }
  }
}

}  // namespace

uint32_t ParseMapUnsigned(const ZRString& text) {
  const char* p = text.Data();
  while (IsCSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int base = 10;
  // The prefix counts only with a hexadecimal digit after it. "0x" alone falls to the octal branch
  // and gives 0, and "08" also gives 0 because 8 ends an octal number.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  uint64_t value = 0;
  bool digits = false;
  for (;; ++p) {
    const int d = HexDigit(*p);
    if (d < 0 || d >= base) break;
    digits = true;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Checked after each digit, so value is below 2^32 before the next multiplication and the
    // 64-bit product cannot overflow.
    if (value > 0xFFFFFFFFull) return 0;
  }
  if (!digits) return 0;
  const auto magnitude = static_cast<uint32_t>(value);
  // Unsigned subtraction wraps by definition, so "-1" gives 0xFFFFFFFF and "-0x10" gives
  // 0xFFFFFFF0.
  return negative ? 0u - magnitude : magnitude;
}

// The number's end is found by hand first and from_chars sees only that range, so words such as
// "inf" or "nan" give 0.0, and "1.5abc" gives 1.5.
double ParseMapDouble(const ZRString& text) {
  const char* p = text.Data();
  while (IsCSpace(*p)) ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  const char* mantissa = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p;
  }
  // Refuses a text without digits, including a lone point; "5." and ".5" both pass.
  if (p == mantissa || (p == mantissa + 1 && *mantissa == '.')) return 0.0;
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    // The exponent is taken only if it has a digit, so "2e" and "2e+" are read as 2.
    if (*e >= '0' && *e <= '9') {
      while (*e >= '0' && *e <= '9') ++e;
      p = e;
    }
  }
  // from_chars takes no '+'.
  if (*start == '+') ++start;
  double value = 0.0;
  const auto result = std::from_chars(start, p, value);
  // A number out of range for a double, such as "1e999", also ends as 0.0.
  return result.ec == std::errc() ? value : 0.0;
}

// Takes no sign, and needs no prefix: "FF" gives 255 here, where ParseMapUnsigned gives 0. The
// value is written only after the whole number has passed, so a mask that cannot be read keeps its
// default.
bool ParseMapHex(const ZRString& text, uint32_t& value) {
  const char* p = text.Data();
  while (IsCSpace(*p)) ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
  uint64_t number = 0;
  const char* digits = p;
  for (; HexDigit(*p) >= 0; ++p) {
    number = number * 16 + static_cast<uint64_t>(HexDigit(*p));
    if (number > 0xFFFFFFFFull) return false;
  }
  if (p == digits) return false;
  value = static_cast<uint32_t>(number);
  return true;
}

bool ReadScalingConstant(const ZRString& text, uint32_t& handle, double& constant) {
  if (text.IsEmpty()) return false;
  // Lower case first, so "R40" and "0X1F" are recognised too. "r40" sets the handle to 40, "0x1F"
  // sets it to 31, and "2.5" sets the constant; whichever output is not chosen keeps its value.
  const ZRString lower = Lower(text);
  if (lower[0] == 'r') {
    handle = ParseMapUnsigned(lower.SubString(1, lower.Length() - 1));
  } else if (lower.Contains("x")) {
    handle = ParseMapUnsigned(lower);
  } else {
    constant = ParseMapDouble(lower);
  }
  return true;
}

void SplitAtBar(const ZRString& text, ZRString& trigger, bool& replaced, ZRString& replacement) {
  // "ON|Running" splits into "ON" and "Running", while a lone "|" is too short to split and
  // becomes the trigger itself.
  const int32_t bar = text.Length() >= 2 ? text.Index("|") : -1;
  if (bar < 0) {
    trigger = text;
    return;
  }
  trigger = text.SubString(0, static_cast<uint32_t>(bar));
  replacement = text.SubString(static_cast<uint32_t>(bar) + 1, text.Length());
  replaced = true;
}

IRefPtr<TranslationMap> LoadTranslationMap(const ZRString& path) {
  try {
    const std::shared_ptr<Platform::XmlDocument> doc = LoadMapDocument(path);
    IRefPtr<TranslationMap> map = ReadDeviceInfo(*doc);
    ReadNamedLists<EnumerationInfo>(*doc, "EnumInfo", "Option", map->EnumInfos);
    ReadNamedLists<ConfigLabelInfo>(*doc, "ConfigLabelInfo", "ConfigLabels", map->ConfigLabelInfos);
    ReadModbusInfos(*doc, map);
    for (const Element& e : ElementsByTagName(doc->DocumentNode(), "CalcInfo")) {
      // Only the handle is kept from a CalcInfo element, in document order and with repeats.
      map->CalcInfoHandles.push_back(ParseMapUnsigned(e.Required("VYRHandle")));
    }
    ReadRegisterItems(*doc, "DatasetAddressBlock", map->TransactionConfig->DatasetAddressBlock);
    ReadRegisterItems(*doc, "InvalidAddressRange", map->TransactionConfig->InvalidAddressRange);
    ReadHandleExclusionList(*doc, map);
    // Runs before the entry check, so the blocks compared there are known to end inside the
    // register space.
    CheckDatasetBlocks(*map->TransactionConfig);
    CheckEntryRequests(*map);
    ReadDiagnostics(*doc, *map);
    return map;
  } catch (const Platform::ComError& e) {
    // Only ComError gets the path added here, such as the one for a missing required attribute;
    // the ZRXmsg texts of the readers pass through as they are.
    throw ZRXmsg(ZRString("Failed to load the modbus map file: ") + path +
                 "\nReason: " + ComErrorText(e));
  }
}
