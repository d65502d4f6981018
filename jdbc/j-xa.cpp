/* XA transactions: the ten XA slots of the multi-threaded build, carried out
 * through the javax/transaction/xa/XAResource of an XA connection that XA
 * open makes through the connection's XADataSource class (the text after
 * ';' in the driver class of the connect request). Transaction identifiers
 * cross into Java as instances of the carried class XAXid.
 *
 * A connection is XA-open while it holds an XAResource; XA open and XA
 * close switch it between its plain Java connection and the XA one, making
 * the new connection first and swapping only when it was made, so a failed
 * switch leaves the connection as it was. The thread binding of the
 * multi-threaded layer gets the same mark, which routes statement work to
 * the connection's worker while XA is open. */
#include <jni.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "agent/engine.h"
#include "agent/protocol.h"
#include "jdbc/j-bridge.h"
#include "jdbc/j-common.h"
#include "jdbc/j-cat.h"
#include "jdbc/j-entries.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-info.h"
#include "jdbc/j-layer.h"
#include "jdbc/j-records.h"
#include "jdbc/j-wrappers.h"
#include "jdbc/j-call.h"
#include "jdbc/j-vm.h"
#include "jdbc/j-xatable.h"
#include "support/log.h"

namespace {

const char SRC[] = "j-xa.cpp";

enum {
  XA_OK = 0,
  XA_RDONLY = 3,
  XA_NOMIGRATE = 9, /* the highest of the positive answers after XA_RDONLY */
  XA_RBBASE = 100,
  XA_RBROLLBACK = 100,
  XA_RBEND = 107,
  XAER_ASYNC = -2,
  XAER_RMERR = -3,
  XAER_NOTA = -4,
  XAER_INVAL = -5,
  XAER_OUTSIDE = -9, /* the lowest of the XAER_ codes */
};
enum : int32_t {
  TMFAIL = 0x20000000,
  TMSUSPEND = 0x02000000,
  TMJOIN = 0x00200000,
  TMRESUME = 0x08000000,
  TMONEPHASE = 0x40000000,
  TMSTARTRSCAN = 0x01000000,
  TMENDRSCAN = 0x00800000,
};
enum { XA_PART_MAX = 64 };

void clear_exception(JNIEnv *env) {
  if (env->ExceptionCheck()) env->ExceptionClear();
}

int post_exception(JConn *conn) { return CheckException(conn->jenv, conn->utf8, &conn->messages); }

void trace(const char *label) {
  if (jvm_tracing()) log_msg(7, SRC, __LINE__, "%s", label);
}

/* The common entry of the slots: the calling client's connection, its thread
 * attached to the VM, flags not negative. */
/* Enters an XA slot through the slot scope: the caller's own connection,
 * the thread attached, the serving JNIEnv set until the scope ends. Null
 * for a negative flags word or a failed entry. */
JConn *xa_enter(JSlotScope &scope, DrvHandle handle, int32_t flags) {
  if (flags < 0 || scope.enter_conn(handle) != 0) return nullptr;
  return scope.conn;
}

bool xa_is_open(const JConn *conn) { return conn->xa_resource != nullptr; }

void free_recover_cache(JConn *conn) {
  free(conn->xa_recover_buf);
  conn->xa_recover_buf = nullptr;
  conn->xa_recover_count = conn->xa_recover_next = 0;
}

/* Rolls back the open local transaction (autocommit off) of the
 * connection's Java connection, quietly, as a disconnect does: a driver may
 * refuse to close a connection in a transaction, which would leave its
 * locks held with nobody able to reach them. Work of an XA branch is not
 * touched: drivers refuse a local rollback while a branch is associated. */
void rollback_local(JConn *conn) {
  if (!conn->connection) return;
  JWrapCtx ctx;
  jconn_ctx(conn, &ctx);
  ctx.msgs = nullptr;
  int autocommit = 1;
  if (Connection_getAutoCommit(&ctx, conn->connection, &autocommit) == 0 && !autocommit)
    (void)Connection_rollback(&ctx, conn->connection);
  clear_exception(conn->jenv);
}

/* Closes the plain connection that XA open replaces, rolling back its open
 * transaction first. False, with the driver's text pending on the
 * connection and the plain connection kept, when the close still fails. */
bool close_plain(JConn *conn) {
  if (!conn->connection) return true;
  rollback_local(conn);
  JWrapCtx ctx;
  jconn_ctx(conn, &ctx);
  if (Connection_close(&ctx, conn->connection) != 0) {
    log_msg(3, SRC, __LINE__, "XA open: the plain connection does not close");
    return false;
  }
  return true;
}

/* Replaces the connection's Java objects with the given local references
 * (xa_conn and xa_res null for a plain connection). False when a global
 * reference cannot be made (nothing changed) or, with plain_first, when
 * the plain connection being replaced does not close (close_plain: kept,
 * its transaction rolled back). */
bool swap_in(JConn *conn, jobject c, jobject md, jobject xa_conn, jobject xa_res,
             bool plain_first = false) {
  JNIEnv *env = conn->jenv;
  jobject gc = env->NewGlobalRef(c), gmd = env->NewGlobalRef(md);
  jobject gxc = xa_conn ? env->NewGlobalRef(xa_conn) : nullptr;
  jobject gxr = xa_res ? env->NewGlobalRef(xa_res) : nullptr;
  if (!gc || !gmd || (xa_conn && !gxc) || (xa_res && !gxr) || (plain_first && !close_plain(conn))) {
    for (jobject g : {gc, gmd, gxc, gxr})
      if (g) env->DeleteGlobalRef(g);
    clear_exception(env);
    return false;
  }
  dropConnectionRefs(conn);
  conn->connection = gc;
  conn->metadata = gmd;
  conn->xa_connection = gxc;
  conn->xa_resource = gxr;
  return true;
}

/* Closes the Java objects of a switch that did not happen. */
void discard(JConn *conn, jobject c, jobject xa_conn) {
  JNIEnv *env = conn->jenv;
  if (c) (void)JCallVoidMethod(env, c, nullptr, "close", "()V");
  clear_exception(env);
  if (xa_conn) (void)JCallVoidMethod(env, xa_conn, nullptr, "close", "()V");
  clear_exception(env);
}

/* Gives the Java connection c that XA open or XA close is about to put in
 * place the settings the client made: read-only, isolation, catalog, and
 * autocommit last, so that nothing before it opens a transaction. A
 * connection of an XA connection takes autocommit off for its local work;
 * inside a branch the driver has it off anyway. 0, or the failing call's
 * status with its text pending. */
int apply_client_settings(JConn *conn, JWrapCtx *ctx, jobject c) {
  int rc = 0;
  if (conn->read_only) rc = Connection_setReadOnly(ctx, c, 1);
  if (rc == 0 && conn->isolation) rc = Connection_setTransactionIsolation(ctx, c, conn->isolation);
  if (rc == 0 && conn->catalog) rc = Connection_setCatalog(ctx, c, conn->catalog);
  if (rc == 0 && !conn->autocommit_on) rc = Connection_setAutoCommit(ctx, c, 0);
  return rc;
}

/* Some drivers turn autocommit back on when a branch of their XA
 * connection ends in commit or rollback; the client who turned it off
 * keeps it off. Quiet: a driver that refuses leaves the connection as it
 * is. */
void keep_autocommit_off(JConn *conn) {
  if (conn->autocommit_on || !conn->connection) return;
  JWrapCtx ctx;
  jconn_ctx(conn, &ctx);
  ctx.msgs = nullptr;
  int on = 0;
  if (Connection_getAutoCommit(&ctx, conn->connection, &on) == 0 && on)
    (void)Connection_setAutoCommit(&ctx, conn->connection, 0);
  clear_exception(conn->jenv);
}

/* 1 when the named class ('/'-separated) exists and is an XADataSource. */
bool is_xa_data_source(JConn *conn, const char *name) {
  JNIEnv *env = conn->jenv;
  jclass cls = env->FindClass(name);
  if (!cls || env->ExceptionCheck()) {
    (void)post_exception(conn);
    log_msg(3, SRC, __LINE__, "Can't find DBMS Driver = [%s]", name);
    return false;
  }
  jclass iface = env->FindClass("javax/sql/XADataSource");
  bool ok = iface && !env->ExceptionCheck() && env->IsAssignableFrom(cls, iface);
  clear_exception(env);
  if (!ok) {
    setError(&conn->messages, 43); /* "Driver not capable" */
    log_msg(3, SRC, __LINE__, "%s is not a javax.sql.XADataSource", name);
  }
  return ok;
}

}  // namespace

