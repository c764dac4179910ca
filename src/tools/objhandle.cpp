/*
 * Prints, reads and hashes a handle with its optional node name, leaving the stream's format flags
 * as they were found.
 */
#include "tools/objhandle.h"

#include <istream>
#include <ostream>

CompleteObjectHandle::CompleteObjectHandle(uint32_t handle)
    : mHandle(handle), mNodeName(EmptyString()) {}

std::ostream& CompleteObjectHandle::Print(std::ostream& out) const {
  if (out.good() && out.tie()) out.tie()->flush();
  const std::ios::fmtflags saved = out.flags();
  out.setf(std::ios::hex, std::ios::basefield);
  out.setf(std::ios::showbase);
  out << mHandle;  // the stream writes 0 without the prefix
  if (!mNodeName.IsEmpty()) {
    out << '@';
    ZRString::Write(out, mNodeName);
  }
  out.flags(saved);
  if (out.flags() & std::ios::unitbuf) out.flush();
  return out;
}

std::istream& CompleteObjectHandle::Read(std::istream& in) {
  uint32_t handle = 0;
  in >> std::ws;
  if (!(in >> handle)) handle = 0;
  ZRString name;
  // After a number that ends the input only eofbit is set; a peek then would add failbit.
  if (in.good() && in.peek() == '@') {
    ZRString word;
    word.ReadWord(in);
    // A name that ends the input still counts as read, so only eofbit stays.
    if (!word.IsEmpty() && in.eof()) in.clear(std::ios::eofbit);
    if (!word.IsEmpty()) name = word.SubString(1, word.Length() - 1);
  }
  mHandle = handle;
  mNodeName = name;
  return in;
}

uint32_t CompleteObjectHandleHash(const CompleteObjectHandle& h) {
  // Handle 0x10 gives 0x10 ^ 0x2 = 0x12, plus the name's hash.
  return h.NodeName().Hash() + (h.Handle() ^ (h.Handle() >> 3));
}
