/* Connections of the bridge: the four connect paths (java.sql.Driver, and
 * DataSource, ConnectionPoolDataSource and XADataSource beans configured
 * from a property list), the settings applied after connecting, the type
 * cache, disconnect, commit and rollback, and the clean-up of a client
 * whose transport ended. Invariants: nothing of a failed connect stays
 * registered or open; a connect's failure messages reach only the client
 * that asked; passwords, property values and URLs are never logged, and
 * every copy of them is zeroed before it is freed. */
#include <jni.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent/dbsv_main.h"
#include "agent/engine.h"
#include "agent/protocol.h"
#include "jdbc/j-bridge.h"
#include "jdbc/j-common.h"
#include "jdbc/j-sql.h"
#include "jdbc/j-entries.h"
#include "jdbc/j-layer.h"
#include "jdbc/j-wrap-conv.h"
#include "jdbc/j-wrappers.h"
#include "jdbc/j-xatable.h"
#include "support/hash.h"
#include "support/log.h"

static const char SRC[] = "j-conn";
static const char PRESTO_DRIVER[] = "com.facebook.presto.jdbc.PrestoDriver";

/* Fills the scalar-function name hash; provided by the information calls
 * when they are part of the build. */
int jdbc_fill_scalar_functions(HashTable *table) __attribute__((weak));

/* Under the global driver mutex: every registered connection. */
static JConn *live_connections = nullptr;

JConn *jdbc_conn_lookup(uint32_t handle) {
  if (!jdbc_tables_ready()) return nullptr;
  return static_cast<JConn *>(hdl_get_owned(&ConnHandles, handle, drv_call_owner()));
}

void jconn_ctx(JConn *conn, JWrapCtx *ctx) { *ctx = jw_conn_ctx(conn); }

/* ---- texts ------------------------------------------------------------------ */

static void free_secret(char *text) {
  if (!text) return;
  explicit_bzero(text, strlen(text));
  free(text);
}

