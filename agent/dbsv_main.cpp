/* Program entry: turns the command line, the environment and the
 * configuration file into a running server, then hands over to the serving
 * code. Termination signals are blocked in every thread from the start and
 * taken by one dedicated thread with sigwait, so nothing runs in signal
 * context; the process leaves only through serverExit or exit. The Java
 * VM's own suspend signal is blocked in every thread of the agent's own.
 *
 * A termination signal stops the server in order: the driver-stack gate
 * closes (a call that arrives later waits for the end), the service loop
 * stops accepting, calls in progress get a bounded time to finish, every
 * connection no call is using is rolled back and closed the way a client
 * that goes away has it closed (its driver then closes a database with its
 * last connection); calls still running after their time have their
 * statements cancelled and get a little more. Then the Java VM's shutdown
 * runs its hooks (drivers close the databases they keep open), stops every
 * Java thread and hands the end back to stopExit. The process ends with
 * _exit, so no static destructor runs under threads that are still alive. A
 * watchdog ends the process at the overall time limit whatever the stop is
 * waiting for. */
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "agent/config.h"
#include "agent/dbsv_main.h"
#include "agent/dbsv_serve.h"
#include "agent/dbsv_stop.h"
#include "agent/engine.h"
#include "rpc/svc.h"
#include "support/fatal.h"
#include "support/log.h"
#include "support/options.h"
#include "support/strutil.h"
#include "support/thread.h"
#if QMR_OLDER_VM
#include "platform/hpi/hpi.h"
#endif

#define SRC "dbsv_main"

#if defined(__SANITIZE_ADDRESS__)
#define QMR_LEAK_CHECK 1
#include <sanitizer/lsan_interface.h>
#else
#define QMR_LEAK_CHECK 0
#endif

#if QMR_MULTI_THREADED
#define QMR_MODEL "multi-threaded"
#else
#define QMR_MODEL "single-threaded"
#endif
#if QMR_OLDER_VM
#define QMR_JAVA "Java 1.4 (older VM)"
#else
#define QMR_JAVA "Java 17"
#endif
#if defined(__clang__)
#define QMR_COMPILER "clang " __clang_version__
#else
#define QMR_COMPILER "GCC " __VERSION__
#endif

static const char banner[] =
    "jdbcagent: JDBC database agent for " QMR_JAVA ", " QMR_MODEL "\n"
    "Version 1.0.0 (2026-12-13)\n"
    "Built with " QMR_COMPILER " for Linux x86-64\n";

static const OptionDesc option_table[] = {
    {"noautocommit", 'C', OPT_FLAG, &opt_autocommit_off, "turn autocommit off by default"},
    {"maxrows", 'm', OPT_NUMBER, &opt_max_rows, "maximum allowed rows to fetch"},
    {"initsql", 'i', OPT_STRING, &opt_init_sql, "execute SQL from this file for every connection made"},
    {"jetfix", 'j', OPT_FLAG, &opt_jet_fix, "Jet Engine Compatibility Features"},
    {"norowsetlimit", 'r', OPT_FLAG, &opt_no_rowset_limit, "turn off rowset size limit"},
    {"loglevel", 'l', OPT_INT, &opt_log_level, "log level"},
    {"logfile", 'L', OPT_STRING, &opt_log_file, "log file"},
    {"debug", 'd', OPT_FLAG, &opt_debug, "debug mode"},
    {"internal", 0, OPT_STRING, &opt_internal, ""},
    {nullptr, 0, 0, nullptr, nullptr},
};

/* The signals taken by the signal thread; blocked in every thread. */
static sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGHUP);
  return set;
}

/* The Java VM's signal for suspending and resuming its threads: SIGUSR2, or
 * the one _JAVA_SR_SIGNUM names (read as the VM reads it). The VM's handler
 * works only on a thread the VM knows and crashes the process on any
 * other, so every thread of the agent's own keeps it blocked from its
 * start: the VM unblocks it in its threads and in those it attaches (and
 * blocks it again when one detaches), and a stray one sent to the process
 * then reaches a thread of the VM, which ignores it, or stays pending while
 * there is no VM. (-Xrs leaves the VM no other signal that a thread of the
 * agent could take: its fault signals it handles on any thread.) */