void dropConnectionRefs(JConn *conn) {
  JNIEnv *env = conn->jenv;
  jxa_release_branches(conn);
  JWrapCtx ctx;
  jconn_ctx(conn, &ctx);
  ctx.msgs = nullptr;
  if (conn->connection) (void)Connection_close(&ctx, conn->connection);
  clear_exception(env);
  if (conn->xa_connection) {
    (void)JCallVoidMethod(env, conn->xa_connection, nullptr, "close", "()V");
    clear_exception(env);
    env->DeleteGlobalRef(conn->xa_connection);
  }
  if (conn->xa_resource) env->DeleteGlobalRef(conn->xa_resource);
  if (conn->metadata) env->DeleteGlobalRef(conn->metadata);
  if (conn->connection) env->DeleteGlobalRef(conn->connection);
  conn->xa_connection = conn->xa_resource = conn->metadata = conn->connection = nullptr;
}

/* ---- Transaction identifiers ------------------------------------------------ */

jobject JNewXAXid(JNIEnv *env, jclass cls, const XID *xid) {
  if (!xid || !cls) return nullptr;
  /* The constructor of the process's one XAXid class (a global reference
   * that every connection shares), remembered with that reference. */
  struct Ctor {
    jclass cls;
    jmethodID id;
  };
  static std::atomic<const Ctor *> ctor{nullptr};
  const Ctor *known = ctor.load(std::memory_order_acquire);
  jmethodID init = known && known->cls == cls ? known->id : nullptr;
  if (!init) {
    init = env->GetMethodID(cls, "<init>", "(I[B[B)V");
    if (init && !known) {
      const Ctor *none = nullptr;
      if (auto *c = new (std::nothrow) Ctor{cls, init})
        if (!ctor.compare_exchange_strong(none, c, std::memory_order_acq_rel)) delete c;
    }
  }
  if (!init) {
    clear_exception(env);
    log_msg(3, SRC, __LINE__, "Can't find <init> in XAXID class");
    return nullptr;
  }
  int32_t glen = static_cast<int32_t>(xid->gtrid_length);
  int32_t blen = static_cast<int32_t>(xid->bqual_length);
  if (glen < 0 || glen > XA_PART_MAX || blen < 0 || blen > XA_PART_MAX) return nullptr;
  jbyteArray g = env->NewByteArray(glen);
  jbyteArray b = g ? env->NewByteArray(blen) : nullptr;
  jobject out = nullptr;
  if (g && b) {
    env->SetByteArrayRegion(g, 0, glen, reinterpret_cast<const jbyte *>(xid->data));
    env->SetByteArrayRegion(b, 0, blen, reinterpret_cast<const jbyte *>(xid->data + glen));
    out = env->NewObject(cls, init, static_cast<jint>(static_cast<int32_t>(xid->formatID)), g, b);
  }
  if (g) env->DeleteLocalRef(g);
  if (b) env->DeleteLocalRef(b);
  if (env->ExceptionCheck()) {
    if (out) env->DeleteLocalRef(out);
    return nullptr;
  }
  return out;
}

