// The host's data and stylesheet directories, asked of its directory component once and kept.
#pragma once

#include "tools/zrstring.h"
#include "tools/zrxmsg.h"

class VelmoraDirectories {
 public:
  VelmoraDirectories() = delete;

  class MissingConfigInfo : public ZRXmsg {
   public:
    explicit MissingConfigInfo(const ZRString& reason)
        : ZRXmsg("Missing Configuration Information: " + reason) {}
  };

  // Copies of the directories as the component gives them; MissingConfigInfo when they cannot
  // be fetched (a later call tries again).
  static ZRString GetBaseDirectory();
  static ZRString GetStyleSheetDirectory();
  // Forgets the kept directories, as at load; for tests that run in one process after others.
  static void Forget();
};
