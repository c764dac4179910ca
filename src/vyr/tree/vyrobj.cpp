/*
 * Holds the fields common to all tree objects and copies them for clones. CloneArgs gathers deep
 * copies, and a constructor turns them into a new object whose owning tree stays null.
 */
#include "vyr/tree/vyrobj.h"

#include "vyr/tree/vyrobj_visitor.h"

VYRObj::VYRObj(VYRObjArgs args)
    : mHandle(args.handle),
      mClassId(args.classId),
      mParent(args.parent),
      mName(std::move(args.name)),
      mSecurityLevels(std::move(args.securityLevels)),
      mComment(args.comment ? std::move(*args.comment) : ZRString()),
      mDescriptors(std::move(args.descriptors)),
      mTree(args.tree) {
  // Runs after the initialisers because SetLabel compares with mName; a label equal to the name is
  // therefore not stored.
  if (args.label) SetLabel(*args.label);
}

VYRObj::~VYRObj() = default;

void VYRObj::SetLabel(const ZRString& text) {
  if (text == mName)
    mLabel.reset();
  else
    mLabel = text;
}

uint32_t VYRObj::GetSecurityLevel(uint32_t methodId) const {
  if (!mSecurityLevels) return 0;
  auto it = mSecurityLevels->find(methodId);
  return it == mSecurityLevels->end() ? 0 : it->second;
}

VYRObjArgs VYRObj::CloneArgs() const {
  VYRObjArgs a;
  a.handle = mHandle;
  a.classId = mClassId;
  a.parent = mParent;
  a.name = mName;
  a.label = mLabel;
  // An empty comment is left absent; the constructor turns that back into an empty string, so
  // nothing is lost.
  if (!mComment.IsEmpty()) a.comment = mComment;
  if (mDescriptors) a.descriptors = std::make_unique<DescriptorList>(*mDescriptors);
  if (mSecurityLevels) a.securityLevels = std::make_unique<SecurityLevelTable>(*mSecurityLevels);
  return a;
}

std::unique_ptr<VYRObj> VYRObj::Clone() const {
  return std::make_unique<VYRObj>(CloneArgs());
}

void VYRObj::Accept(VYRObjVisitor& visitor) const {
  visitor.Visit(*this);
}