/* ---- XAResource calls -------------------------------------------------------- */

namespace {

enum XaMethod { XA_START, XA_END, XA_COMMIT, XA_ROLLBACK, XA_PREPARE, XA_FORGET, XA_METHODS };

const struct {
  const char *name, *sig, *label, *call;
} xa_methods[XA_METHODS] = {
    {"start", "(Ljavax/transaction/xa/Xid;I)V", "XAResource.start", "CallVoidMethod"},
    {"end", "(Ljavax/transaction/xa/Xid;I)V", "XAResource.end", "CallVoidMethod"},
    {"commit", "(Ljavax/transaction/xa/Xid;Z)V", "XAResource.commit", "CallVoidMethod"},
    {"rollback", "(Ljavax/transaction/xa/Xid;)V", "XAResource.rollback", "CallVoidMethod"},
    {"prepare", "(Ljavax/transaction/xa/Xid;)I", "XAResource.prepare", "CallIntMethod"},
    {"forget", "(Ljavax/transaction/xa/Xid;)V", "XAResource.forget", "CallVoidMethod"},
};

/* The method ids of the XAResource interface, looked up once: an interface
 * method id calls the implementation of whatever driver class the resource
 * is, so no call looks up its object's class or method again. Published
 * whole through an atomic pointer; a lost race only repeats the look-ups. */
struct XaMethodIds {
  jmethodID id[XA_METHODS];
};
std::atomic<const XaMethodIds *> xa_method_ids{nullptr};

const XaMethodIds *xa_ids(JNIEnv *env) {
  if (const XaMethodIds *ids = xa_method_ids.load(std::memory_order_acquire)) return ids;
  jclass iface = JFindClass(env, "javax/transaction/xa/XAResource");
  if (!iface) return nullptr;
  XaMethodIds found{};
  for (int i = 0; i < XA_METHODS; i++) {
    found.id[i] = JGetMethodID(env, iface, xa_methods[i].name, xa_methods[i].sig);
    if (!found.id[i]) return nullptr;
  }
  auto *ids = new (std::nothrow) XaMethodIds(found);
  if (!ids) return nullptr;
  const XaMethodIds *expected = nullptr;
  if (!xa_method_ids.compare_exchange_strong(expected, ids, std::memory_order_acq_rel)) {
    delete ids;
    return expected;
  }
  return ids;
}

bool is_rollback_code(int code) { return code >= XA_RBBASE && code <= XA_RBEND; }

/* Whether X/Open defines code as an answer other than XA_OK. */
bool is_xa_code(int code) {
  return is_rollback_code(code) || (code >= XA_RDONLY && code <= XA_NOMIGRATE) ||
         (code >= XAER_OUTSIDE && code <= XAER_ASYNC);
}

/* The errorCode of the pending exception when it is an XAException, else
 * 0; the exception stays pending. */
int pending_xa_code(JNIEnv *env) {
  jthrowable thrown = env->ExceptionOccurred();
  if (!thrown) return 0;
  env->ExceptionClear();
  int code = 0;
  jclass xa_exc = JFindClass(env, "javax/transaction/xa/XAException");
  if (xa_exc && env->IsInstanceOf(thrown, xa_exc)) {
    jfieldID field = env->GetFieldID(xa_exc, "errorCode", "I");
    if (field) code = env->GetIntField(thrown, field);
  }
  clear_exception(env);
  env->Throw(thrown);
  env->DeleteLocalRef(thrown);
  return code;
}

/* The answer for the exception pending after an XAResource call, whose
 * text it posts on the connection: the XAException's own code, so that a
 * transaction manager can tell an unknown branch (XAER_NOTA) or a branch
 * in the wrong state (XAER_PROTO) from a failure of the resource manager.
 * -3 for any other exception, and for an XAException whose code is 0 (the
 * code of one made from a message alone, which some drivers throw for
 * every failure) or one that X/Open does not define. */
int xa_failure(JConn *conn) {
  const int code = pending_xa_code(conn->jenv);
  (void)post_exception(conn);
  return is_xa_code(code) ? code : XAER_RMERR;
}

/* One XAResource method with an Xid: 0 (or prepare's vote), or the
 * failure's XA code (xa_failure) with the Java text pending on the
 * connection. */
int xa_resource_call(JConn *conn, XaMethod method, const XID *xid, int32_t arg) {
  JNIEnv *env = conn->jenv;
  jobject jxid = JNewXAXid(env, conn->xaxid_class, xid);
  if (!jxid || env->ExceptionCheck()) {
    clear_exception(env);
    if (jxid) env->DeleteLocalRef(jxid);
    log_msg(3, SRC, __LINE__, "XID creation failure");
    return XAER_RMERR;
  }
  const auto &m = xa_methods[method];
  trace(m.label);
  int rc = 0;
  jint vote = 0;
  if (!conn->xa_resource) {
    rc = XAER_INVAL;
  } else {
    JTraceCall(m.call, m.name, m.sig);
    const XaMethodIds *ids = xa_ids(env);
    jobject res = conn->xa_resource;
    int st = 0;
    if (!ids) {
      st = -1;
    } else {
      jmethodID mid = ids->id[method];
      switch (method) {
        case XA_START:
        case XA_END:
          env->CallVoidMethod(res, mid, jxid, static_cast<jint>(arg));
          break;
        case XA_COMMIT:
          env->CallVoidMethod(res, mid, jxid, static_cast<jboolean>(arg ? JNI_TRUE : JNI_FALSE));
          break;
        case XA_PREPARE:
          vote = env->CallIntMethod(res, mid, jxid);
          break;
        default:
          env->CallVoidMethod(res, mid, jxid);
          break;
      }
    }
    if (st != 0 || env->ExceptionCheck()) {
      rc = xa_failure(conn);
    } else if (method == XA_PREPARE) {
      rc = vote == XA_RDONLY ? XA_RDONLY : XA_OK;
    }
  }
  env->DeleteLocalRef(jxid);
  return rc;
}

/* Reads one Java Xid into rec. False on any failure. */
bool read_xid(JNIEnv *env, jobject x, XID *rec) {
  jint fmt = 0;
  jobject g = nullptr, b = nullptr;
  if (!x ||
      JCallIntMethodIn(env, x, nullptr, "getFormatId", "()I", &fmt) != 0 ||
      JCallObjectMethod(env, x, nullptr, "getGlobalTransactionId", "()[B", &g) != 0 ||
      JCallObjectMethod(env, x, nullptr, "getBranchQualifier", "()[B", &b) != 0)
    return false;
  memset(rec, 0, sizeof *rec);
  rec->formatID = fmt;
  jsize gl = g ? env->GetArrayLength(static_cast<jbyteArray>(g)) : 0;
  jsize bl = b ? env->GetArrayLength(static_cast<jbyteArray>(b)) : 0;
  if (gl > XA_PART_MAX) gl = XA_PART_MAX;
  if (bl > XA_PART_MAX) bl = XA_PART_MAX;
  if (g) env->GetByteArrayRegion(static_cast<jbyteArray>(g), 0, gl, reinterpret_cast<jbyte *>(rec->data));
  if (b)
    env->GetByteArrayRegion(static_cast<jbyteArray>(b), 0, bl,
                            reinterpret_cast<jbyte *>(rec->data + gl));
  rec->gtrid_length = gl;
  rec->bqual_length = bl;
  if (g) env->DeleteLocalRef(g);
  if (b) env->DeleteLocalRef(b);
  return !env->ExceptionCheck();
}

/* XAResource.recover(flags): a new array of the XIDs it lists (never
 * null, even for none) and their count. 0, the XAException's code
 * (xa_failure), or -3. */
int recover_list(JConn *conn, int32_t flags, XID **out, int *count) {
  JNIEnv *env = conn->jenv;
  trace("XAResource.recover");
  jobject arr = nullptr;
  if (!conn->xa_resource) return XAER_INVAL;
  if (JCallObjectMethod(env, conn->xa_resource, nullptr, "recover",
                        "(I)[Ljavax/transaction/xa/Xid;", &arr, static_cast<jint>(flags)) != 0 ||
      env->ExceptionCheck())
    return xa_failure(conn);
  jsize n = arr ? env->GetArrayLength(static_cast<jobjectArray>(arr)) : 0;
  XID *list = static_cast<XID *>(calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(XID)));
  if (!list) {
    if (arr) env->DeleteLocalRef(arr);
    return XAER_RMERR;
  }
  for (jsize i = 0; i < n; i++) {
    jobject x = env->GetObjectArrayElement(static_cast<jobjectArray>(arr), i);
    bool ok = !env->ExceptionCheck() && read_xid(env, x, &list[i]);
    if (x) env->DeleteLocalRef(x);
    if (!ok) {
      (void)post_exception(conn);
      free(list);
      if (arr) env->DeleteLocalRef(arr);
      return XAER_RMERR;
    }
  }
  if (arr) env->DeleteLocalRef(arr);
  *out = list;
  *count = n;
  return XA_OK;
}

