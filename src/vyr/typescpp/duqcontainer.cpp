#include "vyr/typescpp/duqcontainer.h"

#include <ostream>

#include "vyr/typescpp/duqtypes.h"

// ---- DUQTypeContainer

DUQTypeContainer::Node* DUQTypeContainer::append(DUQType* value) {
  requireSameBlob(value);
  auto* node = static_cast<Node*>(blob()->Allocate(sizeof(Node)));
  node->value = value;
  node->next = nullptr;
  if (mTail)
    mTail->next = node;
  else
    mHead = node;
  mTail = node;
  ++mCount;
  return node;
}

DUQType* DUQTypeContainer::at(uint32_t index) const {
  const Node* n = mHead;
  for (uint32_t i = 0; n && i < index; ++i) n = n->next;
  if (n && n->value) return n->value;
  throw BadIndex(index, static_cast<uint32_t>(mCount) - 1);
}

void DUQTypeContainer::forEach(void (*function)(DUQType*, void*), void* context) const {
  for (const Node* n = mHead; n; n = n->next) function(n->value, context);
}

void DUQTypeContainer::printOn(std::ostream& os, std::string_view indent) const {
  const std::string child = std::string(indent) + '\t';
  for (const Node* n = mHead; n; n = n->next) PrintField(n->value, os, child);
  os << indent;
}

void DUQTypeContainer::duplicateInto(DUQTypeContainer& target) const {
  for (const Node* n = mHead; n; n = n->next) target.append(n->value->duplicate(target.blob()));
}

DUQType* DUQTypeContainer::duplicate(MemoryBlob* blob) const {
  auto* copy = DUQNew<DUQTypeContainer>(blob);
  duplicateInto(*copy);
  return copy;
}

bool DUQTypeContainer::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const DUQTypeContainer*>(&other);
  if (!o || o->mCount != mCount) return false;
  // Both lists in step: linear, where indexing the other list would be quadratic.
  for (const Node *a = mHead, *b = o->mHead; a && b; a = a->next, b = b->next)
    if (a->value->notEqual(*b->value)) return false;
  return true;
}

// ---- DUQStrucArrayBase

void DUQStrucArrayBase::printOn(std::ostream& os, std::string_view indent) const {
  for (const auto* n = mContainer->head(); n; n = n->next) PrintField(n->value, os, "\n\t\t");
  os << indent;
}

bool DUQStrucArrayBase::isEqual(const DUQType& other) const {
  const auto* o = dynamic_cast<const DUQStrucArrayBase*>(&other);
  return o && o->count() == count() && mContainer->isEqual(*o->mContainer);
}

// ---- DUQStrucArray<T>

template <class T>
DUQStrucArray<T>::DUQStrucArray(MemoryBlob* blob)
    : DUQStrucArrayBase(blob, DUQNew<DUQTypeContainer>(blob)) {}

template <class T>
void DUQStrucArray<T>::append(DUQType* element) {
  if (!element || !element->isKind(kElementKind)) throw InvalidType();
  mContainer->append(element);
}

template <class T>
void DUQStrucArray<T>::appendCopy(const DUQType* element) requires(
    std::is_same_v<T, LogRecordType> || std::is_same_v<T, ExtendedHandleType>) {
  if (!element || !element->isKind(kElementKind)) throw InvalidType();
  mContainer->append(element->duplicate(blob()));
}

template <class T>
int32_t DUQStrucArray<T>::structureId() const {
  return DUQStrucArrayTraits<T>::kStructureId;
}

template <class T>
DUQType* DUQStrucArray<T>::duplicate(MemoryBlob* blob) const {
  auto* copy = DUQTypeCast<DUQTypeContainer>(mContainer->duplicate(blob));
  return new (blob) DUQStrucArray<T>(blob, copy);
}

template class DUQStrucArray<AlarmType>;
template class DUQStrucArray<EventType>;
template class DUQStrucArray<ExtendedHandleType>;
template class DUQStrucArray<DUQTypeList>;
template class DUQStrucArray<LogRecordType>;
template class DUQStrucArray<MethodSecurityType>;
template class DUQStrucArray<RangeType>;
template class DUQStrucArray<StringArrayType>;
template class DUQStrucArray<UnsignedArrayArrayType>;
template class DUQStrucArray<WaveformType>;
template class DUQStrucArray<DateType>;
template class DUQStrucArray<CalendarType>;
template class DUQStrucArray<ProfileType>;
template class DUQStrucArray<UnknownStructure>;
template class DUQStrucArray<Statement>;
