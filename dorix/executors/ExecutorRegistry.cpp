#include "dorix/ExecutorRegistry.h"

#define NB_EXECUTOR(ID, FUNCTION) int FUNCTION(ExecutionContext& context);
#include "dorix/Executors.def"

ExecutorFn find_executor(ExecutorId id) {
  // A default is right here: most ids have no executor yet, and the table grows on its own.
  switch (id) {
#define NB_EXECUTOR(ID, FUNCTION) \
  case ExecutorId::ID:            \
    return &FUNCTION;
#include "dorix/Executors.def"
    default:
      return nullptr;
  }
}
