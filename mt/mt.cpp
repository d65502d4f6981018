/* The multi-threaded layer. Each wrapper finds the connection's thread
 * binding (for a statement, its connection's) and either calls the inner
 * table directly or hands the call to the binding's worker thread and waits
 * for its result. A worker is a joinable thread that waits for work, runs
 * one task at a time and ends after a stop task, which also takes it out of
 * the Java VM; its record is freed only after the thread has been joined. */
#include "mt/mt.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <tuple>

#include "jdbc/j-layer.h"
#include "mt/mt_binding.h"
#include "support/log.h"
#include "support/status.h"
#include "support/thread.h"

namespace {

const char SRC[] = "mt.cpp";

enum {
  XAER_RMERR = -3,
  XAER_INVAL = -5,
};
enum : uint32_t { ITEM_KEEP_BINDING = 0x22010017, ITEM_WORKER_FLAG = 0x22010018 };

struct MtTask {
  void (*fn)(void *arg);
  void *arg;
};

}  // namespace

struct MtWorker {
  pthread_t thread;
  int running; /* the thread was started and has not been joined */
  MtTask *current;
  CountingSemaphore work; /* 0/1: a task is waiting to run */
  CountingSemaphore free; /* 1/1: no hand-off is in progress */
  CountingSemaphore done; /* 0/1: the current task has run */
  int32_t worker_flag;
  bool stop; /* set by the stop task: the loop ends after it */
};

