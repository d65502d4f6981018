#ifndef QMR_JDBC_J_BRIDGE_H
#define QMR_JDBC_J_BRIDGE_H
/* Internal calls shared by the bridge's environment, connection, statement
 * and initial-SQL units. The global driver mutex guards the reference
 * counts, the per-client shares of the environment, the list of live
 * connections and each connection's statement list; it is never held while
 * a client's own Java work runs except where a unit says so. */
#include <jni.h>
#include <pthread.h>

#include <cstdint>
#include <optional>

#include "agent/drv_entries.h"
#include "jdbc/j-layer.h"
#include "jdbc/j-records.h"
#include "jdbc/j-wrappers.h"
#include "jdbc/j-call.h"

/* The global driver mutex. */
void jdbc_driver_lock(void);
void jdbc_driver_unlock(void);

/* Holds the global driver mutex for its scope; with one serving thread
 * (jdbc_bridge_install(JDBC_ONE_THREAD)) it takes nothing. */
struct JDriverLock {
  JDriverLock();
  ~JDriverLock();
  JDriverLock(const JDriverLock &) = delete;
  JDriverLock &operator=(const JDriverLock &) = delete;
};

/* ---- a slot's stay in the bridge (j-slot) ----
 * Every slot that reaches Java enters through one scope. enter_stmt and
 * enter_conn resolve the handle for the calling client only, attach the
 * thread, make its JNIEnv the serving one of the record (a statement's
 * connection too), fill the wrapper context and push a local frame. At
 * exit the frame is popped and the serving JNIEnv cleared, unless an outer
 * scope of the same thread had set it: a record's JNIEnv is valid only
 * while an operation of the thread that set it runs, so no thread can use
 * another thread's JNIEnv. A slot that frees its record says so first. */
class JSlotScope {
 public:
  JSlotScope() = default;
  ~JSlotScope() { leave(); }
  JSlotScope(const JSlotScope &) = delete;
  JSlotScope &operator=(const JSlotScope &) = delete;

  /* 0; 21 when the handle is not one of the caller's; 15 when the thread
   * cannot attach or the frame cannot be pushed. */
  int enter_stmt(DrvHandle handle);
  int enter_conn(DrvHandle handle);
  /* For a record the slot makes itself: attach (0 or 15), then serve. */
  int attach();
  void serve(JConn *conn);
  void serve(JStmt *stmt);
  /* The slot freed the record (a statement: its connection stays served). */
  void stmt_freed() { stmt = nullptr; }
  void conn_freed() { conn = nullptr, stmt = nullptr; }
  /* Pops the frame and clears the serving JNIEnv now (the destructor's work). */
  void leave();

  JNIEnv *env = nullptr;
  JConn *conn = nullptr;
  JStmt *stmt = nullptr;
  JWrapCtx ctx{};

 private:
  int push_frame();
  JNIEnv *conn_prev_ = nullptr;
  JNIEnv *stmt_prev_ = nullptr;
  std::optional<JLocalFrame> frame_;
};

/* ---- environment (j-serv) ---- */

/* 1 when the text switches a flag variable on: "TRUE" or "YES" in any
 * case, or "1". */
int jdbc_env_flag(const char *value);
/* First letter, upper-cased, D: 2, H: 1; anything else or unset: 0. */
int jdbc_cursor_sensitivity(const char *value);
/* Decimal value (strtol base 10), 0 when negative or unset, at most INT_MAX. */
int jdbc_env_number(const char *value);
/* Reads the driver's environment variables into d (a previous SQL_DBMS_NAME
 * copy is freed) and sets the Java call tracing switch. */
void jdbc_read_env_settings(JConnDefaults *d);

/* Moves the messages of list to the calling client's share of the
 * environment (its connect-failure messages), after clearing what that
 * share held; list is left empty. Under the global driver mutex. */
void jenv_post_for_caller(JEnv *env, MsgList *list);
/* Posts text with code's SQLSTATE on the calling client's share only. */
void jenv_post_text_for_caller(JEnv *env, const char *text, int code);

/* A registered connection made on env is closed: the record of a released
 * environment is freed with its last connection. Takes the global driver
 * mutex; the caller must not hold it. */