/* XAResource.recover(flags) into the connection's recover cache. A scan
 * that finds nothing is a finished scan: an empty cache. 0, or an XA
 * error code. */
int XAResource_recover(JConn *conn, int32_t flags) {
  XID *list = nullptr;
  int n = 0;
  if (int rc = recover_list(conn, flags, &list, &n)) return rc;
  conn->xa_recover_buf = list;
  conn->xa_recover_count = n;
  conn->xa_recover_next = 0;
  return XA_OK;
}

/* ---- Branches of the connection ---------------------------------------------- */

/* One XAResource call of a teardown (end, rollback): XA_OK, or the
 * XAException's error code, or NO_XA_CODE for an exception that carries
 * none (or is no XAException), whose text is then pending. */
enum { NO_XA_CODE = INT32_MIN };
int teardown_call(JConn *conn, XaMethod method, const XID *xid, int32_t flags) {
  JNIEnv *env = conn->jenv;
  const XaMethodIds *ids = xa_ids(env);
  jobject jxid = ids ? JNewXAXid(env, conn->xaxid_class, xid) : nullptr;
  if (!jxid) {
    clear_exception(env);
    return NO_XA_CODE;
  }
  trace(xa_methods[method].label);
  JTraceCall(xa_methods[method].call, xa_methods[method].name, xa_methods[method].sig);
  if (method == XA_END)
    env->CallVoidMethod(conn->xa_resource, ids->id[method], jxid, static_cast<jint>(flags));
  else
    env->CallVoidMethod(conn->xa_resource, ids->id[method], jxid);
  env->DeleteLocalRef(jxid);
  if (!env->ExceptionCheck()) return XA_OK;
  const int code = pending_xa_code(env);
  (void)post_exception(conn);
  return code != 0 ? code : NO_XA_CODE;
}