static int vm_suspend_signal() {
  if (const char *s = std::getenv("_JAVA_SR_SIGNUM")) {
    long v = std::strtol(s, nullptr, 10);
    if (v > SIGSEGV && v > SIGBUS && v < NSIG) return static_cast<int>(v);
  }
  return SIGUSR2;
}

/* Two threads may end the process at once (a signal, the stop's watchdog,
 * a fatal error): the first one exits, the others wait for the process to
 * go. */
static void claim_exit() {
  static std::atomic<bool> exiting{false};
  if (exiting.exchange(true)) {
    for (;;) pause();
  }
  std::signal(SIGHUP, SIG_IGN);
  log_msg(7, SRC, __LINE__, "server shutting down");
}

void serverExit(int status) {
  claim_exit();
  std::exit(status);
}

/* The end of a stop: other threads may still be running (parked at the
 * gate, or in a call past the time limit), so no exit handler and no static
 * destructor runs; the log targets are unbuffered or flushed here. Called
 * by the signal thread, by the watchdog, or by the Java VM at the end of its
 * shutdown (on the VM's own thread, with every Java thread stopped). */
[[noreturn]] static void stopExit(int status) {
  claim_exit();
#if QMR_LEAK_CHECK
  __lsan_do_leak_check();
#endif
  std::fflush(nullptr);
  _exit(status);
}

/* The stop's time limits: calls in progress may run for a third of the
 * whole, and a sixth more once their statements are cancelled; past the
 * whole the watchdog ends the process. */
static int stop_limit_ms = 30000;

static void *stop_watchdog(void *) {
  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_sec += stop_limit_ms / 1000;
  at.tv_nsec += (stop_limit_ms % 1000) * 1000000L;
  if (at.tv_nsec >= 1000000000L) {
    at.tv_sec++;
    at.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
  log_msg(3, SRC, __LINE__, "stop not finished within %d ms: ending the process", stop_limit_ms);
  stopExit(0);
}

[[noreturn]] static void stopServer() {
  dbsv_stop_calls();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  if (thread_create(&tid, &attr, stop_watchdog, nullptr) != 0)
    log_msg(3, SRC, __LINE__, "unable to start the stop watchdog (%m)");
  pthread_attr_destroy(&attr);
  svc_exit();
  const int call_wait_ms = stop_limit_ms / 3;
  if (!dbsv_wait_calls(call_wait_ms)) {
    /* What the calls are running in the driver is cancelled, so that their
     * databases free what it holds, and the calls get a little more time. */
    const int cancel_wait_ms = stop_limit_ms / 6;
    const int running = dbsv_calls_busy();
    DbsvCancelFn cancel = dbsv_cancel_hook();
    const int cancelled = cancel ? cancel() : 0;
    log_msg(6, SRC, __LINE__, "%d calls still running after %d ms: %d statements cancelled", running,
            call_wait_ms, cancelled);
    if (!dbsv_wait_calls(cancel_wait_ms))
      log_msg(6, SRC, __LINE__, "%d calls still running after %d ms more: their connections stay open",
              dbsv_calls_busy(), cancel_wait_ms);
  }
  /* Closes what can be closed and ends the process through the VM's
   * shutdown; returns when there is no VM. */
  if (DbsvShutdownFn close_all = dbsv_shutdown_hook()) close_all(stopExit);
  stopExit(0);
}

/* Opens a log file for appending. A generated name in /tmp is created
 * anew (O_EXCL, no symbolic link followed); a file already there is used
 * only when it is a regular file of the agent's user that neither group nor
 * others may write, else *refused says why and none is returned. */
static FILE *open_append(const char *path, bool generated, const char **refused) {
  *refused = nullptr;
  int fd = -1;
  if (generated) {
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      fd = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      struct stat st;
      if (fd < 0)
        *refused = "it exists and cannot be opened as a file";
      else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        *refused = "it exists and is not a regular file";
      else if (st.st_uid != geteuid())
        *refused = "it exists and belongs to another user";
      else if (st.st_mode & (S_IWGRP | S_IWOTH))
        *refused = "it exists and others may write to it";
      if (*refused && fd >= 0) {
        close(fd);
        fd = -1;
      }
    }
  } else {
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "a");
  if (!f) {
    close(fd);
    return nullptr;
  }
  setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

static void openLogFile() {
  if (opt_log_level >= 0) {
    static char generated[PATH_EXT_MAX];
    bool is_generated = opt_log_file == nullptr;
    if (is_generated) {
      std::snprintf(generated, sizeof generated, "/tmp/%s.%u.log", program_desc.name,
                    static_cast<unsigned>(getpid()));
      opt_log_file = generated;
    }
    const char *refused = nullptr;
    if (FILE *f = open_append(opt_log_file, is_generated, &refused)) {
      log_add_stream(f, opt_log_level, ~0u, LOG_STYLE_DATELINE | LOG_STYLE_TIME);
    } else if (refused) {
      /* Without a target every message goes to standard error. */
      std::fprintf(stderr, "%s: log file %s not used: %s; logging to standard error\n",
                   program_desc.name, opt_log_file, refused);
    }
  }
  if (opt_debug) log_add_stream(stderr, 7, ~0u, LOG_STYLE_PROGRAM);
}

static void onTermSignal(int signo) {
  const char *name = signal_name(signo);
  if (signo == SIGTERM)
    log_msg(7, SRC, __LINE__, "got SIGTERM");
  else if (name)
    log_msg(6, SRC, __LINE__, "got SIG%s", name);
  else
    log_msg(6, SRC, __LINE__, "got signal %d", signo);
  SigTermHookFn hook = sigTermHook.load();
  if (hook && hook(signo) == 1) {
    /* Keep running; a repeat that arrived meanwhile is dropped. */
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signo);
    struct timespec zero = {0, 0};
    while (sigtimedwait(&one, nullptr, &zero) == signo) {
    }
    return;
  }
  stopServer();
}

