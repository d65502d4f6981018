#ifndef QMR_AGENT_DBSV_STOP_H
#define QMR_AGENT_DBSV_STOP_H
/* The gate of every entry into the driver stack (a call's procedure, the
 * clean-up of a client whose transport ended, a connection thread leaving
 * the Java VM), and the orderly stop that closes it. Once the stop has
 * begun no entry passes: the thread that asks waits there until the process
 * ends. The stop then waits a bounded time for the entries in progress to
 * finish, so that it closes only connections no thread is using. */
#include <cstdint>

/* Enters the driver stack for the client owner: 1 entered; 0 when the
 * server is stopping (nothing may be touched; see dbsv_call_park). */
int dbsv_call_enter(uintptr_t owner);
void dbsv_call_leave(uintptr_t owner);
/* Waits for the end of the process; for a thread refused by the gate. */
[[noreturn]] void dbsv_call_park(void);

/* An entry for the whole of a scope; a refused entry parks the thread. */
class DbsvCallScope {
 public:
  explicit DbsvCallScope(uintptr_t owner) : owner_(owner) {
    if (!dbsv_call_enter(owner)) dbsv_call_park();
  }
  ~DbsvCallScope() { dbsv_call_leave(owner_); }
  DbsvCallScope(const DbsvCallScope &) = delete;
  DbsvCallScope &operator=(const DbsvCallScope &) = delete;

 private:
  uintptr_t owner_;
};

/* Closes the gate: 1 for the caller that closed it, 0 when it was closed. */
int dbsv_stop_calls(void);
/* 1 once the gate is closed. */
int dbsv_stopping(void);
/* Waits until no entry is in progress or timeout_ms have passed: 1 when
 * none is in progress. */
int dbsv_wait_calls(int timeout_ms);
/* Entries in progress, in all and for one owner. */
int dbsv_calls_busy(void);
int dbsv_owner_busy(uintptr_t owner);

/* Ends the process at the end of a stop: no exit handler and no static
 * destructor runs (threads may still be alive). */
typedef void (*DbsvEndFn)(int status);

/* Set by the JDBC bridge when it is installed, called by the stop after the
 * gate closed. The cancel hook, when the wait for the calls in progress
 * ends with calls still running: cancels the statements they are running
 * in the driver, so that those calls end and their databases free what the
 * statements hold; answers how many it cancelled. The shutdown hook, once:
 * rolls back and closes every connection whose client has no entry in
 * progress (all of them when none is), then runs the Java VM's shutdown
 * (the drivers' shutdown hooks close their databases) and ends the process
 * through end; it returns only when there is no VM to shut down. */
typedef int (*DbsvCancelFn)(void);
typedef void (*DbsvShutdownFn)(DbsvEndFn end);
void dbsv_set_cancel_hook(DbsvCancelFn fn);
DbsvCancelFn dbsv_cancel_hook(void);
void dbsv_set_shutdown_hook(DbsvShutdownFn fn);
DbsvShutdownFn dbsv_shutdown_hook(void);

#endif