bool same_xid(const XID &a, const XID &b) {
  if (a.formatID != b.formatID || a.gtrid_length != b.gtrid_length ||
      a.bqual_length != b.bqual_length || a.gtrid_length < 0 || a.bqual_length < 0 ||
      a.gtrid_length + a.bqual_length > XID_DATA_SIZE)
    return false;
  return memcmp(a.data, b.data, static_cast<size_t>(a.gtrid_length + a.bqual_length)) == 0;
}

uint64_t rm_tag(const JConn *conn) {
  return jxa_rm_tag(conn->xa_ds_class, conn->url, conn->user);
}

/* Whether the answer to a prepare, commit, rollback or forget ends the
 * branch: done, read-only, rolled back, or unknown to the resource
 * manager. */
bool branch_over(XaMethod method, int rc) {
  return rc == XA_OK || rc == XAER_NOTA || is_rollback_code(rc) ||
         (method == XA_PREPARE && rc == XA_RDONLY);
}

/* Follows an XAResource call (not a prepare) in the process's table of
 * branches. A start that cannot be remembered (no memory) is logged: that
 * branch is then left to the resource manager at teardown. */
void track_branch(JConn *conn, XaMethod method, const XID *xid, int32_t flags, int rc) {
  switch (method) {
    case XA_START:
      if (rc == XA_OK &&
          !jxa_table_started(conn, rm_tag(conn), xid, (flags & (TMJOIN | TMRESUME)) == 0))
        log_msg(3, SRC, __LINE__, "XA branch not remembered: out of memory");
      return;
    case XA_END:
      /* An end may answer a rollback code for the branch it ended; a
       * suspended branch is still the connection's to end. */
      if (rc == XA_OK || is_rollback_code(rc) || ((flags & TMFAIL) && rc == XAER_RMERR))
        jxa_table_ended(conn, xid, rc == XA_OK && (flags & TMSUSPEND));
      return;
    case XA_COMMIT:
    case XA_ROLLBACK:
    case XA_FORGET:
      if (branch_over(method, rc)) jxa_table_finished(rm_tag(conn), xid);
      return;
    default:
      return;
  }
}