namespace {

DRV_Engine mt_InnerEngine;
DRV_Entries layer_table;
bool installed = false;
std::atomic<int> live_workers{0};

const DRV_Entries *inner() { return mt_InnerEngine.entries; }

/* A wait that a signal interrupted is waited again; only a semaphore that
 * cannot be locked fails. */
int wait_retrying(CountingSemaphore *sem) {
  for (int tries = 0; tries < 3; tries++)
    if (csem_wait(sem) == 0) return 0;
  return -1;
}

void *worker_loop(void *arg) {
  MtWorker *w = static_cast<MtWorker *>(arg);
  for (;;) {
    if (wait_retrying(&w->work) != 0) break;
    MtTask *t = w->current;
    if (t) t->fn(t->arg);
    bool stop = w->stop;
    csem_post(&w->done);
    if (stop) break;
  }
  live_workers.fetch_sub(1);
  return nullptr;
}

/* Hands task to the worker and waits until it has run. 0, or -1 when the
 * worker does not run or a wait fails before the task was handed over. */
int mt_WorkerRun(MtWorker *w, void (*fn)(void *), void *arg) {
  MtTask task{fn, arg};
  if (!w || !w->running) return -1;
  if (wait_retrying(&w->free) != 0) return -1;
  w->current = &task;
  csem_post(&w->work);
  /* The task lives on this stack: never leave while the worker may still
   * run it. */
  while (csem_wait(&w->done) != 0) {
  }
  w->current = nullptr;
  csem_post(&w->free);
  return 0;
}

MtWorker *worker_start(int32_t worker_flag) {
  MtWorker *w = static_cast<MtWorker *>(calloc(1, sizeof(MtWorker)));
  if (!w) return nullptr;
  w->worker_flag = worker_flag;
  csem_init(&w->work, 0, 1);
  csem_init(&w->free, 1, 1);
  csem_init(&w->done, 0, 1);
  live_workers.fetch_add(1);
  if (thread_create(&w->thread, nullptr, worker_loop, w) == 0) {
    w->running = 1;
  } else {
    live_workers.fetch_sub(1);
    log_msg(3, SRC, __LINE__, "Thread pool: Worker thread task assignment failure");
  }
  return w;
}

void stop_task(void *arg) {
  MtWorker *w = static_cast<MtWorker *>(arg);
  JDetachThread(nullptr);
  w->stop = true;
}

/* Ends the worker's thread (leaving the VM first) and frees the record once
 * the thread has finished. */
void worker_stop(MtWorker *w) {
  if (!w) return;
  if (w->running) {
    if (mt_WorkerRun(w, stop_task, w) == 0) {
      pthread_join(w->thread, nullptr);
      w->running = 0;
    } else {
      /* The thread cannot be reached: its record must outlive it. */
      log_msg(3, SRC, __LINE__, "Thread pool: Worker thread task assignment failure");
      return;
    }
  }
  csem_destroy(&w->work);
  csem_destroy(&w->free);
  csem_destroy(&w->done);
  free(w);
}

/* Read once per thread: every wrapped call logs it. */
long thread_id() {
  static thread_local long id = static_cast<long>(syscall(SYS_gettid));
  return id;
}

/* Runs inner(args...) on the binding's worker when on_worker, else here.
 * fail answers a failed hand-off. */
template <typename R, typename... A, typename... V>
int route(const char *name, bool on_worker, MtConnThread *b, int fail, R (*fn)(A...), V... v) {
  if (!on_worker) {
    log_msg(7, SRC, __LINE__, "mt: %s on connection thread %ld", name, thread_id());
    return fn(v...);
  }
  struct Call {
    R (*fn)(A...);
    std::tuple<V...> args;
    uintptr_t owner;
    const char *name;
    int result;
  } call{fn, std::tuple<V...>(v...), drv_call_owner(), name, fail};
  auto run = [](void *p) {
    Call *c = static_cast<Call *>(p);
    DrvCallOwnerScope scope(c->owner);
    log_msg(7, SRC, __LINE__, "mt: %s on worker thread %ld", c->name, thread_id());
    c->result = std::apply(c->fn, c->args);
  };
  if (mt_WorkerRun(b->worker, run, &call) != 0) return fail;
  return call.result;
}

/* The connection record of a connection handle, or of a statement
 * handle's statement; null when unknown or another client's. */
JConn *conn_of(DrvHandle h, bool conn_handle) {
  if (conn_handle) return jdbc_conn_lookup(h);
  JStmt *s = jdbc_stmt_lookup(h);
  return s ? s->conn : nullptr;
}

MtConnThread *binding_of(const JConn *c) { return c->thread_binding; }

/* Statement work goes to the worker while the bridge has XA open. */
bool statement_on_worker(const JConn *c) {
  const MtConnThread *b = binding_of(c);
  return b && c->xa_open && b->use_worker;
}

/* Statement-level wrappers: slot 7 looks up a connection, the rest a
 * statement. */
template <typename R, typename... A, typename... V>
int stmt_call(const char *name, bool conn_handle, DrvHandle h, R (*fn)(A...), V... v) {
  JConn *c = conn_of(h, conn_handle);
  if (!c) return STATUS_INVALID_ARGUMENT;
  return route(name, statement_on_worker(c), binding_of(c), STATUS_WORKER_HANDOFF, fn, v...);
}

template <typename R, typename... A, typename... V>
int xa_call(const char *name, DrvHandle h, R (*fn)(A...), V... v) {
  JConn *c = conn_of(h, true);
  MtConnThread *b = c ? binding_of(c) : nullptr;
  if (!b) return XAER_INVAL;
  return route(name, b->use_worker != 0, b, XAER_RMERR, fn, v...);
}

void release_binding(MtConnThread *b) {
  if (!b) return;
  worker_stop(b->worker);
  free(b);
}

/* ---- wrappers ---------------------------------------------------------------- */

int MT_Disconnect(DrvHandle conn) {
  if (!conn_of(conn, true)) return STATUS_INVALID_ARGUMENT;
  /* The bridge frees the binding with the connection record (release hook). */
  return inner()->DRV_Disconnect(conn);
}

int MT_AllocStmt(DrvHandle conn, DrvHandle *out) {
  return stmt_call("DRV_AllocStmt", true, conn, inner()->DRV_AllocStmt, conn, out);
}

}  // namespace

/* Slots whose argument lists the wrappers pass through unchanged. */
#define MT_PASS_STMT(slot)                                                              \
  namespace {                                                                           \
  template <typename... A> int MT_##slot##_impl(DrvHandle s, A... a) {                  \
    return stmt_call("DRV_" #slot, false, s, inner()->DRV_##slot, s, a...);             \
  }                                                                                     \
  }
#define MT_PASS_XA(slot)                                                                \
  namespace {                                                                           \
  template <typename... A> int MT_##slot##_impl(DrvHandle c, A... a) {                  \
    return xa_call("DRV_" #slot, c, inner()->DRV_##slot, c, a...);                      \
  }                                                                                     \
  }
