/* The bridge's one environment: created by the first create-environment
 * request (handle tables, Java VM, XAXid class, driver settings from the
 * process environment), shared by every client and counted per client, so
 * that a client can only give back the references it took. The global
 * driver mutex guards the count, the environment pointer and the clients'
 * shares; each client's connect-failure messages stay in its own share. */
#include <jni.h>
#include <pthread.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "agent/dbsv_main.h"
#include "agent/engine.h"
#include "agent/protocol.h"
#include "agent/rowset.h"
#include "jdbc/j-bridge.h"
#include "jdbc/j-common.h"
#include "jdbc/j-entries.h"
#include "support/log.h"

static const char SRC[] = "j-serv";

HandleTable EnvHandles;
HandleTable ConnHandles;
HandleTable StmtHandles;
std::atomic<uint32_t> jdbc_broker_handshake{0};
JConnDefaults jdbc_conn_defaults;

static pthread_mutex_t driver_mutex = PTHREAD_MUTEX_INITIALIZER;

/* Under driver_mutex. */
static JEnv *the_env = nullptr;
static uint32_t env_handle = 0;
static int ref_count = 0;
static std::atomic<bool> tables_ready{false};
/* The XAXid class: loaded once and kept for the life of the VM, so that
 * connections holding its copy never see it deleted. */
static jclass xaxid_class = nullptr;

bool jdbc_tables_ready(void) { return tables_ready.load(std::memory_order_acquire); }

void jdbc_driver_lock(void) { pthread_mutex_lock(&driver_mutex); }
void jdbc_driver_unlock(void) { pthread_mutex_unlock(&driver_mutex); }

/* With one serving thread (jdbc_bridge_install) the bridge takes none of
 * its locks: neither the global driver mutex nor the environment mutex,
 * which is then never made, and the handle tables stay without theirs. */
JDriverLock::JDriverLock() {
  if (!jdbc_single_threaded) jdbc_driver_lock();
}
JDriverLock::~JDriverLock() {
  if (!jdbc_single_threaded) jdbc_driver_unlock();
}

static int env_mutex_init(JEnv *env) {
  return jdbc_single_threaded ? 0 : pthread_mutex_init(&env->mutex, nullptr);
}
static void env_mutex_destroy(JEnv *env) {
  if (!jdbc_single_threaded) pthread_mutex_destroy(&env->mutex);
}
static void env_lock(JEnv *env) {
  if (!jdbc_single_threaded) pthread_mutex_lock(&env->mutex);
}
static void env_unlock(JEnv *env) {
  if (!jdbc_single_threaded) pthread_mutex_unlock(&env->mutex);
}

/* ---- settings from the environment ---------------------------------------- */

int jdbc_env_flag(const char *value) {
  if (!value) return 0;
  return strcasecmp(value, "TRUE") == 0 || strcasecmp(value, "YES") == 0 ||
         strcmp(value, "1") == 0;
}

int jdbc_cursor_sensitivity(const char *value) {
  if (!value) return 0;
  int c = toupper(static_cast<unsigned char>(value[0]));
  if (c == 'D') return 2;
  if (c == 'H') return 1;
  return 0;
}

int jdbc_env_number(const char *value) {
  if (!value) return 0;
  errno = 0;
  long n = strtol(value, nullptr, 10);
  if (n < 0) return 0;
  if (n > INT_MAX) return INT_MAX;
  return static_cast<int>(n);
}

void jdbc_read_env_settings(JConnDefaults *d) {
  free(d->dbms_name);
  d->dbms_name = nullptr;
  if (const char *v = getenv("SQL_DBMS_NAME")) d->dbms_name = strdup(v);
  d->cursor_sensitivity = jdbc_cursor_sensitivity(getenv("CURSOR_SENSITIVITY"));
  jvm_set_tracing(jdbc_env_flag(getenv("LOG_JAVA_CALLS")));
  d->statistics_off = jdbc_env_flag(getenv("JET_SQLSTATISTICSOFF"));
  d->drop_catalog = jdbc_env_flag(getenv("JET_DROPCATALOGFROMDBMETACALLS"));
  d->drop_schema = jdbc_env_flag(getenv("JET_DROPSCHEMAFROMDBMETACALLS"));
  d->no_quoted_identifier = jdbc_env_flag(getenv("JET_NOSUPPORTOFQUOTEDIDENTIFIER"));
  d->patch_null_size = jdbc_env_number(getenv("PATCHNULLSIZEOFSQLCHAR"));
  d->no_search_escape = jdbc_env_flag(getenv("NOSUPPORTOFSEARCHSTRINGESCAPE"));
  d->negative_precision_fix = jdbc_env_flag(getenv("NEGATIVEPRECISIONFIX"));
}