/* A start beyond the connection's share of unfinished branches is refused
 * before it reaches the resource manager; the connection goes on. */
bool may_start(JConn *conn, const XID *xid) {
  if (jxa_table_may_start(conn, xid)) return true;
  char text[160];
  snprintf(text, sizeof text,
           "XA start refused: the connection holds %d unfinished branches; prepare, commit, roll "
           "back or forget one first",
           static_cast<int>(JXA_BRANCH_LIMIT));
  setErrorMsg(&conn->messages, text, STATUS_HANDLE_LIMIT);
  return false;
}

/* A prepare, serialised with the teardowns of its XID on every connection:
 * it waits while one is at work on the branch, and answers XA_RBROLLBACK
 * without reaching the resource manager once one rolled the branch back. */
int prepare_branch(JConn *conn, const XID *xid) {
  switch (jxa_table_prepare_begin(xid)) {
    case JXA_PREPARE_ROLLED_BACK:
      setErrorMsg(&conn->messages,
                  "XA prepare: the branch was rolled back when the connection that held it closed",
                  STATUS_GENERAL_ERROR);
      return XA_RBROLLBACK;
    case JXA_PREPARE_NO_MEMORY:
      setError(&conn->messages, STATUS_NO_MEMORY);
      return XAER_RMERR;
    case JXA_PREPARE_GO:
      break;
  }
  int rc = xa_resource_call(conn, XA_PREPARE, xid, 0);
  jxa_table_prepare_end(rm_tag(conn), xid, branch_over(XA_PREPARE, rc));
  return rc;
}

/* ---- Slots ---------------------------------------------------------------------- */

int jdbc_XaOpen(DrvHandle handle, int32_t, const char *, int32_t, int32_t flags) {
  JSlotScope scope;
  JConn *conn = xa_enter(scope, handle, flags);
  if (!conn) return XAER_INVAL;
  if (!conn->xa_ds_class || !conn->xa_ds_class[0] || xa_is_open(conn) ||
      conn->xa_open)
    return XAER_INVAL;
  if (!is_xa_data_source(conn, conn->xa_ds_class)) return XAER_INVAL;
  jobject c = nullptr, xc = nullptr, xr = nullptr, md = nullptr;
  if (DataSource_getXAConnection(conn, &c, conn->xa_ds_class, conn->url, conn->user,
                                 conn->password, &xc, &xr) != 0) {
    discard(conn, c, xc);
    return XAER_INVAL;
  }
  JWrapCtx ctx;
  jconn_ctx(conn, &ctx);
  if (Connection_getMetaData(&ctx, c, &md) != 0 || apply_client_settings(conn, &ctx, c) != 0 ||
      !swap_in(conn, c, md, xc, xr, true)) {
    discard(conn, c, xc);
    return XAER_INVAL;
  }
  conn->xa_open = 1;
  free_recover_cache(conn);
  return XA_OK;
}

