// Device trees from their tree files: each merged with its optional extension tree ("ext_" and
// the tree file's name), kept per file name so that every device of a type shares one tree, and
// read again only when one of the two files changes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/translationtree.h"
#include "xlvyr/files/translator_files.h"

class TreeCache {
 public:
  TreeCache(DeviceFileTable& names, TranslatorFileSystem& files) : mNames(names), mFiles(files) {}

  IRefPtr<TranslationTree> GetTranslationTree(int32_t deviceId);

  static TreeCache& Instance();

 private:
  struct Entry {
    TranslatorFileState state;
    IRefPtr<TranslationTree> tree;
  };

  DeviceFileTable& mNames;
  TranslatorFileSystem& mFiles;
  std::mutex mLock;  // trees are parsed and merged one at a time
  std::unordered_map<ZRString, Entry, ZRStringHash> mEntries;
};

// The device's tree from the module's cache.
IRefPtr<TranslationTree> GetTranslationTree(int32_t deviceId);

// The tree of a tree file; a file without one raises ZRXmsg naming the path and the reason.
RefPtr<ObjList> ParseTreeFile(const ZRString& path);

namespace FileManager {
// Copies the donor's new objects into the recipient and adds a shared module's extra setups and
// outputs; anything else that both hold raises ZRXmsg naming the donor's path.
void CombineTrees(const RefPtr<ObjList>& recipient, const RefPtr<ObjList>& donor,
                  const ZRString& donorPath);
}  // namespace FileManager

void MergeDonorObject(ObjList& recipient, const ZRString& donorPath, const VYRObj& object);
// The recipient's handles, then the donor's that it lacks, in order; null when empty.
std::unique_ptr<HandleList> MergeHandleLists(const HandleList* recipient, const HandleList* donor);
