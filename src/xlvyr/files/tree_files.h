// Device trees from their tree files: each merged with its optional extension tree ("ext_" and
// the tree file's name), kept in a file cache.
#pragma once

#include <cstdint>
#include <memory>

#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/translationtree.h"
#include "xlvyr/files/file_cache.h"
#include "xlvyr/files/translator_files.h"

// A tree file: merged with its extension tree.
struct TreeFileKind {
  using Value = TranslationTree;
  static constexpr bool kTree = true;
  static constexpr const char* kFileOf = "tree";
  static IRefPtr<TranslationTree> Load(const ZRString& path, const ZRString& extPath);
  static constexpr const char* kWhat = "tree file";
  static ZRString NotLoaded(const ZRString& name);
};

class TreeCache : public FileCache<TreeFileKind> {
 public:
  using FileCache::FileCache;

  IRefPtr<TranslationTree> GetTranslationTree(int32_t deviceId) { return Get(deviceId); }

  static TreeCache& Instance();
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