int jdbc_XaClose(DrvHandle handle, const char *, int32_t, int32_t flags) {
  JSlotScope scope;
  JConn *conn = xa_enter(scope, handle, flags);
  if (!conn) return XAER_INVAL;
  if (!xa_is_open(conn)) return XA_OK;
  /* _getConnection cuts the texts it is given in place: hand it copies. */
  char *driver = strdup(conn->driver_class);
  char *url = conn->url ? strdup(conn->url) : nullptr;
  if (!driver || (conn->url && !url)) {
    free(driver);
    free(url);
    return XAER_INVAL;
  }
  jobject c = nullptr, md = nullptr;
  int rc = _getConnection(conn, &c, driver, url, conn->user, conn->password, nullptr);
  free(driver);
  if (url) {
    explicit_bzero(url, strlen(url));
    free(url);
  }
  JWrapCtx ctx;
  jconn_ctx(conn, &ctx);
  /* The client's settings hold again for the plain connection. The local
   * transaction of the XA connection goes first: a driver may refuse to
   * close a connection in a transaction. */
  if (rc == 0) rc = Connection_getMetaData(&ctx, c, &md);
  if (rc == 0) rc = apply_client_settings(conn, &ctx, c);
  if (rc == 0) rollback_local(conn);
  if (rc != 0 || !swap_in(conn, c, md, nullptr, nullptr)) {
    discard(conn, c, nullptr);
    return XAER_INVAL;
  }
  conn->xa_open = 0;
  free_recover_cache(conn);
  return XA_OK;
}

int xid_slot(DrvHandle handle, const XID *xid, int32_t flags, XaMethod method, int32_t arg) {
  JSlotScope scope;
  JConn *conn = xa_enter(scope, handle, flags);
  if (!conn || !xa_is_open(conn)) return XAER_INVAL;
  if (method == XA_PREPARE) return prepare_branch(conn, xid);
  if (method == XA_START && !may_start(conn, xid)) return XAER_RMERR;
  int rc = xa_resource_call(conn, method, xid, arg);
  track_branch(conn, method, xid, flags, rc);
  if (method == XA_COMMIT || method == XA_ROLLBACK) keep_autocommit_off(conn);
  return rc;
}

int jdbc_XaStart(DrvHandle h, const XID *xid, int32_t, int32_t flags) {
  return xid_slot(h, xid, flags, XA_START, flags);
}
int jdbc_XaEnd(DrvHandle h, const XID *xid, int32_t, int32_t flags) {
  return xid_slot(h, xid, flags, XA_END, flags);
}
int jdbc_XaCommit(DrvHandle h, const XID *xid, int32_t, int32_t flags) {
  return xid_slot(h, xid, flags, XA_COMMIT, (flags & TMONEPHASE) != 0);
}
int jdbc_XaRollback(DrvHandle h, const XID *xid, int32_t, int32_t flags) {
  return xid_slot(h, xid, flags, XA_ROLLBACK, 0);
}
int jdbc_XaPrepare(DrvHandle h, const XID *xid, int32_t, int32_t flags) {
  return xid_slot(h, xid, flags, XA_PREPARE, 0);
}
int jdbc_XaForget(DrvHandle h, const XID *xid, int32_t, int32_t flags) {
  return xid_slot(h, xid, flags, XA_FORGET, 0);
}

int jdbc_XaRecover(DrvHandle handle, XID *out, int32_t count, int32_t, int32_t flags) {
  if (count < 0 || (!out && count > 0)) return XAER_INVAL;
  JSlotScope scope;
  JConn *conn = xa_enter(scope, handle, flags);
  if (!conn || !xa_is_open(conn)) return XAER_INVAL;
  if (flags & TMSTARTRSCAN) {
    free_recover_cache(conn);
    if (int rc = XAResource_recover(conn, flags)) return rc;
  }
  if (!conn->xa_recover_buf) return XAER_INVAL;
  const XID *cache = static_cast<const XID *>(conn->xa_recover_buf);
  int copied = 0;
  while (copied < count && conn->xa_recover_next < conn->xa_recover_count)
    out[copied++] = cache[conn->xa_recover_next++];
  if (flags & TMENDRSCAN) free_recover_cache(conn);
  return copied;
}

int jdbc_XaComplete(DrvHandle handle, int32_t *, int32_t *, int32_t, int32_t) {
  (void)jdbc_conn_lookup(handle);
  return XAER_INVAL;
}

/* The bridge's table with the XA slots filled. */
constinit const DRV_Entries xa_entries = {
    JDBC_BRIDGE_SLOTS(JDBC_SLOT_INIT) JDBC_XA_SLOTS(JDBC_SLOT_INIT)};

}  // namespace

void (*jconn_binding_release)(MtConnThread *binding) = nullptr;

const DRV_Entries *jdbc_xa_entries(void) {
  return &xa_entries;
}