char *StripBraces(char *text) {
  if (!text) return text;
  char *p = text;
  while (*p && isspace(static_cast<unsigned char>(*p))) p++;
  if (*p != '{') return text;
  p++;
  size_t n = strlen(p);
  memmove(text, p, n + 1);
  while (n > 0 && isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
  if (n > 0 && text[n - 1] == '}') text[--n] = '\0';
  return text;
}

void FreePropertyList(JPropertyList *list) {
  if (!list) return;
  for (int i = 0; i < list->count; i++) {
    free_secret(list->items[i].name);
    free_secret(list->items[i].value);
  }
  explicit_bzero(list, sizeof *list);
  free(list);
}

static bool add_item(JPropertyList *list, const char *begin, size_t len) {
  const char *eq = static_cast<const char *>(memchr(begin, '=', len));
  size_t name_len = eq ? static_cast<size_t>(eq - begin) : len;
  JProperty *item = &list->items[list->count];
  item->name = strndup(begin, name_len);
  if (!item->name) return false;
  if (eq) {
    item->value = strndup(eq + 1, len - name_len - 1);
    if (!item->value) {
      free(item->name);
      item->name = nullptr;
      return false;
    }
  }
  list->count++;
  return true;
}

JPropertyList *ParsePropertyList(const char *text) {
  JPropertyList *list = static_cast<JPropertyList *>(calloc(1, sizeof(JPropertyList)));
  if (!list || !text) return list;
  const char *start = text;
  int depth = 0;
  for (const char *p = text; *p; p++) {
    if (*p == '{') {
      depth++;
    } else if (*p == '}') {
      depth--;
    } else if (*p == ';' && depth == 0) {
      if (!add_item(list, start, static_cast<size_t>(p - start))) {
        FreePropertyList(list);
        return nullptr;
      }
      start = p + 1;
      if (list->count == JPROP_MAX) return list;
    }
  }
  if (*start && !add_item(list, start, strlen(start))) {
    FreePropertyList(list);
    return nullptr;
  }
  return list;
}

/* ---- Java helpers ------------------------------------------------------------ */

static jclass JLoadClass(JNIEnv *env, const char *name) { return env->FindClass(name); }

static void clear_exception(JNIEnv *env) {
  if (env->ExceptionCheck()) env->ExceptionClear();
}

/* How the log lines of new_instance name the class being made. */
struct MadeClass {
  const char *find;   /* "Can't find JDBC <find> = <name>" */
  const char *owner;  /* "Can't find <init> class in <owner>" */
  const char *create; /* "Can't create <create> class" */
};
static const MadeClass kDriverClass{"Driver", "JDBC Driver", "Driver"};
static const MadeClass kDataSourceClass{"DataSource", "DataSource", "DataSource"};

/* A new object of the named class through its no-argument constructor: 0,
 * else the failure's status (logged, its exception cleared). */
static int new_instance(JNIEnv *env, const char *name, const MadeClass &what, jclass *cls,
                        jobject *obj) {
  *obj = nullptr;
  *cls = JLoadClass(env, name);
  if (!*cls) {
    clear_exception(env);
    log_msg(3, SRC, __LINE__, "Can't find JDBC %s = %s", what.find, name);
    return STATUS_DRIVER_NOT_LOADED;
  }
  jmethodID init = env->GetMethodID(*cls, "<init>", "()V");
  if (!init) {
    clear_exception(env);
    log_msg(3, SRC, __LINE__, "Can't find <init> class in %s", what.owner);
    return STATUS_GENERAL_ERROR;
  }
  *obj = env->NewObject(*cls, init);
  if (!*obj) {
    clear_exception(env);
    log_msg(3, SRC, __LINE__, "Can't create %s class", what.create);
    return STATUS_GENERAL_ERROR;
  }
  return 0;
}

/* A String of a client text in the connection's mode; null for no text.
 * 0; 121 when the text is not valid in that encoding (posted on the
 * connection, naming what); 16 when the String cannot be made. */
static int make_string(JConn *conn, const char *text, const char *what, jstring *out) {
  *out = nullptr;
  if (!text) return 0;
  switch (JNewStringN(conn->jenv, text, strlen(text), conn->utf8, out)) {
    case JTEXT_MADE: return 0;
    case JTEXT_INVALID: {
      JWrapCtx ctx = jw_conn_ctx(conn);
      return jw_invalid_text(&ctx, what, 0, jw_encoding_name(conn->jenv, conn->utf8));
    }
    default:
      clear_exception(conn->jenv);
      log_msg(3, SRC, __LINE__, "Memory allocation failure");
      return STATUS_NO_MEMORY;
  }
}

static int post_exception(JConn *conn) {
  return CheckException(conn->jenv, conn->utf8, &conn->messages);
}

/* Finds an interface class; a missing one is logged and answers 3. */
static jclass interface_class(JNIEnv *env, const char *name, const char *dotted) {
  jclass c = env->FindClass(name);
  if (!c) {
    clear_exception(env);
    log_msg(3, SRC, __LINE__, "Can't find %s", dotted);
  }
  return c;
}

/* ---- connect paths --------------------------------------------------------- */

int DriverManager_getConnection(JConn *conn, jobject *out, char *driver, char *url,
                                const char *user, const char *password) {
  JNIEnv *env = conn->jenv;
  *out = nullptr;
  StripBraces(driver);
  StripBraces(url);
  jclass pcls = env->FindClass("java/util/Properties");
  if (!pcls) {
    clear_exception(env);
    log_msg(3, SRC, __LINE__, "Can't find java.util.Properties");
    return STATUS_DRIVER_NOT_LOADED;
  }
  jmethodID pinit = env->GetMethodID(pcls, "<init>", "()V");
  if (!pinit) {
    clear_exception(env);
    log_msg(3, SRC, __LINE__, "Can't find <init> in Properties class");
    return STATUS_GENERAL_ERROR;
  }
  jobject props = env->NewObject(pcls, pinit);
  if (!props) {
    clear_exception(env);
    log_msg(3, SRC, __LINE__, "Can't create Properties object");
    return STATUS_GENERAL_ERROR;
  }
  static const char SET_SIG[] = "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;";
  const char *keys[2] = {"user", "password"};
  const char *values[2] = {user, password};
  const char *names[2] = {"User name", "Password"};
  for (int i = 0; i < 2; i++) {
    if (!values[i]) continue; /* absent: the driver sees no such property */
    jstring k = nullptr, v = nullptr;
    if (int st = make_string(conn, keys[i], names[i], &k)) return st;
    if (int st = make_string(conn, values[i], names[i], &v)) return st;
    jobject prev = nullptr;
    if (JCallObjectMethodIn(env, props, pcls, "setProperty", SET_SIG, &prev, k, v)) {
      (void)post_exception(conn);
      return STATUS_GENERAL_ERROR;
    }
    if (prev) env->DeleteLocalRef(prev);
    env->DeleteLocalRef(k);
    env->DeleteLocalRef(v);
  }
  jclass dcls = nullptr;
  jobject driver_obj = nullptr;
  if (int rc = new_instance(env, driver, kDriverClass, &dcls, &driver_obj)) return rc;
  jstring jurl = nullptr;
  if (int st = make_string(conn, url ? url : "", "URL", &jurl)) return st;
  jobject c = nullptr;
  if (JCallObjectMethod(env, driver_obj, nullptr, "connect",
                        "(Ljava/lang/String;Ljava/util/Properties;)Ljava/sql/Connection;", &c,
                        jurl, props)) {
    (void)post_exception(conn);
    log_msg(3, SRC, __LINE__, "Can't connect to DBMS...");
    if (c) env->DeleteLocalRef(c);
    return STATUS_CONNECT_FAILED;
  }
  env->DeleteLocalRef(jurl);
  env->DeleteLocalRef(driver_obj);
  env->DeleteLocalRef(props);
  if (!c) return STATUS_CONNECT_FAILED;
  *out = c;
  if (jvm_tracing()) log_msg(7, SRC, __LINE__, "End DriverManager.getConnection [%d]", 0);
  return 0;
}

int DataSource_setProperties(JConn *conn, jclass cls, jobject obj, const JPropertyList *list) {
  JNIEnv *env = conn->jenv;
  for (int i = 0; i < list->count && i < JPROP_MAX; i++) {
    const JProperty *item = &list->items[i];
    if (!item->name || !item->name[0]) break;
    char method[4 + 200 + 1] = "set";
    strncat(method, item->name, 200);
    const char *value = item->value ? item->value : "";
    jmethodID mid;
    bool failed = false;
    if ((mid = env->GetMethodID(cls, method, "(Ljava/lang/String;)V")) != nullptr) {
      jstring s = nullptr;
      if (int st = make_string(conn, value, "Data source property", &s)) return st;
      env->CallVoidMethod(obj, mid, s);
      failed = env->ExceptionCheck();
      env->DeleteLocalRef(s);
    } else if ((clear_exception(env), mid = env->GetMethodID(cls, method, "(I)V")) != nullptr) {
      env->CallVoidMethod(obj, mid, static_cast<jint>(strtol(value, nullptr, 10)));
      failed = env->ExceptionCheck();
    } else if ((clear_exception(env), mid = env->GetMethodID(cls, method, "(Z)V")) != nullptr) {
      char c = value[0];
      jboolean on = (c == '1' || c == 'T' || c == 't' || c == 'Y') ? JNI_TRUE : JNI_FALSE;
      env->CallVoidMethod(obj, mid, on);
      failed = env->ExceptionCheck();
    } else if ((clear_exception(env), mid = env->GetMethodID(cls, method, "()V")) != nullptr) {
      env->CallVoidMethod(obj, mid);
      failed = env->ExceptionCheck();
    } else {
      clear_exception(env);
      log_msg(3, SRC, __LINE__, "Can't find method[%s] in DataSource", method);
      return STATUS_GENERAL_ERROR;
    }
    if (failed) {
      (void)post_exception(conn);
      log_msg(3, SRC, __LINE__, "Can't call method [%s] on DataSource ...", method);
      return STATUS_GENERAL_ERROR;
    }
  }
  return 0;
}

/* Shared start of the data-source paths: the configured bean and the user
 * and password Strings. */
static int new_data_source(JConn *conn, const char *cls_name, const char *props_text,
                           const char *user, const char *password, jobject *bean,
                           jstring *juser, jstring *jpassword) {
  JNIEnv *env = conn->jenv;
  JPropertyList *list = ParsePropertyList(props_text);
  if (!list) {
    log_msg(3, SRC, __LINE__, "Memory allocation failure");
    return STATUS_NO_MEMORY;
  }
  struct ListGuard {
    JPropertyList *l;
    ~ListGuard() { FreePropertyList(l); }
  } guard{list};
  if (int st = make_string(conn, user, "User name", juser)) return st;
  if (int st = make_string(conn, password, "Password", jpassword)) return st;
  jclass cls = nullptr;
  jobject obj = nullptr;
  if (int rc = new_instance(env, cls_name, kDataSourceClass, &cls, &obj)) return rc;
  if (int rc = DataSource_setProperties(conn, cls, obj, list)) return rc;
  *bean = obj;
  return 0;
}

int DataSource_getConnection(JConn *conn, jobject *out, const char *cls_name,
                             const char *props_text, const char *user, const char *password) {
  *out = nullptr;
  jobject bean = nullptr;
  jstring ju = nullptr, jp = nullptr;
  if (int rc = new_data_source(conn, cls_name, props_text, user, password, &bean, &ju, &jp))
    return rc;
  jobject c = nullptr;
  if (JCallObjectMethod(conn->jenv, bean, nullptr, "getConnection",
                        "(Ljava/lang/String;Ljava/lang/String;)Ljava/sql/Connection;", &c, ju,
                        jp)) {
    (void)post_exception(conn);
    log_msg(3, SRC, __LINE__, "Can't connect to DBMS...");
    return STATUS_CONNECT_FAILED;
  }
  if (!c) return STATUS_CONNECT_FAILED;
  *out = c;
  return 0;
}

int DataSource_getXAConnection(JConn *conn, jobject *out, const char *cls_name,
                               const char *props_text, const char *user, const char *password,
                               jobject *xa_conn, jobject *xa_res) {
  *out = *xa_conn = *xa_res = nullptr;
  JNIEnv *env = conn->jenv;
  jobject bean = nullptr;
  jstring ju = nullptr, jp = nullptr;
  if (int rc = new_data_source(conn, cls_name, props_text, user, password, &bean, &ju, &jp))
    return rc;
  jobject xc = nullptr;
  if (JCallObjectMethod(env, bean, nullptr, "getXAConnection",
                        "(Ljava/lang/String;Ljava/lang/String;)Ljavax/sql/XAConnection;", &xc, ju,
                        jp)) {
    (void)post_exception(conn);
    log_msg(3, SRC, __LINE__, "Can't connect to DBMS...");
    return STATUS_CONNECT_FAILED;
  }
  if (!xc) return STATUS_CONNECT_FAILED;
  jobject c = nullptr, r = nullptr;
  if (JCallObjectMethod(env, xc, nullptr, "getConnection", "()Ljava/sql/Connection;", &c) ||
      JCallObjectMethod(env, xc, nullptr, "getXAResource", "()Ljavax/transaction/xa/XAResource;",
                        &r)) {
    (void)post_exception(conn);
    log_msg(3, SRC, __LINE__, "Can't get connection ...");
    return STATUS_CONNECT_FAILED;
  }
  if (!c || !r) return STATUS_CONNECT_FAILED;
  *out = c;
  *xa_conn = xc;
  *xa_res = r;
  return 0;
}

int _getConnection(JConn *conn, jobject *out, char *driver, char *url, const char *user,
                   const char *password, char **xa_class_out) {
  JNIEnv *env = conn->jenv;
  *out = nullptr;
  if (jvm_tracing()) log_msg(7, SRC, __LINE__, "Start _getConnection");
  StripBraces(driver);
  StripBraces(url);
  if (char *semi = strchr(driver, ';')) {
    *semi = '\0';
    if (semi[1] && xa_class_out) {
      free(*xa_class_out);
      *xa_class_out = strdup(semi + 1);
    }
  }
  jclass cls = JLoadClass(env, driver);
  if (!cls || env->ExceptionCheck()) {
    (void)post_exception(conn);
    log_msg(3, SRC, __LINE__, "Can't find DBMS Driver = [%s]", driver);
    return STATUS_DRIVER_NOT_LOADED;
  }
  static const struct {
    const char *name, *dotted;
    bool driver;
  } kinds[] = {
      {"java/sql/Driver", "java.sql.Driver", true},
      {"javax/sql/DataSource", "javax.sql.DataSource", false},
      {"javax/sql/ConnectionPoolDataSource", "javax.sql.ConnectionPoolDataSource", false},
      {"javax/sql/XADataSource", "javax.sql.XADataSource", false},
  };
  int rc = STATUS_DRIVER_NOT_LOADED;
  for (const auto &k : kinds) {
    jclass iface = interface_class(env, k.name, k.dotted);
    if (!iface) return STATUS_DRIVER_NOT_LOADED;
    bool match = env->IsAssignableFrom(cls, iface);
    env->DeleteLocalRef(iface);
    if (!match) continue;
    rc = k.driver ? DriverManager_getConnection(conn, out, driver, url, user, password)
                  : DataSource_getConnection(conn, out, driver, url, user, password);
    break;
  }
  env->DeleteLocalRef(cls);
  if (jvm_tracing()) log_msg(7, SRC, __LINE__, "End _getConnection [%d]", rc);
  return rc;
}

/* ---- records ------------------------------------------------------------- */

static int free_type_entry(void *value, const void *, void *) {
  free(value);
  return 0;
}

void FreeConnection(JConn *conn) {
  if (!conn) return;
  free(conn->xa_ds_class);
  free(conn->driver_class);
  free_secret(conn->url);
  free_secret(conn->user);
  free_secret(conn->password);
  free(conn->init_sql);
  free(conn->dbms_name);
  free(conn->catalog);
  if (conn->type_cache) {
    hash_foreach(conn->type_cache, free_type_entry, nullptr);
    hash_destroy(conn->type_cache);
  }
  if (conn->scalar_functions) hash_destroy(conn->scalar_functions);
  free(conn->xa_recover_buf);
  jxa_table_forget_owner(conn);
  if (conn->thread_binding && jconn_binding_release) jconn_binding_release(conn->thread_binding);
  conn->thread_binding = nullptr;
  clearErrors(&conn->messages);
  explicit_bzero(conn, sizeof *conn);
  free(conn);
}

static char *dup_nonempty(const char *text) { return text && text[0] ? strdup(text) : nullptr; }

/* Copies a fetched text into a fixed field keeping at most keep bytes. */
static void keep_text(char *dst, size_t keep, const char *src) {
  size_t n = strnlen(src, keep);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

/* The database's type names and literal delimiters by JDBC type; a later
 * row of the same type replaces the earlier. Failures leave what was
 * cached. Before the broker handshake the cache stays empty, as statement
 * allocation would refuse. */
static void fill_type_cache(JConn *conn, jobject md) {
  conn->type_cache = hash_create(100, 2);
  if (!conn->type_cache || jdbc_broker_handshake.load() == 0) return;
  JNIEnv *env = conn->jenv;
  JLocalFrame frame(env, JFRAME_SMALL);
  JWrapCtx ctx;
  jconn_ctx(conn, &ctx);
  ctx.msgs = nullptr;
  ctx.utf8 = JMODE_PLATFORM;
  jobject rs = nullptr;
  if (DatabaseMetaData_getTypeInfo(&ctx, md, &rs) != 0 || !rs) return;
  jobject rsmd = nullptr;
  int ncols = 0;
  if (ResultSet_getMetaData(&ctx, rs, &rsmd) == 0 && rsmd)
    (void)ResultSetMetaData_getColumnCount(&ctx, rsmd, &ncols);
  for (int more = 0; ncols >= 5 && ResultSet_next(&ctx, rs, &more) == 0 && more;) {
    char name[61] = "", prefix[7] = "", suffix[7] = "";
    char buf[4096];
    long len = 0;
    int16_t type = 0;
    if (ResultSet_getString(&ctx, rs, 1, buf, sizeof buf, &len) != 0) break;
    keep_text(name, 60, buf);
    if (ResultSet_getShort(&ctx, rs, 2, &type) != 0) break;
    if (ResultSet_getString(&ctx, rs, 4, buf, sizeof buf, &len) != 0) break;
    keep_text(prefix, 6, buf);
    if (ResultSet_getString(&ctx, rs, 5, buf, sizeof buf, &len) != 0) break;
    keep_text(suffix, 6, buf);
    TypeCacheEntry *e = static_cast<TypeCacheEntry *>(calloc(1, sizeof(TypeCacheEntry)));
    if (!e) break;
    memcpy(e->type_name, name, sizeof name);
    memcpy(e->literal_prefix, prefix, sizeof prefix);
    memcpy(e->literal_suffix, suffix, sizeof suffix);
    void *old = hash_get(conn->type_cache, &type);
    if (!hash_put(conn->type_cache, &type, e)) {
      free(e);
      break;
    }
    free(old);
  }
  (void)ResultSet_close(&ctx, rs);
}

/* Closes a Java connection that will not be handed out. */
static void abandon_connection(JConn *conn, jobject c) {
  if (!c) return;
  JWrapCtx ctx;
  jconn_ctx(conn, &ctx);
  ctx.msgs = nullptr;
  (void)Connection_close(&ctx, c);
  clear_exception(conn->jenv);
}

/* Releases a connect that failed: the Java objects are dropped, the record
 * freed. */
static void release_failed(JConn *conn, jobject c, jobject md, jobject xc) {
  JNIEnv *env = conn->jenv;
  abandon_connection(conn, c);
  if (xc) {
    (void)JCallVoidMethod(env, xc, nullptr, "close", "()V");
    clear_exception(env);
  }
  if (md) env->DeleteLocalRef(md);
  if (c) env->DeleteLocalRef(c);
  FreeConnection(conn);
}

static int open_connection(JSlotScope &scope, JEnv *jenv_rec, ConnectRecord *rec,
                           DrvHandle *out);

int jdbc_Connect(DrvHandle env_handle, ConnectRecord *rec, DrvHandle *out) {
  JEnv *jenv_rec = jdbc_env_lookup(env_handle);
  if (!jenv_rec) return STATUS_INVALID_ARGUMENT;
  if (!out || !rec) return STATUS_INVALID_ARGUMENT;
  *out = 0;
  JConn *conn = static_cast<JConn *>(calloc(1, sizeof(JConn)));
  if (!conn) {
    jenv_post_text_for_caller(jenv_rec, "Memory allocation failure", STATUS_NO_MEMORY);
    return STATUS_NO_MEMORY;
  }
  {
    JDriverLock lock;
    const JConnDefaults &d = jdbc_conn_defaults;
    conn->cursor_sensitivity = d.cursor_sensitivity;
    conn->statistics_off = d.statistics_off;
    conn->drop_catalog = d.drop_catalog;
    conn->drop_schema = d.drop_schema;
    conn->no_quoted_identifier = d.no_quoted_identifier;
    conn->patch_null_size = d.patch_null_size;
    conn->no_search_escape = d.no_search_escape;
    conn->negative_precision_fix = d.negative_precision_fix;
    conn->dbms_name = dup_nonempty(d.dbms_name);
  }
  conn->jet_fix = opt_jet_fix;
  conn->autocommit_off = opt_autocommit_off;
  conn->autocommit_on = !opt_autocommit_off;
  conn->max_rows = opt_max_rows;
  conn->no_rowset_limit = opt_no_rowset_limit;
  conn->init_sql = dup_nonempty(opt_init_sql);
  conn->env = jenv_rec;
  conn->xaxid_class = jenv_rec->xaxid_class;
  conn->owner = drv_call_owner();
  const char *opts = rec->client_options;
  conn->utf8 = opts && strlen(opts) > 3 && memcmp(opts, "\x57\x7F\x01\x01", 4) == 0
                   ? JMODE_UTF8
                   : JMODE_PLATFORM;
  conn->odbc_version = 2;
  conn->read_only_asked = conn->read_only = rec->read_only ? 1 : 0;

  conn->scalar_functions = hash_create(65, 0);
  if (!conn->scalar_functions ||
      (jdbc_fill_scalar_functions && jdbc_fill_scalar_functions(conn->scalar_functions) != 0)) {
    jenv_post_text_for_caller(jenv_rec, "Memory allocation failure", STATUS_NO_MEMORY);
    FreeConnection(conn);
    return STATUS_NO_MEMORY;
  }
  JSlotScope scope;
  if (scope.attach()) {
    log_msg(3, SRC, __LINE__, "Can't attach JVM to current thread");
    FreeConnection(conn);
    return STATUS_GENERAL_ERROR;
  }
  scope.serve(conn);
  int rc = open_connection(scope, jenv_rec, rec, out);
  /* Every failure of open_connection has freed the record. */
  if (rc != 0) scope.conn_freed();
  return rc;
}

/* The connect after the record is made and served: the driver's connection,
 * its settings and the handle. On failure the record is freed. */
static int open_connection(JSlotScope &scope, JEnv *jenv_rec, ConnectRecord *rec,
                           DrvHandle *out) {
  JConn *conn = scope.conn;
  JNIEnv *env = scope.env;
  JLocalFrame frame(env, JFRAME_SMALL);

  if (rec->url) {
    char *u = strdup(rec->url);
    conn->url = u ? StripBraces(u) : nullptr;
    if (!u) {
      FreeConnection(conn);
      return STATUS_NO_MEMORY;
    }
  }
  if (!rec->driver_class) {
    log_msg(3, SRC, __LINE__, "Can't find DBMS Driver = [%s]", "");
    jenv_post_for_caller(jenv_rec, &conn->messages);
    FreeConnection(conn);
    return STATUS_DRIVER_NOT_LOADED;
  }
  conn->driver_class = strdup(rec->driver_class);
  if ((rec->user && !(conn->user = strdup(rec->user))) ||
      (rec->password && !(conn->password = strdup(rec->password))) || !conn->driver_class) {
    FreeConnection(conn);
    return STATUS_NO_MEMORY;
  }
  StripBraces(conn->driver_class);
  conn->presto = strcmp(conn->driver_class, PRESTO_DRIVER) == 0;
  for (char *p = conn->driver_class; *p; p++)
    if (*p == '.' && p != conn->driver_class) *p = '/';

  JWrapCtx &ctx = scope.ctx;
  jobject c = nullptr, md = nullptr;
  int rc = _getConnection(conn, &c, conn->driver_class, conn->url, conn->user, conn->password,
                          &conn->xa_ds_class);
  if (rc == 0) rc = Connection_getMetaData(&ctx, c, &md);
  if (rc == 0 && conn->read_only_asked) rc = Connection_setReadOnly(&ctx, c, 1);
  if (rc == 0 && conn->autocommit_off) rc = Connection_setAutoCommit(&ctx, c, 0);
  if (rc != 0) {
    /* Failure A: the Java texts go to this client's share of the environment. */
    jenv_post_for_caller(jenv_rec, &conn->messages);
    release_failed(conn, c, md, nullptr);
    return rc;
  }
  if (conn->presto) {
    jobject s = nullptr;
    rc = Connection_createStatement(&ctx, c, &s);
    if (rc == 0) {
      rc = Statement_executeInConn(&ctx, s, "select 1");
      int rc2 = Statement_closeInConn(&ctx, s);
      if (rc == 0) rc = rc2;
    }
    if (rc != 0) {
      /* Failure B. */
      clearErrors(&conn->messages);
      MsgList posted{0, nullptr};
      setErrorMsg(&posted, "Could not establish connection to server", STATUS_CONNECT_FAILED);
      jenv_post_for_caller(jenv_rec, &posted);
      release_failed(conn, c, md, nullptr);
      return rc;
    }
  }
  if (conn->init_sql) (void)runInitSql(conn, c, conn->init_sql);

  conn->connection = env->NewGlobalRef(c);
  conn->metadata = env->NewGlobalRef(md);
  if (!conn->connection || !conn->metadata) {
    if (conn->connection) env->DeleteGlobalRef(conn->connection);
    if (conn->metadata) env->DeleteGlobalRef(conn->metadata);
    conn->connection = conn->metadata = nullptr;
    clear_exception(env);
    release_failed(conn, c, md, nullptr);
    return STATUS_NO_MEMORY;
  }
  env->DeleteLocalRef(c);
  env->DeleteLocalRef(md);
  conn->can_get_param_metadata = conn->can_set_char_stream = conn->can_set_binary_stream = 1;

  {
    char product[4096] = "";
    if (DatabaseMetaData_getString(&ctx, conn->metadata, "getDatabaseProductName", product,
                                   sizeof product) == 0) {
      for (char *p = product; *p; p++) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
      if (strstr(product, "teradata")) conn->teradata = 1;
    }
  }

  uint32_t h = 0;
  rc = hdl_alloc(&ConnHandles, &h, conn, conn->owner);
  if (rc != 0) {
    /* No handle, no connection: the client never gets one it cannot name. */
    abandon_connection(conn, conn->connection);
    env->DeleteGlobalRef(conn->metadata);
    env->DeleteGlobalRef(conn->connection);
    FreeConnection(conn);
    return rc;
  }
  conn->handle = h;
  fill_type_cache(conn, conn->metadata);
  {
    JDriverLock lock;
    conn->next_live = live_connections;
    live_connections = conn;
    conn->env->conns++;
  }
  *out = h;
  return 0;
}

/* ---- disconnect, commit, rollback ------------------------------------------- */

/* Rolls back an open transaction, frees the statements, closes the Java
 * objects and releases the record. The calling thread's JNIEnv is in
 * conn->jenv. */
static void close_connection(JConn *conn) {
  JNIEnv *env = conn->jenv;
  {
    JLocalFrame frame(env, JFRAME_SMALL);
    /* Open XA branches first: on some resource managers neither the
     * rollback below nor the close can end a branch the connection is
     * still associated with. */
    jxa_release_branches(conn);
    JWrapCtx ctx;
    jconn_ctx(conn, &ctx);
    ctx.msgs = nullptr;
    int autocommit = 1;
    if (conn->connection && Connection_getAutoCommit(&ctx, conn->connection, &autocommit) == 0 &&
        !autocommit)
      (void)Connection_rollback(&ctx, conn->connection);

    JDriverLock lock;
    for (JConn **p = &live_connections; *p; p = &(*p)->next_live) {
      if (*p == conn) {
        *p = conn->next_live;
        break;
      }
    }
    while (JStmt *stmt = conn->stmts) {
      conn->stmts = stmt->next_in_conn;
      stmt->conn = nullptr; /* already unlinked */
      stmt->jenv = env;
      if (scs_release_hooks.statement) scs_release_hooks.statement(&stmt->scroll);
      StmtReset(stmt);
      rs_destroy(&stmt->params);
      free(stmt->param_descs);
      clearErrors(&stmt->messages);
      hdl_release(&StmtHandles, stmt->handle);
      free(stmt);
    }
    dropConnectionRefs(conn);
  }
  if (scs_release_hooks.connection) scs_release_hooks.connection(conn);
  hdl_release(&ConnHandles, conn->handle);
  JEnv *env_rec = conn->env;
  FreeConnection(conn);
  jenv_conn_closed(env_rec);
}

int jdbc_Disconnect(DrvHandle handle) {
  {
    JSlotScope scope;
    if (int rc = scope.enter_conn(handle)) return rc;
    close_connection(scope.conn);
    scope.conn_freed();
  }
  JDetachThread(nullptr);
  return 0;
}

void jconn_drop_owner(HdlOwner owner) {
  std::vector<JConn *> mine;
  {
    JDriverLock lock;
    for (JConn *c = live_connections; c; c = c->next_live)
      if (c->owner == owner) mine.push_back(c);
  }
  if (mine.empty()) return;
  JSlotScope scope;
  if (scope.attach()) return;
  /* The layers end what they keep through the client's other connections
   * (a cursor's version rows, kept through a private connection) while
   * every one of them is still open. */
  if (scs_release_hooks.leaving) {
    for (JConn *c : mine) {
      scope.serve(c);
      scs_release_hooks.leaving(c);
    }
  }
  for (JConn *c : mine) {
    scope.serve(c);
    close_connection(c);
    scope.conn_freed();
  }
}

void jconn_drop_idle_owners(int (*busy)(HdlOwner owner)) {
  std::vector<HdlOwner> owners;
  {
    JDriverLock lock;
    for (JConn *c = live_connections; c; c = c->next_live) {
      if (busy && busy(c->owner)) continue;
      bool listed = false;
      for (HdlOwner o : owners) listed = listed || o == c->owner;
      if (!listed) owners.push_back(c->owner);
    }
  }
  for (HdlOwner owner : owners) {
    DrvCallOwnerScope scope(owner);
    jconn_drop_owner(owner);
  }
}

static int transaction_end(DrvHandle handle, bool commit) {
  JSlotScope scope;
  if (int rc = scope.enter_conn(handle)) return rc;
  return commit ? Connection_commit(&scope.ctx, scope.conn->connection)
                : Connection_rollback(&scope.ctx, scope.conn->connection);
}

/* The driver's own form of a statement text: the client's text goes to the
 * driver untranslated, and the answer is copied out (19 when cut). */
int jdbc_NativeSql(DrvHandle handle, const char *sql, char *buf, uint32_t buflen, uint32_t *len) {
  if (len) *len = 0;
  JSlotScope scope;
  if (int rc = scope.enter_conn(handle)) return rc;
  char *answer = nullptr;
  if (int st = Connection_nativeSQL(&scope.ctx, scope.conn->connection, sql, &answer)) return st;
  uint16_t n = 0;
  int st = nativeSqlCopyOut(answer, buf, buflen > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(buflen), &n);
  free(answer);
  if (len) *len = n;
  return st;
}

int jdbc_Commit(DrvHandle handle) { return transaction_end(handle, true); }
int jdbc_Rollback(DrvHandle handle) { return transaction_end(handle, false); }

/* ---- savepoints of the layers above (j-layer.h) ---------------------------- */

namespace {

/* A savepoint handed to a layer: one that the SQL statements below set,
 * roll back to and release by the name QMRSAVEPOINT (one at a time on a
 * connection: each is released before the next), or, where the database
 * takes none of them, the driver's Savepoint. The statements come first:
 * inside an XA branch HSQLDB's and Derby's drivers refuse a Savepoint and
 * PostgreSQL's takes one and then refuses the rollback to it, which shows
 * only when a rollback is needed, while the statements serve on all
 * three. Nothing is rolled back to when set: a rollback to a savepoint
 * closes every open result of the connection on Derby. */
struct LayerSavepoint {
  jobject driver; /* global reference; null: set by a statement */
};

/* The forms of the statement that sets it, in the order they are tried:
 * the standard one, then the one with ON ROLLBACK RETAIN CURSORS, the only
 * one Derby takes (which still closes every open result at a rollback to
 * it). */
constexpr const char *const kSetStatements[] = {"SAVEPOINT QMRSAVEPOINT",
                                                "SAVEPOINT QMRSAVEPOINT ON ROLLBACK RETAIN CURSORS"};
constexpr const char kRollbackStatement[] = "ROLLBACK TO SAVEPOINT QMRSAVEPOINT";
constexpr const char kReleaseStatement[] = "RELEASE SAVEPOINT QMRSAVEPOINT";

/* Runs sql on a statement of its own; a failure is posted where ctx posts. */
int run_statement(JWrapCtx *ctx, jobject connection, const char *sql) {
  jobject stmt = nullptr;
  int st = Connection_createStatement(ctx, connection, &stmt);
  if (st == 0 && !stmt) st = STATUS_GENERAL_ERROR;
  if (st == 0) {
    st = Statement_executeInConn(ctx, stmt, sql);
    JWrapCtx quiet = *ctx;
    quiet.msgs = nullptr;
    (void)Statement_closeInConn(&quiet, stmt);
  }
  jw_drop(ctx->env, stmt);
  return st;
}

/* A new driver Savepoint as a global reference in *out. */
int driver_set(JSlotScope &scope, JWrapCtx *ctx, jobject *out) {
  *out = nullptr;
  jobject sp = nullptr;
  if (int st = Connection_setSavepoint(ctx, scope.conn->connection, &sp)) return st;
  jobject global = sp ? scope.env->NewGlobalRef(sp) : nullptr;
  jw_drop(scope.env, sp);
  if (!global) return STATUS_NO_MEMORY;
  *out = global;
  return 0;
}

/* Rolls back to the driver Savepoint *sp and puts a new one in its place
 * (null when that fails). Some databases end a savepoint at a rollback to
 * it (HSQLDB), others keep it: the old one is released where it is still
 * there. A refused rollback leaves *sp as it was. */
int driver_rollback(JSlotScope &scope, JWrapCtx *ctx, jobject *sp) {
  if (int st = Connection_rollbackTo(ctx, scope.conn->connection, *sp)) return st;
  JWrapCtx quiet = *ctx;
  quiet.msgs = nullptr;
  (void)Connection_releaseSavepoint(&quiet, scope.conn->connection, *sp);
  scope.env->DeleteGlobalRef(*sp);
  return driver_set(scope, ctx, sp);
}

/* The statements' savepoint: set by the form the connection found, or by
 * each form in turn until one is taken (a form refused is a statement that
 * the database does not know, which changes nothing). Nothing is posted:
 * the driver's savepoint may still serve. */
int statement_savepoint(JSlotScope &scope) {
  JConn *conn = scope.conn;
  JWrapCtx quiet = scope.ctx;
  quiet.msgs = nullptr;
  if (conn->savepoint_statement > 0)
    return run_statement(&quiet, conn->connection, kSetStatements[conn->savepoint_statement - 1]);
  int st = STATUS_GENERAL_ERROR;
  const int forms = static_cast<int>(sizeof kSetStatements / sizeof kSetStatements[0]);
  for (int i = 0; i < forms; i++) {
    st = run_statement(&quiet, conn->connection, kSetStatements[i]);
    if (st == 0) {
      conn->savepoint_statement = i + 1;
      return 0;
    }
  }
  return st;
}

}  // namespace

int jdbc_savepoint_set(DrvHandle handle, void **out) {
  *out = nullptr;
  JSlotScope scope;
  if (int rc = scope.enter_conn(handle)) return rc;
  LayerSavepoint *sp = static_cast<LayerSavepoint *>(calloc(1, sizeof(LayerSavepoint)));
  if (!sp) return STATUS_NO_MEMORY;
  /* A database refuses a second statement savepoint while the client
   * holds one of its own (Derby), and takes the driver's then. */
  if (statement_savepoint(scope) != 0) {
    if (int st = driver_set(scope, &scope.ctx, &sp->driver)) {
      free(sp);
      return st;
    }
  }
  *out = sp;
  return 0;
}

int jdbc_savepoint_rollback(DrvHandle handle, void **savepoint) {
  JSlotScope scope;
  if (int rc = scope.enter_conn(handle)) return rc;
  LayerSavepoint *sp = static_cast<LayerSavepoint *>(*savepoint);
  if (!sp) return STATUS_GENERAL_ERROR;
  /* The standard's rollback to a savepoint keeps it (PostgreSQL, HSQLDB
   * and Derby do). */
  if (!sp->driver)
    return run_statement(&scope.ctx, scope.conn->connection, kRollbackStatement);
  const jobject old = sp->driver;
  const int st = driver_rollback(scope, &scope.ctx, &sp->driver);
  if (st == 0 || sp->driver == old) return st;
  free(sp);
  *savepoint = nullptr;
  return st;
}

int jdbc_savepoint_release(DrvHandle handle, void *savepoint) {
  if (!savepoint) return 0;
  JSlotScope scope;
  if (int rc = scope.enter_conn(handle)) return rc;
  LayerSavepoint *sp = static_cast<LayerSavepoint *>(savepoint);
  int st = 0;
  if (sp->driver) {
    st = Connection_releaseSavepoint(&scope.ctx, scope.conn->connection, sp->driver);
    scope.env->DeleteGlobalRef(sp->driver);
  } else {
    st = run_statement(&scope.ctx, scope.conn->connection, kReleaseStatement);
  }
  free(sp);
  return st;
}
