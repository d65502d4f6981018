#ifndef QMR_AGENT_DBSV_MAIN_H
#define QMR_AGENT_DBSV_MAIN_H
/* Process-wide settings taken from the command line at start-up (written
 * before any other thread exists, read-only afterwards), the termination
 * hook of the JDBC bridge, and the process exit. */
#include <atomic>

extern int opt_autocommit_off;   /* noautocommit */
extern int opt_max_rows;         /* maxrows */
extern const char *opt_init_sql; /* initsql: initial SQL file, or null */
extern int opt_jet_fix;          /* jetfix */
extern int opt_no_rowset_limit;  /* norowsetlimit */
extern int opt_log_level;        /* loglevel: -1 means no log file */
extern const char *opt_log_file; /* logfile, or the generated name */
extern int opt_debug;            /* debug: also log to standard error */
extern const char *opt_internal; /* internal: the inherited-socket list */

/* Asked when SIGINT, SIGTERM or SIGQUIT arrives: answers 1 to keep running.
 * Null until the JDBC bridge sets it; read by the signal thread. */
typedef int (*SigTermHookFn)(int signo);
extern std::atomic<SigTermHookFn> sigTermHook;

/* Ignores SIGHUP, logs "server shutting down" and ends the process. Defined
 * by the program entry; support code reaches it through support_fatal_exit. */
[[noreturn]] void serverExit(int status);

#endif