/* How a teardown leaves each branch it claimed. */
namespace {

enum TeardownStep {
  TO_END,       /* active or suspended, not ended yet */
  ENDED_HERE,   /* ended by the teardown: nobody can have prepared it */
  ENDED_BEFORE, /* ended by the client: may be prepared elsewhere since */
  GONE,         /* the resource manager no longer knows it */
};

struct TeardownBranch {
  JXaHeld held;
  int step;
  int end_rc; /* the last answer to end, for a branch still TO_END */
};

const char *pending_text(const JConn *conn) {
  return conn->messages.head ? conn->messages.head->text : "";
}

/* Rolls back one claimed branch and logs what is left of it: a branch is
 * reported left open only when the resource manager's answer says it still
 * has it (an XAER_ code other than XAER_NOTA); an answer without a code
 * tells nothing and is logged for debugging. True when it was rolled back
 * here. */
bool teardown_rollback(JConn *conn, const TeardownBranch &b) {
  const int rc = teardown_call(conn, XA_ROLLBACK, &b.held.xid, 0);
  if (rc == XA_OK || is_rollback_code(rc)) return true;
  if (rc == XAER_NOTA) {
    log_msg(7, SRC, __LINE__, "XA branch at close: already finished elsewhere");
  } else if (rc < 0 && rc != NO_XA_CODE) {
    if (b.step == TO_END)
      log_msg(3, SRC, __LINE__,
              "XA branch left open at close: XAResource.end answered %d, XAResource.rollback %d: %s",
              b.end_rc == NO_XA_CODE ? 0 : b.end_rc, rc, pending_text(conn));
    else
      log_msg(3, SRC, __LINE__, "XA branch left open at close: XAResource.rollback answered %d: %s", rc,
              pending_text(conn));
  } else {
    log_msg(7, SRC, __LINE__, "XA branch at close: XAResource.rollback failed: %s", pending_text(conn));
  }
  return false;
}

}  // namespace

void jxa_release_branches(JConn *conn) {
  if (!conn->xa_resource || !conn->jenv) {
    jxa_table_forget_owner(conn);
    return;
  }
  JXaHeld *held = nullptr;
  const int n = jxa_table_claim(conn, &held);
  if (n == 0) {
    jxa_table_forget_owner(conn); /* none, or no memory to claim them */
    return;
  }
  auto *br = static_cast<TeardownBranch *>(calloc(static_cast<size_t>(n), sizeof(TeardownBranch)));
  if (!br) {
    log_msg(3, SRC, __LINE__, "XA branches left to the resource manager at close: out of memory");
    for (int i = 0; i < n; i++) jxa_table_release(conn, &held[i].xid, false);
    free(held);
    return;
  }
  bool any_ended_before = false;
  for (int i = 0; i < n; i++) {
    br[i].held = held[i];
    br[i].step = held[i].hold == JXA_ENDED ? ENDED_BEFORE : TO_END;
    any_ended_before = any_ended_before || br[i].step == ENDED_BEFORE;
  }
  free(held);
  JLocalFrame frame(conn->jenv, JFRAME_SMALL);
  /* The associated branch is ended first, then the suspended ones (a
   * resource manager may refuse to end a suspended branch while another
   * one is associated with the connection), and again until a round ends
   * nothing more. */
  for (bool changed = true; changed;) {
    changed = false;
    for (int pass : {JXA_ACTIVE, JXA_SUSPENDED}) {
      for (int i = 0; i < n; i++) {
        TeardownBranch &b = br[i];
        if (b.step != TO_END || b.held.hold != pass) continue;
        b.end_rc = teardown_call(conn, XA_END, &b.held.xid, TMFAIL);
        if (b.end_rc == XA_OK || is_rollback_code(b.end_rc)) {
          b.step = ENDED_HERE;
          changed = true;
        } else if (b.end_rc == XAER_NOTA) {
          b.step = GONE;
          changed = true;
        }
      }
    }
  }
  /* A branch that the client ended may have been prepared through another
   * connection before this teardown claimed it (later prepares wait for
   * it): only the resource manager's own list tells, and a prepared branch
   * is never rolled back here. Without the list such branches are left
   * alone. */
  XID *prepared = nullptr;
  int n_prepared = 0;
  const bool known =
      !any_ended_before || recover_list(conn, TMSTARTRSCAN | TMENDRSCAN, &prepared, &n_prepared) == XA_OK;
  if (!known)
    log_msg(4, SRC, __LINE__, "XA branches ended by the client not rolled back at close: recover failed: %s",
            pending_text(conn));
  for (int i = 0; i < n; i++) {
    const TeardownBranch &b = br[i];
    bool leave = b.step == GONE || (b.step == ENDED_BEFORE && !known);
    for (int k = 0; b.step == ENDED_BEFORE && known && k < n_prepared && !leave; k++)
      leave = same_xid(prepared[k], b.held.xid);
    /* A branch that could not be ended is rolled back all the same: the
     * resource manager's answer tells whether it is still there. */
    const bool rolled_back = !leave && teardown_rollback(conn, b);
    jxa_table_release(conn, &b.held.xid, rolled_back);
  }
  free(prepared);
  free(br);
  /* The texts of these calls are nobody's to read. */
  clearErrors(&conn->messages);
}
