// Writes the objects of a tree as blocks of .dat text that the .dat parser reads back as equal
// objects. A writer remembers the handles it has written: an object that comes again, in the
// output or set-up list of a later module or of itself, is written as a one-line reference.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <unordered_set>
#include <vector>

#include "vyr/tree/vyrobj.h"

class DatWriter {
 public:
  explicit DatWriter(std::ostream& out) : mOut(out) {}

  // Writes the object's block (a module's block nests the objects of its output and set-up lists
  // that its tree holds), or the handle alone when it was written before. An object that the
  // format cannot hold whole (a bounds list of one or of more than two numbers, a security level
  // of a method without a name, an input node name that is no node token) raises ZRXmsg before
  // anything is written.
  void WriteDat(const VYRObj& obj);

  bool Written(uint32_t handle) const { return mWritten.count(handle) != 0; }

 private:
  friend class DatBlockLines;
  void WriteObject(std::ostream& out, const VYRObj& obj);
  void WriteMembers(std::ostream& out, const char* key, const VYRObj& module,
                    const std::vector<uint32_t>& handles);

  std::ostream& mOut;
  std::unordered_set<uint32_t> mWritten;
  std::vector<uint32_t> mAdded;  // handles entered by the block being written
  uint32_t mDepth = 0;           // object blocks open
};

// The keyword that opens the block of the object's class, such as "saved_as_Module".
const char* DatSavedAsKeyword(const VYRObj& obj);
// The keyword line of the object's class.
void WriteDatSavedAs(std::ostream& out, const VYRObj& obj);
