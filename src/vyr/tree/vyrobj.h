// The base of every object of a device's object tree: modules, registers and managers. It holds
// what every object has (handle, class, parent, name, label, security levels, comment,
// descriptors) and the tree that owns it. Objects know no file format: the tree readers build
// them through their constructors and the writers reach them through VYRObjVisitor.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "tools/zrstring.h"

class ObjList;
class VYRObjVisitor;

// Method id -> access level. Ordered by method id, which is the order in which the levels are
// written to files and listed in replies.
using SecurityLevelTable = std::map<uint32_t, uint32_t>;
// Free descriptor texts, in file order.
using DescriptorList = std::vector<ZRString>;

// What every object's constructor takes; the containers are taken over.
struct VYRObjArgs {
  uint32_t handle = 0;
  uint32_t classId = 0;
  uint32_t parent = 0;  // 0 when none
  ZRString name;
  std::optional<ZRString> label;                       // absent: the label is the name
  std::optional<ZRString> comment;                     // absent: empty
  std::unique_ptr<DescriptorList> descriptors;         // null: absent
  std::unique_ptr<SecurityLevelTable> securityLevels;  // null: absent
  ObjList* tree = nullptr;                             // not owned
};

class VYRObj {
 public:
  explicit VYRObj(VYRObjArgs args);
  VYRObj(const VYRObj&) = delete;
  VYRObj& operator=(const VYRObj&) = delete;
  virtual ~VYRObj();

  uint32_t Handle() const { return mHandle; }
  uint32_t ClassId() const { return mClassId; }
  uint32_t ParentHandle() const { return mParent; }

  ZRString GetName() const { return mName; }
  const ZRString& Name() const { return mName; }
  ZRString GetComment() const { return mComment; }
  // The stored label, or the name when none is stored.
  ZRString GetLabel() const { return mLabel ? *mLabel : mName; }
  bool HasLabel() const { return mLabel.has_value(); }
  // A text equal to the name (exact comparison) removes the stored label.
  void SetLabel(const ZRString& text);

  // The level stored for the method; 0 without a table or an entry.
  uint32_t GetSecurityLevel(uint32_t methodId) const;
  // Null when the object has no table (an empty table is a table).
  const SecurityLevelTable* SecurityLevels() const { return mSecurityLevels.get(); }
  // Null when the object has no descriptors.
  const DescriptorList* Descriptors() const { return mDescriptors.get(); }

  // The tree that holds the object; null for a clone until its user inserts it.
  ObjList* OwningTree() const { return mTree; }
  void SetOwningTree(ObjList* tree) { mTree = tree; }

  // A new object of the same class with deep copies of every field and no owning tree.
  virtual std::unique_ptr<VYRObj> Clone() const;
  // The class's own name: "VYRObj", "RegisterObj", "ModuleObj", ...
  virtual const char* ClassName() const { return "VYRObj"; }
  // Calls the visitor's Visit for the object's most derived class.
  virtual void Accept(VYRObjVisitor& visitor) const;

 protected:
  // The base fields of this object, copied deeply, for the clones of the subclasses.
  VYRObjArgs CloneArgs() const;

 private:
  uint32_t mHandle;
  uint32_t mClassId;
  uint32_t mParent;
  ZRString mName;
  std::optional<ZRString> mLabel;
  std::unique_ptr<SecurityLevelTable> mSecurityLevels;
  ZRString mComment;
  std::unique_ptr<DescriptorList> mDescriptors;
  ObjList* mTree;
};
