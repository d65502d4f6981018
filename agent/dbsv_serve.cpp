/* Serving half of start-up. Until the RPC runtime is wired in, the process
 * waits for signals, which end it through the signal handling of dbsv_main. */
#include "agent/dbsv_serve.h"

#include <unistd.h>

void dbsv_serve(const char *, int) {
  for (;;) pause();
}