void jenv_conn_closed(JEnv *env);

/* Drops every environment reference the client holds (releasing the
 * environment with the last one) and its pending messages. */
void jenv_drop_owner(HdlOwner owner);
/* 1 once the handle tables exist (they then live for the process). */
bool jdbc_tables_ready(void);
/* Current total of environment references (tests). */
int jenv_refcount(void);

/* Slot 0 for environment handles: item 0x11010000 answers "jdbc". */
int jenv_GetInfo(uint32_t handle, uint32_t code, void *buf, uint32_t buflen, uint32_t *len);

/* ---- connections (j-conn) ---- */

/* Wrapper context of a connection call on the calling thread. */
void jconn_ctx(JConn *conn, JWrapCtx *ctx);
/* Rolls back (autocommit off) and closes every connection of the client,
 * freeing their statements, as a disconnect would. */
void jconn_drop_owner(HdlOwner owner);
/* The same for every client for which busy (when given) answers 0, each
 * under its own owner token. */
void jconn_drop_idle_owners(int (*busy)(HdlOwner owner));
/* The connect paths. Texts that the paths strip of braces are changed in
 * place; *out is a local reference of the caller's frame. */
int _getConnection(JConn *conn, jobject *out, char *driver, char *url, const char *user,
                   const char *password, char **xa_class_out);
int DriverManager_getConnection(JConn *conn, jobject *out, char *driver, char *url,
                                const char *user, const char *password);
int DataSource_getConnection(JConn *conn, jobject *out, const char *cls_name,
                             const char *props_text, const char *user, const char *password);
int DataSource_getXAConnection(JConn *conn, jobject *out, const char *cls_name,
                               const char *props_text, const char *user, const char *password,
                               jobject *xa_conn, jobject *xa_res);
/* Closes the connection's Java connection (and XA connection) and deletes
 * the global references of both, the XAResource and the metadata; each
 * becomes null. Needs conn->jenv. (j-xa.cpp) */
void dropConnectionRefs(JConn *conn);
/* Ends the XA branches still open on the connection's XA connection:
 * the associated one and then the suspended ones are ended with TMFAIL
 * (again until a round ends no more), and each one that is not prepared
 * is rolled back; prepared branches stay for recovery, and so does a
 * branch whose prepare through another connection has begun (the process's
 * table of branches, j-xatable.h, serialises the two). Every teardown of
 * an XA connection (XA close, disconnect, the client's departure) runs it
 * before the XA connection closes; dropConnectionRefs runs it too. A
 * branch is logged as left open only when the resource manager says it
 * still has it. Needs conn->jenv. (j-xa.cpp) */
void jxa_release_branches(JConn *conn);
/* Frees the texts (secrets zeroed), the type cache, the XA recover cache,
 * the messages and the record. */
void FreeConnection(JConn *conn);
/* Property list of a data-source URL field. */
struct JPropertyList;
int DataSource_setProperties(JConn *conn, jclass cls, jobject obj, const JPropertyList *list);
struct JProperty {
  char *name;
  char *value; /* null when the item had no '=' */
};
enum { JPROP_MAX = 100 };
struct JPropertyList {
  int count;
  JProperty items[JPROP_MAX];
};
/* Null when memory runs out. A null text gives an empty list. */
JPropertyList *ParsePropertyList(const char *text);
/* Zeroes every text before freeing it. */
void FreePropertyList(JPropertyList *list);
/* Removes an enclosing brace pair in place; answers text. */
char *StripBraces(char *text);

/* ---- statements (j-stmt) ---- */

/* Wrapper context of a statement call on the calling thread. */
void jstmt_ctx(JStmt *stmt, JWrapCtx *ctx);
void StmtCloseResults(JStmt *stmt);
void StmtReset(JStmt *stmt);
/* Frees a statement record (reset, parameters, messages) and its handle;
 * the statement is unlinked from its connection. Inside an entry scope. */
void jstmt_destroy(JStmt *stmt);

/* ---- initial SQL (j-initsql) ---- */
int runInitSql(JConn *conn, jobject connection, const char *file);

#endif
