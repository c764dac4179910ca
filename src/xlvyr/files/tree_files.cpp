/*
 * Builds a device's tree from its base file and, if there is one, its extension file.
 * TreeFileKind::Load parses both and has CombineTrees merge the extension, the donor, into the
 * base, the recipient, one object at a time. The merge changes the recipient in place and stops at
 * the first conflict with an exception, so a recipient whose merge failed is half merged and must
 * be dropped, as Load does.
 */
#include "xlvyr/files/tree_files.h"

#include <algorithm>
#include <vector>

#include "tools/format.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/registerobj.h"
#include "vyr/tree/treefile.h"

namespace {

ZRString DonorError(const char* what, uint32_t handle, const char* rest, const ZRString& path) {
  // The handle is printed as a signed number: 4294967295 appears as -1.
  return ZRString("FileManager: Extension donor tree ") + what + " (" +
         LongToString(static_cast<int32_t>(handle)) + ") " + rest + " Donor tree: " + path;
}

}  // namespace

RefPtr<ObjList> ParseTreeFile(const ZRString& path) {
  try {
    RefPtr<ObjList> tree(LoadTreeFile(path).release());
    // Thrown inside the try block on purpose: the handler below wraps it, so this message gets the
    // path as well.
    if (!tree.Get()) throw ZRXmsg("File does not exist or was not well-formed.");
    return tree;
  } catch (const ZRXmsg& e) {
    throw ZRXmsg(ZRString("Could not parse tree file '") + path + "'. Reason: " + e.Message());
  } catch (...) {
    throw ZRXmsg(ZRString("Could not parse tree file '") + path + "'");
  }
}

std::unique_ptr<HandleList> MergeHandleLists(const HandleList* recipient, const HandleList* donor) {
  auto merged = std::make_unique<HandleList>();
  merged->reserve(11);
  // The recipient's list is taken over as it is and only the donor's handles are tested for
  // duplicates: {1, 2} and {2, 3} give {1, 2, 3}.
  if (recipient) *merged = *recipient;
  if (donor) {
    for (uint32_t h : *donor) {
      if (std::find(merged->begin(), merged->end(), h) == merged->end()) merged->push_back(h);
    }
  }
  if (merged->empty()) return nullptr;
  return merged;
}

void MergeDonorObject(ObjList& recipient, const ZRString& donorPath, const VYRObj& object) {
  const uint32_t h = object.Handle();
  VYRObj* r = recipient.Find(h);
  if (!r) {
    // A clone goes in, so the donor keeps its own object. No check of the parent is made for a new
    // object.
    recipient.Insert(object.Clone());
    return;
  }
  // Registers may not overlap at all, even when both are identical; from here on only modules can
  // be merged.
  if (dynamic_cast<const RegisterObj*>(&object)) {
    throw ZRXmsg(DonorError("contains handle", h, "already in recipient tree.", donorPath));
  }
  if (object.ClassId() != r->ClassId()) {
    throw ZRXmsg(DonorError("object", h, "not the same type as recipient.", donorPath));
  }
  if (object.ParentHandle() != r->ParentHandle()) {
    throw ZRXmsg(DonorError("object", h, "does not have the same parent as recipient.", donorPath));
  }
  const auto* donorModule = dynamic_cast<const ModuleObj*>(&object);
  auto* module = dynamic_cast<ModuleObj*>(r);
  if (!donorModule || !module) {
    throw ZRXmsg(DonorError("object", h, "or recipient invalid class.", donorPath));
  }
  // The merged list is complete before SetSetups replaces the old one that it was built from.
  module->SetSetups(MergeHandleLists(module->Setups(), donorModule->Setups()));
  module->SetOutputs(MergeHandleLists(module->Outputs(), donorModule->Outputs()));
}

void FileManager::CombineTrees(const RefPtr<ObjList>& recipient, const RefPtr<ObjList>& donor,
                               const ZRString& donorPath) {
  if (!recipient.Get() || !donor.Get()) {
    throw ZRXmsg("FileManager: Invalid tree references passed to CombineTrees.");
  }
  for (const ObjList::Entry& e : *donor.Get())
    MergeDonorObject(*recipient.Get(), donorPath, *e.object);
}

IRefPtr<TranslationTree> TreeFileKind::Load(const ZRString& path, const ZRString& extPath) {
  RefPtr<ObjList> base = ParseTreeFile(path);
  // The base was parsed just above and has not been handed out yet, so changing it here affects no
  // other user of a tree.
  if (!extPath.IsEmpty()) FileManager::CombineTrees(base, ParseTreeFile(extPath), extPath);
  return IRefPtr<TranslationTree>(new TranslationTree(base));
}

ZRString TreeFileKind::NotLoaded(const ZRString& name) {
  return ZRString("File '") + name + "' does not exist or does not contain a valid VYR tree.";
}

TreeCache& TreeCache::Instance() {
  static TreeCache* cache =
      new TreeCache(DeviceFileTable::Instance(), TranslatorFileSystem::Host());
  return *cache;
}

IRefPtr<TranslationTree> GetTranslationTree(int32_t deviceId) {
  return TreeCache::Instance().GetTranslationTree(deviceId);
}