/* ---- clients' shares ------------------------------------------------------ */

/* Shares held by UDP senders, whose handles nothing releases for them;
 * under driver_mutex. */
static uint32_t datagram_shares = 0;

/* Under driver_mutex. */
static JEnvOwner *share_of(JEnv *env, HdlOwner owner, bool create) {
  for (JEnvOwner *o = env->owners; o; o = o->next)
    if (o->owner == owner) return o;
  if (!create) return nullptr;
  JEnvOwner *o = static_cast<JEnvOwner *>(calloc(1, sizeof(JEnvOwner)));
  if (!o) return nullptr;
  o->owner = owner;
  o->next = env->owners;
  env->owners = o;
  if (owner & HDL_OWNER_DATAGRAM) datagram_shares++;
  return o;
}

/* Under driver_mutex: a new UDP sender would pass what all of them may hold
 * together, as in the handle tables. */
static bool datagram_share_full(JEnv *env, HdlOwner owner) {
  return (owner & HDL_OWNER_DATAGRAM) && datagram_shares >= HDL_DATAGRAM_SHARE &&
         !share_of(env, owner, false);
}

/* Under driver_mutex. */
static void remove_share(JEnv *env, JEnvOwner *gone) {
  for (JEnvOwner **p = &env->owners; *p; p = &(*p)->next) {
    if (*p == gone) {
      if (gone->owner & HDL_OWNER_DATAGRAM) datagram_shares--;
      *p = gone->next;
      clearErrors(&gone->messages);
      free(gone);
      return;
    }
  }
}

void jenv_post_for_caller(JEnv *env, MsgList *list) {
  JDriverLock lock;
  JEnvOwner *o = env ? share_of(env, drv_call_owner(), false) : nullptr;
  if (!o) {
    clearErrors(list);
    return;
  }
  clearErrors(&o->messages);
  o->messages.head = list->head;
  list->head = nullptr;
}

void jenv_post_text_for_caller(JEnv *env, const char *text, int code) {
  JDriverLock lock;
  JEnvOwner *o = env ? share_of(env, drv_call_owner(), false) : nullptr;
  if (o) setErrorMsg(&o->messages, text, code);
}

int jenv_refcount(void) {
  JDriverLock lock;
  return ref_count;
}

JEnv *jdbc_env_lookup(uint32_t handle) {
  JDriverLock lock;
  JEnv *env = static_cast<JEnv *>(hdl_get(&EnvHandles, handle));
  if (!env || env != the_env) return nullptr;
  JEnvOwner *o = share_of(env, drv_call_owner(), false);
  return o && o->refs > 0 ? env : nullptr;
}

/* ---- termination hook ----------------------------------------------------- */

/* Lets SIGINT, SIGTERM and SIGQUIT end the server once an environment exists. */
static int termSignalHook(int) { return 0; }

/* ---- create and free ------------------------------------------------------ */

/* Under driver_mutex: the tables live for the rest of the process once made,
 * so a connection that outlives the environment keeps a valid handle. */
static int ensure_tables(void) {
  if (tables_ready) return 0;
  if (hdl_init(&EnvHandles, JDBC_ENV_TAG) != 0 || hdl_init(&ConnHandles, JDBC_CONN_TAG) != 0 ||
      hdl_init(&StmtHandles, JDBC_STMT_TAG) != 0)
    return STATUS_GENERAL_ERROR;
  if (!jdbc_single_threaded && (hdl_enable_lock(&EnvHandles) != 0 || hdl_enable_lock(&ConnHandles) != 0 ||
                                 hdl_enable_lock(&StmtHandles) != 0))
    return STATUS_GENERAL_ERROR;
  /* No client may take the connection or statement table from the others. */
  if (hdl_set_shares(&ConnHandles, HDL_CLIENT_SHARE, HDL_DATAGRAM_SHARE) != 0 ||
      hdl_set_shares(&StmtHandles, HDL_CLIENT_SHARE, HDL_DATAGRAM_SHARE) != 0)
    return STATUS_GENERAL_ERROR;
  tables_ready.store(true, std::memory_order_release);
  return 0;
}

