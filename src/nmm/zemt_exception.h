// The exceptions of the node-message layer. Each carries its class name as its text, except
// ZEMT_Exception itself, which is also thrown with its own text.
#pragma once

#include "tools/zrxmsg.h"

class ZEMT_Exception : public ZRXmsg {
 public:
  explicit ZEMT_Exception(const ZRString& text = "ZEMT_Exception") : ZRXmsg(text) {}
  // A heap copy, for re-throwing elsewhere.
  virtual ZEMT_Exception* Clone() const { return new ZEMT_Exception(*this); }
};

#define KT_ZEMT_EXCEPTION(Name)                                        \
  class Name : public ZEMT_Exception {                                 \
   public:                                                             \
    Name() : ZEMT_Exception(#Name) {}                                  \
    ZEMT_Exception* Clone() const override { return new Name(*this); } \
  }

// The input ended inside a field, or a declared length exceeds what remains.
KT_ZEMT_EXCEPTION(UnderflowStream);
// Both password bits, or a password length other than 0, 2 or 8.
KT_ZEMT_EXCEPTION(ZEMT_PasswordLenErr);
// A program accessor on a body that carries no program message.
KT_ZEMT_EXCEPTION(NoDUQ_MessageIncluded);
// A poll accessor on a body that is not a poll message.
KT_ZEMT_EXCEPTION(NoPollDUQ_Message);

#undef KT_ZEMT_EXCEPTION
