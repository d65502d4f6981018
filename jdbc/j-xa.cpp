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
#include "support/log.h"

namespace {

const char SRC[] = "j-xa.cpp";

enum {
  XA_OK = 0,
  XA_RDONLY = 3,
  XA_NOMIGRATE = 9, /* the highest of the positive answers after XA_RDONLY */
  XA_RBBASE = 100,
  XA_RBEND = 107,
  XAER_ASYNC = -2,
  XAER_RMERR = -3,
  XAER_INVAL = -5,
  XAER_OUTSIDE = -9, /* the lowest of the XAER_ codes */
};
enum : int32_t {
  TMFAIL = 0x20000000,
  TMSUSPEND = 0x02000000,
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

/* The answer for the exception pending after an XAResource call, whose
 * text it posts on the connection: the XAException's own code, so that a
 * transaction manager can tell an unknown branch (XAER_NOTA) or a branch
 * in the wrong state (XAER_PROTO) from a failure of the resource manager.
 * -3 for any other exception, and for an XAException whose code is 0 (the
 * code of one made from a message alone, which some drivers throw for
 * every failure) or one that X/Open does not define. */
int xa_failure(JConn *conn) {
  JNIEnv *env = conn->jenv;
  int answer = XAER_RMERR;
  if (jthrowable thrown = env->ExceptionOccurred()) {
    env->ExceptionClear();
    jclass xa_exc = JFindClass(env, "javax/transaction/xa/XAException");
    if (xa_exc && env->IsInstanceOf(thrown, xa_exc)) {
      jfieldID field = env->GetFieldID(xa_exc, "errorCode", "I");
      int code = field ? env->GetIntField(thrown, field) : 0;
      if (field && is_xa_code(code)) answer = code;
    }
    clear_exception(env);
    env->Throw(thrown);
    env->DeleteLocalRef(thrown);
  }
  (void)post_exception(conn);
  return answer;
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

/* XAResource.end(xid, TMFAIL). True when the branch is ended: the call
 * returned, or threw an XAException with a rollback code (XA_RBBASE to
 * XA_RBEND), by which a resource manager may tell that the branch it just
 * ended is marked rollback-only. Otherwise the text is pending. */
bool end_with_fail(JConn *conn, const XID *xid) {
  JNIEnv *env = conn->jenv;
  const XaMethodIds *ids = xa_ids(env);
  jobject jxid = ids ? JNewXAXid(env, conn->xaxid_class, xid) : nullptr;
  if (!jxid) {
    clear_exception(env);
    return false;
  }
  trace(xa_methods[XA_END].label);
  JTraceCall(xa_methods[XA_END].call, xa_methods[XA_END].name, xa_methods[XA_END].sig);
  env->CallVoidMethod(conn->xa_resource, ids->id[XA_END], jxid, static_cast<jint>(TMFAIL));
  env->DeleteLocalRef(jxid);
  jthrowable thrown = env->ExceptionOccurred();
  if (!thrown) return true;
  env->ExceptionClear();
  int code = 0;
  jclass xa_exc = env->FindClass("javax/transaction/xa/XAException");
  if (xa_exc && env->IsInstanceOf(thrown, xa_exc)) {
    jfieldID field = env->GetFieldID(xa_exc, "errorCode", "I");
    if (field) code = env->GetIntField(thrown, field);
  }
  clear_exception(env);
  if (xa_exc) env->DeleteLocalRef(xa_exc);
  if (code >= XA_RBBASE && code <= XA_RBEND) {
    env->DeleteLocalRef(thrown);
    return true;
  }
  env->Throw(thrown);
  env->DeleteLocalRef(thrown);
  (void)post_exception(conn);
  return false;
}

}  // namespace

/* A branch started on the connection: ended is 0 while it is active or
 * suspended, 1 once ended (TMSUCCESS or TMFAIL), -1 when the teardown has
 * just ended it. */
struct JXaBranch {
  XID xid;
  int ended;
};

namespace {

bool same_xid(const XID &a, const XID &b) {
  if (a.formatID != b.formatID || a.gtrid_length != b.gtrid_length ||
      a.bqual_length != b.bqual_length || a.gtrid_length < 0 || a.bqual_length < 0 ||
      a.gtrid_length + a.bqual_length > XID_DATA_SIZE)
    return false;
  return memcmp(a.data, b.data, static_cast<size_t>(a.gtrid_length + a.bqual_length)) == 0;
}

JXaBranch *find_branch(JConn *conn, const XID *xid) {
  for (int i = 0; i < conn->xa_branch_count; i++)
    if (same_xid(conn->xa_branches[i].xid, *xid)) return &conn->xa_branches[i];
  return nullptr;
}

void forget_branch(JConn *conn, const XID *xid) {
  if (JXaBranch *b = find_branch(conn, xid)) *b = conn->xa_branches[--conn->xa_branch_count];
}

/* Follows a successful XAResource call in the connection's list of open
 * branches. A start that cannot be remembered (no memory) is logged: that
 * branch is then left to the resource manager at teardown, as before. */
void track_branch(JConn *conn, XaMethod method, const XID *xid, int32_t flags) {
  switch (method) {
    case XA_START: {
      if (JXaBranch *b = find_branch(conn, xid)) {
        b->ended = 0;
        return;
      }
      if (conn->xa_branch_count == conn->xa_branch_cap) {
        int cap = conn->xa_branch_cap ? conn->xa_branch_cap * 2 : 4;
        void *grown = realloc(conn->xa_branches, static_cast<size_t>(cap) * sizeof(JXaBranch));
        if (!grown) {
          log_msg(3, SRC, __LINE__, "XA branch not remembered: out of memory");
          return;
        }
        conn->xa_branches = static_cast<JXaBranch *>(grown);
        conn->xa_branch_cap = cap;
      }
      conn->xa_branches[conn->xa_branch_count++] = JXaBranch{*xid, 0};
      return;
    }
    case XA_END:
      /* A suspended branch is still the connection's to end. */
      if (JXaBranch *b = find_branch(conn, xid)) b->ended = (flags & TMSUSPEND) == 0;
      return;
    case XA_PREPARE: /* prepared (left for recovery) or read-only (finished) */
    case XA_COMMIT:
    case XA_ROLLBACK:
    case XA_FORGET:
      forget_branch(conn, xid);
      return;
    default:
      return;
  }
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
  int rc = xa_resource_call(conn, method, xid, arg);
  /* A rollback code of end, prepare, commit or rollback tells that the
   * branch is ended (marked rollback-only) or rolled back. */
  if (rc == XA_OK || (method == XA_PREPARE && rc == XA_RDONLY) ||
      (is_rollback_code(rc) && method != XA_START && method != XA_FORGET))
    track_branch(conn, method, xid, flags);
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

void jxa_release_branches(JConn *conn) {
  if (conn->xa_branch_count == 0) return;
  if (!conn->xa_resource || !conn->jenv) {
    conn->xa_branch_count = 0;
    return;
  }
  JLocalFrame frame(conn->jenv, JFRAME_SMALL);
  /* Active (or suspended) branches are ended first: a branch ended just
   * now cannot be prepared, so it is rolled back whatever happens next. */
  bool any_ended = false;
  for (int i = 0; i < conn->xa_branch_count; i++) {
    JXaBranch &b = conn->xa_branches[i];
    if (b.ended) {
      any_ended = true;
      continue;
    }
    if (end_with_fail(conn, &b.xid)) {
      b.ended = -1;
    } else {
      log_msg(3, SRC, __LINE__, "XA branch left open at close: XAResource.end failed: %s",
              conn->messages.head ? conn->messages.head->text : "");
    }
  }
  /* A branch that was ended before may have been prepared through another
   * connection since: only the resource manager's own list tells, and a
   * prepared branch is never rolled back here. Without the list, such
   * branches are left alone. */
  XID *prepared = nullptr;
  int n_prepared = 0;
  bool known = !any_ended ||
               recover_list(conn, TMSTARTRSCAN | TMENDRSCAN, &prepared, &n_prepared) == XA_OK;
  for (int i = 0; i < conn->xa_branch_count; i++) {
    const JXaBranch &b = conn->xa_branches[i];
    bool leave = b.ended == 0 || (b.ended > 0 && !known);
    for (int k = 0; b.ended > 0 && known && k < n_prepared && !leave; k++)
      leave = same_xid(prepared[k], b.xid);
    if (leave) continue;
    if (xa_resource_call(conn, XA_ROLLBACK, &b.xid, 0) != XA_OK)
      log_msg(3, SRC, __LINE__, "XA branch left open at close: XAResource.rollback failed: %s",
              conn->messages.head ? conn->messages.head->text : "");
  }
  free(prepared);
  conn->xa_branch_count = 0;
  /* The texts of these calls are nobody's to read. */
  clearErrors(&conn->messages);
}