MT_PASS_STMT(FreeStmt)
MT_PASS_STMT(Prepare)
MT_PASS_STMT(Execute)
MT_PASS_STMT(Fetch)
MT_PASS_STMT(CloseCursor)
MT_PASS_STMT(MoreResults)
MT_PASS_STMT(Reserved38)
MT_PASS_STMT(PutData)
MT_PASS_STMT(PrepareExecute)
MT_PASS_STMT(PrepareExecuteNamed)
MT_PASS_XA(XaClose)
MT_PASS_XA(XaCommit)
MT_PASS_XA(XaComplete)
MT_PASS_XA(XaEnd)
MT_PASS_XA(XaForget)
MT_PASS_XA(XaPrepare)
MT_PASS_XA(XaRecover)
MT_PASS_XA(XaRollback)
MT_PASS_XA(XaStart)

namespace {

/* Fills a wrapper of a slot's exact type from the pass-through template. */
template <typename F> struct Bind;
template <typename... A> struct Bind<int(DrvHandle, A...)> {
  template <int (*impl)(DrvHandle, A...)> static int call(DrvHandle h, A... a) { return impl(h, a...); }
};

int inner_info_nonzero(DrvHandle conn, uint32_t item) {
  uint32_t buf[1024] = {0};
  uint32_t len = 0;
  if (inner()->DRV_GetInfo(conn, item, buf, sizeof buf, &len) != 0) return 0;
  return buf[0] != 0;
}

int MT_XaOpen(DrvHandle conn, int32_t use_worker, const char *xa_info, int32_t rmid,
              int32_t flags) {
  JConn *c = jdbc_conn_lookup(conn);
  if (!c) return XAER_INVAL;
  MtConnThread *old = binding_of(c);
  /* An open XA connection keeps its binding and its worker; the bridge
   * refuses the second open. */
  if (old && c->xa_open) return XAER_INVAL;
  MtConnThread *b = old;
  if (!old || !old->keep) {
    b = static_cast<MtConnThread *>(calloc(1, sizeof(MtConnThread)));
    if (!b) return XAER_RMERR;
    b->use_worker = use_worker != 0;
    int32_t worker_flag;
    if (!old) {
      b->keep = inner_info_nonzero(conn, ITEM_KEEP_BINDING);
      worker_flag = inner_info_nonzero(conn, ITEM_WORKER_FLAG);
    } else {
      b->keep = 0;
      worker_flag = old->worker ? old->worker->worker_flag : 0;
      release_binding(old);
      c->thread_binding = nullptr;
    }
    if (b->use_worker) b->worker = worker_start(worker_flag);
    c->thread_binding = b;
  }
  return route("DRV_XaOpen", b->use_worker != 0, b, XAER_RMERR, inner()->DRV_XaOpen, conn,
               use_worker, xa_info, rmid, flags);
}

}  // namespace

int MT_Init(DRV_Engine *engine, const DRV_Engine *in) {
  if (in->flags == 0) return STATUS_NOT_CAPABLE;
  if (!installed) {
    mt_InnerEngine = *in;
    layer_table = *in->entries;
    DRV_Entries &t = layer_table;
    t.DRV_Disconnect = MT_Disconnect;
    t.DRV_AllocStmt = MT_AllocStmt;
#define MT_SET(slot) \
  t.DRV_##slot = Bind<DRV_##slot##_fn>::call<MT_##slot##_impl>;
    MT_SET(FreeStmt)
    MT_SET(Prepare)
    MT_SET(Execute)
    MT_SET(Fetch)
    MT_SET(CloseCursor)
    MT_SET(MoreResults)
    MT_SET(Reserved38)
    MT_SET(PutData)
    MT_SET(PrepareExecute)
    MT_SET(PrepareExecuteNamed)
    MT_SET(XaClose)
    MT_SET(XaCommit)
    MT_SET(XaComplete)
    MT_SET(XaEnd)
    MT_SET(XaForget)
    MT_SET(XaPrepare)
    MT_SET(XaRecover)
    MT_SET(XaRollback)
    MT_SET(XaStart)
#undef MT_SET
    t.DRV_XaOpen = MT_XaOpen;
    jconn_binding_release = release_binding;
    installed = true;
  }
  engine->entries = &layer_table;
  engine->flags = in->flags;
  return 0;
}

int mt_worker_count(void) { return live_workers.load(); }
