// Anything that can execute a transaction: a device's translator, or the engine that carries a
// serial sub-transaction's frames through the host.
#pragma once

#include "tools/utils/refptr.h"
#include "xl/pooled_block.h"

namespace XL {

class Transaction;

class Engine : public RefBase, public PooledObject {
 public:
  // Runs the transaction to completion; true on success.
  virtual bool Execute(Transaction& transaction) = 0;
};

}  // namespace XL