/* Under driver_mutex: the first environment. */
static int create_env(DrvHandle *out) {
  if (ensure_tables() != 0) return STATUS_GENERAL_ERROR;
  *out = 0;
  if (jvm_threads_create() != 0) {
    log_msg(3, SRC, __LINE__, "Can't create environment list");
    return STATUS_NO_MEMORY;
  }
  JEnv *env = static_cast<JEnv *>(calloc(1, sizeof(JEnv)));
  if (!env) {
    jvm_threads_destroy();
    return STATUS_NO_MEMORY;
  }
  auto fail = [env](int status) {
    free(env);
    jvm_threads_destroy();
    return status;
  };
  int rc = StartJavaVM();
  if (rc < 0) {
    log_msg(3, SRC, __LINE__, "Can't create Java VM [%d|%s]", rc, jvm_error_name(rc));
    return fail(STATUS_GENERAL_ERROR);
  }
  JNIEnv *jenv = jvm_creator_env();
  if (!jenv) {
    log_msg(3, SRC, __LINE__, "Can't attach JVM to current thread");
    return fail(STATUS_GENERAL_ERROR);
  }
  /* Only the multi-threaded build has XA. */
  if (!jdbc_single_threaded && !xaxid_class) {
    JLocalFrame frame(jenv, JFRAME_SMALL);
    jclass cls = nullptr;
    if (!frame.ok() || JLoadXAXidClass(jenv, &cls) != 0 || !cls) {
      if (jenv->ExceptionCheck()) jenv->ExceptionClear();
      log_msg(3, SRC, __LINE__, "Can't load XID class");
      return fail(STATUS_GENERAL_ERROR);
    }
    xaxid_class = static_cast<jclass>(jenv->NewGlobalRef(cls));
    jenv->DeleteLocalRef(cls);
    /* Only the multi-threaded build has XA. */
  if (!jdbc_single_threaded && !xaxid_class) {
      log_msg(3, SRC, __LINE__, "Can't load XID class");
      return fail(STATUS_GENERAL_ERROR);
    }
  }
  sigTermHook.store(termSignalHook);
  if (env_mutex_init(env) != 0) return fail(STATUS_GENERAL_ERROR);
  env->creator_env = jenv;
  env->xaxid_class = jdbc_single_threaded ? nullptr : xaxid_class;
  JEnvOwner *share = share_of(env, drv_call_owner(), true);
  uint32_t h = 0;
  if (!share || hdl_alloc(&EnvHandles, &h, env, 0) != 0) {
    if (share) remove_share(env, share);
    env_mutex_destroy(env);
    return fail(share ? STATUS_GENERAL_ERROR : STATUS_NO_MEMORY);
  }
  share->refs = 1;
  the_env = env;
  env_handle = h;
  ref_count = 1;
  *out = h;
  jdbc_read_env_settings(&jdbc_conn_defaults);
  return 0;
}

int jdbc_AllocEnv(AllocEnvArgs *, DrvHandle *out) {
  if (!out) return STATUS_INVALID_ARGUMENT;
  JDriverLock lock;
  if (ref_count == 0) return create_env(out);
  if (!JAttachThread()) {
    log_msg(3, SRC, __LINE__, "Can't attach JVM to current thread");
    return STATUS_GENERAL_ERROR;
  }
  if (datagram_share_full(the_env, drv_call_owner())) return STATUS_HANDLE_LIMIT;
  JEnvOwner *share = share_of(the_env, drv_call_owner(), true);
  if (!share) return STATUS_NO_MEMORY;
  share->refs++;
  ref_count++;
  *out = env_handle;
  return 0;
}

/* Under driver_mutex. */
static void free_env_record(JEnv *env) {
  env_mutex_destroy(env);
  free(env);
}

/* Under driver_mutex: the last reference is gone. Connections and their
 * handles stay valid until they are disconnected, and so does the record
 * they point at. */