static void onSigHup(int) { log_msg(7, SRC, __LINE__, "got SIGHUP"); }

static void *signal_thread(void *) {
  sigset_t set = handled_signals();
  for (;;) {
    int signo = 0;
    if (sigwait(&set, &signo) != 0) continue;
    if (signo == SIGHUP)
      onSigHup(signo);
    else
      onTermSignal(signo);
  }
  return nullptr;
}

static void installSignalHandlers() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  if (thread_create(&tid, &attr, signal_thread, nullptr) != 0) {
    log_msg(3, SRC, __LINE__, "unable to start the signal thread (%m)");
    serverExit(1);
  }
  pthread_attr_destroy(&attr);
  std::signal(SIGABRT, SIG_DFL);
  std::signal(SIGSEGV, SIG_DFL);
}

int main(int argc, char **argv) {
  support_set_exit_hook(serverExit);
  /* Before any thread exists: every thread inherits this mask, so the
   * termination signals reach only the signal thread, and the VM's own
   * signal only the VM's threads. */
  sigset_t blocked = handled_signals();
  sigaddset(&blocked, vm_suspend_signal());
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  thread_keep_signals_blocked(&blocked);
  /* A write to a connection the client closed fails with EPIPE instead. */
  std::signal(SIGPIPE, SIG_IGN);
#if QMR_OLDER_VM
  hpi_initialize();
#endif

  opt_log_level = -1;
  init_messages("quillmar");
  program_desc.banner = banner;
  program_desc.usage_tail = "";
  program_desc.flags = PROG_RESPONSE_FILE;
  program_desc.options = option_table;
  parse_options(&argc, &argv);

  if (const char *config = std::getenv("QMRCONFIG")) cfg_load(config);
  /* Tests only: shortens the 35-second record and reply deadlines. */
  if (const char *ms = std::getenv("QMR_TEST_IO_DEADLINE_MS")) {
    long v = std::strtol(ms, nullptr, 10);
    if (v > 0 && v <= 35000) svctcp_read_timeout_ms = static_cast<int>(v);
  }
  /* Tests only: shortens the stop's time limit. */
  if (const char *ms = std::getenv("QMR_TEST_STOP_LIMIT_MS")) {
    long v = std::strtol(ms, nullptr, 10);
    if (v >= 300 && v <= 30000) stop_limit_ms = static_cast<int>(v);
  }
  vasinit();
  openLogFile();
  if (!opt_internal) usage_exit();

  installSignalHandlers();
  std::signal(SIGCHLD, SIG_DFL);
  if (initDatabaseEngine(&drv_engine, QMR_MULTI_THREADED) != 0) serverExit(1);
  log_msg(7, SRC, __LINE__, "server starting");
  dbsv_serve(opt_internal, QMR_MULTI_THREADED);
}
