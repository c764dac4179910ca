// The reader of the typed-value text form: the named-block notation that the printer writes,
// its annotation keywords and casts, and the statement form (handle, method, argument).
#pragma once

#include "tools/memblob.h"
#include "tools/zrstring.h"
#include "vyr/typescpp/duqtype.h"

// Reads one value or one statement from text into blob; text after the first complete item is
// not read. Null for a null blob, a text that does not parse, and a value that cannot be built
// (an exception raised while building is caught here). Each failure appends a report line
// ("<line>: <message>\n", for example "1: Syntax error\n") to report when one is given. The
// text ends at its first NUL. Re-entrant: calls on different threads share nothing. consumed,
// when given, receives the offset at which the text after the item starts (0 on failure).
DUQType* ParseValueText(MemoryBlob* blob, const ZRString& text, ZRString* report = nullptr,
                        size_t* consumed = nullptr);