static void release_env(void) {
  JEnv *env = the_env;
  hdl_release(&EnvHandles, env_handle);
  the_env = nullptr;
  env_handle = 0;
  env_lock(env);
  clearErrors(&env->messages);
  while (env->owners) remove_share(env, env->owners);
  JavaVM *vm = jvm_get();
  void *p = nullptr;
  if (vm && vm->GetEnv(&p, JNI_VERSION_1_4) == JNI_OK && p &&
      jvm_threads_mark(static_cast<JNIEnv *>(p)) == JVM_MARK_ATTACHED)
    JDetachThread(nullptr);
  jvm_threads_destroy();
  env_unlock(env);
  /* Connections still open keep the record until the last is closed. */
  env->released = 1;
  if (env->conns == 0) free_env_record(env);
}

void jenv_conn_closed(JEnv *env) {
  if (!env) return;
  JDriverLock lock;
  if (--env->conns == 0 && env->released) free_env_record(env);
}

int jdbc_FreeEnv(DrvHandle handle) {
  JDriverLock lock;
  JEnv *env = tables_ready ? static_cast<JEnv *>(hdl_get(&EnvHandles, handle)) : nullptr;
  if (!env || env != the_env) return STATUS_INVALID_ARGUMENT;
  JEnvOwner *share = share_of(env, drv_call_owner(), false);
  if (!share || share->refs <= 0) return STATUS_INVALID_ARGUMENT;
  share->refs--;
  ref_count--;
  if (share->refs == 0) remove_share(env, share);
  if (ref_count == 0) release_env();
  return 0;
}

void jenv_drop_owner(HdlOwner owner) {
  JDriverLock lock;
  if (!the_env) return;
  JEnvOwner *share = share_of(the_env, owner, false);
  if (!share) return;
  ref_count -= share->refs;
  remove_share(the_env, share);
  if (ref_count <= 0) {
    ref_count = 0;
    release_env();
  }
}

/* ---- messages ------------------------------------------------------------- */

int jdbc_GetErrors(DrvHandle handle, MessageTexts *texts) {
  if (!texts) return STATUS_INVALID_ARGUMENT;
  uint32_t max = texts->count ? texts->count : UINT32_MAX;
  if (JStmt *s = jdbc_stmt_lookup(handle)) return msglist_drain(&s->messages, texts, max);
  if (JConn *c = jdbc_conn_lookup(handle)) return msglist_drain(&c->messages, texts, max);
  JDriverLock lock;
  JEnv *env = tables_ready ? static_cast<JEnv *>(hdl_get(&EnvHandles, handle)) : nullptr;
  JEnvOwner *share = env && env == the_env ? share_of(env, drv_call_owner(), false) : nullptr;
  if (!share || share->refs <= 0) return STATUS_INVALID_ARGUMENT;
  /* Messages posted on the environment as a whole go to whichever client
   * asks first, after that client's own. */
  env_lock(env);
  MsgRecord **tail = &share->messages.head;
  while (*tail) tail = &(*tail)->next;
  *tail = env->messages.head;
  env->messages.head = nullptr;
  env_unlock(env);
  return msglist_drain(&share->messages, texts, max);
}

uint64_t jdbc_messages_mark(void) { return msg_posts_mark(); }

void jdbc_post_unanswered(DrvHandle handle, uint64_t mark, int status) {
  auto post = [&](MsgList *list) {
    if (!msglist_posted_since(list, mark)) setError(list, status);
  };
  if (JStmt *s = jdbc_stmt_lookup(handle)) return post(&s->messages);
  if (JConn *c = jdbc_conn_lookup(handle)) return post(&c->messages);
  JDriverLock lock;
  JEnv *env = tables_ready ? static_cast<JEnv *>(hdl_get(&EnvHandles, handle)) : nullptr;
  JEnvOwner *share = env && env == the_env ? share_of(env, drv_call_owner(), false) : nullptr;
  if (share && share->refs > 0) post(&share->messages);
}

/* ---- information ---------------------------------------------------------- */

int jenv_GetInfo(uint32_t handle, uint32_t code, void *buf, uint32_t buflen, uint32_t *len) {
  if (!jdbc_env_lookup(handle)) return STATUS_INVALID_ARGUMENT;
  if (code != JDBC_HANDSHAKE_ITEM) return 1;
  if (buf && buflen > 0) {
    uint16_t out = 0;
    uint16_t size = buflen > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(buflen);
    (void)text_copy_out("jdbc", static_cast<char *>(buf), size, &out);
    if (len) *len = out;
  }
  jdbc_broker_handshake.store(JDBC_HANDSHAKE_ITEM);
  return 0;
}
