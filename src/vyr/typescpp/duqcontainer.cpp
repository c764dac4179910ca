/*
 * Keeps an ordered list of value pointers in a chain of arena segments and builds the typed
 * structure arrays on top of it. Segments are added at the tail and read from the head.
 * DUQStrucArray checks an element's kind and then leaves storage to its container. Printing,
 * copying and comparing walk the elements in order and rely on each element's own methods.
 */
#include "vyr/typescpp/duqcontainer.h"

#include <algorithm>
#include <ostream>

#include "vyr/typescpp/duqtypes.h"

// ---- DUQTypeContainer

void DUQTypeContainer::addSegment() {
  // Each new segment has twice the slots of the tail, up to kLargestSegment, so long lists need
  // few segments.
  const uint32_t capacity = mTail ? std::min(2 * mTail->capacity, kLargestSegment) : kFirstSegment;
  // Header and slots share one block. Allocate gives raw storage, so the header is filled in by
  // hand; the slots stay unset, and those at or beyond used must not be read.
  auto* s = static_cast<Segment*>(
      blob()->Allocate(sizeof(Segment) + uint64_t{capacity} * sizeof(DUQType*)));
  s->next = nullptr;
  s->used = 0;
  s->capacity = capacity;
  if (mTail)
    mTail->next = s;
  else
    mHead = s;
  mTail = s;
}

// Subtracts the fill of each segment passed: with 8 and 5 slots used, index 10 becomes slot 2 of
// the second segment. A null slot raises BadIndex just like an index past the end.
DUQType* DUQTypeContainer::at(uint32_t index) const {
  uint32_t rest = index;
  for (const Segment* s = mHead; s; s = s->next) {
    if (rest < s->used) {
      if (DUQType* v = s->slots()[rest]) return v;
      break;
    }
    rest -= s->used;
  }
  throw BadIndex(index, static_cast<uint32_t>(mCount) - 1);
}

void DUQTypeContainer::forEach(void (*function)(DUQType*, void*), void* context) const {
  for (DUQType* v : *this) function(v, context);
}

void DUQTypeContainer::printOn(std::ostream& os, std::string_view indent) const {
  const std::string child = std::string(indent) + '\t';
  for (const DUQType* v : *this) PrintField(v, os, child);
  os << indent;
}

// Elements are duplicated into the target's arena, in the same order, so the copy does not share
// them with this list.
void DUQTypeContainer::duplicateInto(DUQTypeContainer& target) const {
  for (const DUQType* v : *this) target.append(v->duplicate(target.blob()));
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
  for (Iterator a = begin(), b = o->begin(); a != end() && b != o->end(); ++a, ++b)
    if ((*a)->notEqual(**b)) return false;
  return true;
}

// ---- DUQStrucArrayBase

void DUQStrucArrayBase::printOn(std::ostream& os, std::string_view indent) const {
  // Elements are indented by a fixed two tabs, whatever indent the caller passes.
  for (const DUQType* v : *mContainer) PrintField(v, os, "\n\t\t");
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

// The element is taken over without a copy, so it must live as long as this array. Null and
// elements of another kind are refused before the container changes.
template <class T>
void DUQStrucArray<T>::append(DUQType* element) {
  if (!element || !element->isKind(kElementKind)) throw InvalidType();
  mContainer->append(element);
}

// Stores a duplicate made in this array's own arena, so the caller's element may go away
// afterwards. The constraint offers this for two element classes.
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
  // The container is copied with its elements first; the new array then wraps that copy instead of
  // creating an empty container.
  auto* copy = DUQTypeCast<DUQTypeContainer>(mContainer->duplicate(blob));
  return new (blob) DUQStrucArray<T>(blob, copy);
}

// The member templates are defined in this source file, so an element class used elsewhere needs
// its instantiation here.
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
