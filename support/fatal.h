#ifndef QMR_SUPPORT_FATAL_H
#define QMR_SUPPORT_FATAL_H
/* Support code that must end the process (memory exhausted, unreadable
 * response file) calls support_fatal_exit. The agent points the hook at its
 * own serverExit at start-up; without a hook the process calls exit(). */
typedef void (*SupportExitHook)(int status);

void support_set_exit_hook(SupportExitHook hook);
[[noreturn]] void support_fatal_exit(int status);

#endif
