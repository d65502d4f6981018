/* The fatal-exit hook: breaks the cycle between the support library and the
 * agent's serverExit. The hook is set once, before any other thread exists. */
#include "support/fatal.h"

#include <cstdlib>

static SupportExitHook exit_hook = nullptr;

void support_set_exit_hook(SupportExitHook hook) { exit_hook = hook; }

void support_fatal_exit(int status) {
  if (exit_hook) exit_hook(status);
  std::exit(status);
}
