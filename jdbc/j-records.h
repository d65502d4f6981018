#ifndef QMR_JDBC_J_RECORDS_H
#define QMR_JDBC_J_RECORDS_H
/* The JDBC bridge's records: the one environment (JEnv), connections
 * (JConn), statements (JStmt) with the cursor layer's per-statement state
 * embedded, the three handle tables that map client handles to them, and
 * the process-wide settings every new connection copies. A record is
 * reachable by clients only while registered in its handle table; a
 * statement always belongs to exactly one connection. Fields are only ever
 * added to these records, never renamed or reordered. */
#include <jni.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "agent/handles.h"
#include "cursor/scroll_state.h"
#include "jdbc/j-errors.h"
#include "jdbc/j-sql.h"

struct ColumnDescriptor;
struct HashTable;
struct ParamDesc;
struct RowSet;
struct JConn;
struct JStmt;
struct MtConnThread;

/* ---- Process-wide state ----------------------------------------------- */

/* Tags of the three tables as handed to hdl_init. */
enum : uint32_t {
  JDBC_ENV_TAG = 0x0DBCAAAA,
  JDBC_CONN_TAG = 0x0DBCBBBB,
  JDBC_STMT_TAG = 0x0DBCCCCC,
};

extern HandleTable EnvHandles;
extern HandleTable ConnHandles;
extern HandleTable StmtHandles;

/* The broker handshake word: 0 until the client asks the environment item
 * JDBC_HANDSHAKE_ITEM, then that value for the life of the process.
 * Statement allocation is refused (152) while it is 0. */
enum : uint32_t { JDBC_HANDSHAKE_ITEM = 0x11010000 };

/* Connection item: the text of Connection.getSchema, the connection's
 * current schema ("" when the driver has none). The cursor layer asks it
 * when a table name is listed in several schemas. */
enum : uint32_t { JDBC_CURRENT_SCHEMA_ITEM = 0x21010019 };
extern std::atomic<uint32_t> jdbc_broker_handshake;


/* Defaults read from the environment when the environment is created and
 * copied into every new connection. Written only while no connection is
 * being made (the first environment creation), read afterwards. */
struct JConnDefaults {
  char *dbms_name;          /* SQL_DBMS_NAME, or null when unset */
  int cursor_sensitivity;   /* CURSOR_SENSITIVITY: 0 low, 1 high, 2 disabled */
  int statistics_off;       /* JET_SQLSTATISTICSOFF */
  int drop_catalog;         /* JET_DROPCATALOGFROMDBMETACALLS */
  int drop_schema;          /* JET_DROPSCHEMAFROMDBMETACALLS */
  int no_quoted_identifier; /* JET_NOSUPPORTOFQUOTEDIDENTIFIER */
  int patch_null_size;      /* PATCHNULLSIZEOFSQLCHAR, >= 0 */
  int no_search_escape;     /* NOSUPPORTOFSEARCHSTRINGESCAPE */
  int negative_precision_fix; /* NEGATIVEPRECISIONFIX */
};
extern JConnDefaults jdbc_conn_defaults;

/* ---- Environment -------------------------------------------------------- */

/* Per-client share of the environment: how many references the client
 * holds and the messages of its own failed connects. */
struct JEnvOwner {
  JEnvOwner *next;
  HdlOwner owner;
  int refs;
  MsgList messages;
};

/* The cursor layer's part of an environment, kept in the record and read
 * and written by that layer only. */
struct ConnParamEntry;
struct RowVerConn;
struct DRV_Engine;
struct ScsEnvAttachment {
  ConnParamEntry *saved_connects; /* connect records kept for private connections */
  const DRV_Engine *installed;    /* the stack the layer was installed in */
  int params_need_descs;          /* whether the driver below describes parameters */
  RowVerConn *rowver_registry;    /* private connections of row versions */
};

struct JEnv {
  ScsEnvAttachment scs;

  pthread_mutex_t mutex; /* guards messages and owners */
  MsgList messages;      /* messages not tied to one client */
  JNIEnv *creator_env;   /* JNIEnv of the thread that created or joined the VM */
  jclass xaxid_class;    /* global reference to the XAXid class */

  JEnvOwner *owners; /* the clients holding references, under mutex */

  /* Under the global driver mutex: the registered connections made on this
   * environment, and whether its last reference is gone. A released
   * environment stays allocated until its last connection is closed, since
   * each connection (and the cursor layer through it) still reads it. */
  int conns;
  int released;
};

/* ---- Connection --------------------------------------------------------- */

struct TypeCacheEntry {
  char type_name[64];      /* at most 60 characters kept */
  char literal_prefix[8];  /* at most 6 kept */
  char literal_suffix[8];  /* at most 6 kept */
};

/* The cursor layer's part of a connection, kept in the record and read
 * and written by that layer only. */
struct ScsConnAttachment {
  uint32_t env_handle; /* the environment handle the connection was made on */
  HashTable *key_cache;  /* key columns by table */
  HashTable *form_cache; /* compare forms of a table's columns, by the table and the columns' descriptions */
  /* The character type the database takes in CAST(x AS <type>), for the
   * values compared as their text; "" until the layer asked. */
  char text_type[24];
  /* Whether the database's text of an array, and of a row, tells every two
   * values apart, as its answers to the layer's probes showed
   * (scs_compare.cpp); 0 until the layer asked. */
  uint8_t array_text, row_text;
};

struct JConn {
  MsgList messages;

  ScsConnAttachment scs;

  MtConnThread *thread_binding; /* the multi-threaded layer's; none at connect */
  JEnv *env;
  uint32_t handle; /* own ConnHandles handle */

  jobject connection;    /* global reference: java.sql.Connection */
  jobject metadata;      /* global reference: java.sql.DatabaseMetaData */
  jobject xa_connection; /* global reference: javax.sql.XAConnection, or null */
  jobject xa_resource;   /* global reference: javax.transaction.xa.XAResource, or null */
  jclass xaxid_class;    /* the environment's, not owned */

  char *xa_ds_class;  /* owned: XA data-source class after ';', or null */
  char *driver_class; /* owned: '/'-separated class name */
  char *url;          /* owned: URL or property list, or null */
  char *user;         /* owned, null when the client sent none */
  char *password;     /* owned, null when the client sent none; zeroed when freed */

  int read_only_asked; /* the value asked at connect */
  int read_only;       /* the current value */

  /* The transaction settings the client made (connect options included),
   * kept for the Java connections that XA open and XA close put in place. */
  int autocommit_on; /* 1 unless the client turned autocommit off */
  int isolation;     /* the client's transaction isolation; 0: the driver's default */
  char *catalog;     /* owned: the client's current catalog, or null */

  JNIEnv *jenv; /* JNIEnv of the thread serving the current call; null between calls (JSlotScope) */

  HashTable *scalar_functions; /* upper-case name -> 1-based row */
  HashTable *type_cache;       /* 2-byte JDBC type -> TypeCacheEntry, or null */

  /* Capability flags: 1 after connect, 0 once the driver showed it cannot
   * make the guarded call (prepared metadata: refused as not supported, or
   * none for a SELECT that then ran; a stream setter: refused where the
   * plain setter took the value). One statement's own failure leaves them. */
  int can_get_param_metadata;
  int can_set_char_stream;
  int can_set_binary_stream;
  /* 1 once the driver refused a java.time parameter value that the
   * java.sql setter then took: those setters are used from then on. */
  int java_time_refused;

  int keyset_client;
  int odbc_version; /* 2 at connect */

  /* Copied from the process at connect. */
  int cursor_sensitivity;
  int jet_fix;
  int autocommit_off;
  int max_rows;
  int no_rowset_limit;
  char *init_sql; /* owned, or null */
  int statistics_off;
  int drop_catalog;
  int drop_schema;
  int no_quoted_identifier;
  int patch_null_size;
  int no_search_escape;
  char *dbms_name; /* owned, or null */
  int negative_precision_fix;

  int teradata;
  int presto;
  int utf8; /* JMODE_UTF8 or JMODE_PLATFORM */
  int ident_fold; /* how the database folds unquoted names (j-fold.cpp); 0 until first asked */
  /* The SQL statement by which the database sets the layers' savepoint
   * where the driver takes none (j-conn.cpp): 0 until one is taken, then 1
   * (SAVEPOINT name) or 2 (SAVEPOINT name ON ROLLBACK RETAIN CURSORS). */
  int savepoint_statement;

  int force_static; /* copied into each new statement's scroll state */

  /* XA recover cache (multi-threaded build). */
  void *xa_recover_buf;
  int xa_recover_count;
  int xa_recover_next;

  /* The XA branches started on this connection and not yet finished are
   * kept in the process's table of branches (j-xatable.h), keyed by this
   * record's address, not here. */

  HdlOwner owner; /* the client that made the connection */

  /* Under the global driver mutex: the process's list of live connections
   * and this connection's statements. */
  JConn *next_live;
  JStmt *stmts;

  /* Between a successful XA open and XA close; the multi-threaded layer
   * reads it to decide where statement work runs. */
  int xa_open;
};

/* ---- Statement ---------------------------------------------------------- */

/* The cursor layer's per-statement state, ScrollState, is declared in
 * cursor/scroll_state.h: the bridge writes only its option fields (option
 * handling) and force_static (statement allocation). */

/* Driver statement flags. */
enum : uint16_t {
  JSTMT_PREPARED = 0x1,
  JSTMT_EXECUTED = 0x2,     /* results or a count are available */
  JSTMT_NO_MORE = 0x4,      /* no more results */
  JSTMT_HAS_RESULT = 0x8,   /* a result set came from the execution */
  JSTMT_PARAMS_DIRTY = 0x10, /* parameter data or descriptions changed since binding */
  JSTMT_PROC_CALL = 0x40,
  JSTMT_DESCRIBED = 0x80,
  JSTMT_DESCRIBE_RAN = 0x100, /* the describe executed the statement */
  JSTMT_OUT_PENDING = 0x200,  /* output parameters are pending */
  /* The prepared metadata gave none for this SELECT: if it runs and gives
   * a result, the driver cannot describe before execution. */
  JSTMT_NO_PREPARED_MD = 0x400,
  /* Prepared, to be described from the driver's prepared metadata when a
   * description is first asked before an execution. */
  JSTMT_DESCRIBE_PENDING = 0x800,
};

/* The cursor layer's marks on a statement (JStmt::layer_rows), which take
 * its results out of the client's maximum rows: the layer's own statements
 * read whole what they ask for, and so does a client's statement while it
 * holds one of the layer's SELECTs (rows by key). */
enum : uint8_t {
  JSTMT_ROWS_OWN = 0x1,       /* one of the layer's own statements, for good */
  JSTMT_ROWS_NEXT_TEXT = 0x2, /* the text the next prepare gives is the layer's */
  JSTMT_ROWS_TEXT = 0x4,      /* the bridge's: the statement holds that text */
};

/* Catalog result kinds the fetch reads. */
enum : uint32_t {
  JCAT_NONE = 0,
  JCAT_TYPE_INFO = 1,
  JCAT_TABLES = 3,
  JCAT_STATISTICS = 4,
  JCAT_COLUMNS = 6,
  JCAT_BUILTIN_TYPE_INFO = 12,
};

/* Called by the fetch after each row set of a catalog result. */
typedef int (*RowFixupHook)(JStmt *stmt, RowSet *rows, int nrows);

/* How the fetch reads the rows of a catalog result (the hook sets of
 * j-catfix.cpp); each member may be null. */
struct CatRowHooks {
  /* The rows come from the bridge, not the driver: up to rows rows into out. */
  int (*fill)(JStmt *stmt, uint16_t rows, RowSet *out);
  /* Before each row is asked of the driver: false ends the result. */
  bool (*more)(JStmt *stmt);
  /* After the driver moved to a row (rs): *skip passes it over unread. 0 or
   * a status (the exception posted). */
  int (*skip)(JStmt *stmt, jobject rs, bool *skip);
  /* After each row set is read. */
  RowFixupHook fixup;
};

struct JStmt {
  JConn *conn;
  MsgList messages;
  uint16_t flags; /* JSTMT_* */
  ParsedStatement parsed;
  ScrollState scroll;
  int utf8; /* the connection's at allocation (0 for the type-cache statement) */
  jobject *conn_ref; /* &conn->connection */
  jobject statement;  /* global reference: Statement / PreparedStatement / CallableStatement */
  jobject result_md;  /* global reference: ResultSetMetaData, or null */
  jobject result_set; /* global reference: the current ResultSet, or null */
  struct JRowBatch *row_batch; /* the fetch's state of result_set (its row-set reader), or null */
  JNIEnv *jenv;       /* JNIEnv of the thread serving the current call; null between calls */
  RowSet *params;     /* owned parameter rows */
  uint16_t ncols;
  ColumnDescriptor *cols; /* owned */
  uint16_t nparams;
  ColumnDescriptor *param_cols; /* owned */
  uint16_t executed_rows;
  int32_t row_count;
  uint32_t rows_fetched;
  uint32_t max_rows; /* the client's maximum rows, 0: no limit (jstmt_row_limit) */
  uint8_t layer_rows; /* JSTMT_ROWS_* */
  int32_t query_timeout; /* seconds, 0: none; given to each new Java Statement */
  int32_t max_length;    /* longest column value the client asked for, 0: no limit */
  int32_t noscan;
  ParamDesc *param_descs; /* owned copy */
  uint16_t nparam_descs;
  int32_t fetch_redirect_col; /* -1: none */
  uint32_t catalog_kind;      /* JCAT_* */
  const CatRowHooks *cat_hooks; /* catalog results: how their rows are read */
  /* Size of the name columns (128 characters) in this statement's catalog
   * results; 0 keeps 128. Only the cursor layer's own statements widen
   * them, to the longest name its analysis holds: a name cut to 128 would
   * name no table or column. Never set on a client's statement. */
  uint16_t catalog_name_size;
  int16_t type_filter;
  int32_t fetch_col_count; /* -1: all */
  /* Rows of the last fetch's row set that hold a text cut to its slot (the
   * fetch answered 19 for them): cut_rows[r] is 1 for such a row r < cut_rows_len.
   * Owned; null when no text was cut. Set by each fetch, freed with the
   * result (the cursor layer reads it to tell which of its cached rows
   * were cut). */
  uint8_t *cut_rows;
  int32_t cut_rows_len;
  /* The last result column (0-based) holding a text that the last fetch
   * cut to its slot, a column of layer_cols included; -1 when none. Set
   * and reset as cut_rows: the cursor layer reads it to refuse key values
   * that ride along in its own SELECT cut. */
  int32_t cut_col_last;
  /* Trailing result columns that the cursor layer added to its own SELECT
   * on this statement (compare values, key values): they are read with
   * the rows, but not described to the client, and a text of theirs cut to
   * its slot neither marks its row nor makes the fetch answer 19. Set by
   * the layer after it prepares such a SELECT; every prepare resets it. */
  uint16_t layer_cols;
  /* The driver's own DATA_TYPE (a java.sql.Types value) of each row that a
   * columns or type-information catalog result of this statement delivered
   * so far, in order: the result's DATA_TYPE is the client's type, into
   * which several of the driver's types map (OTHER into VARCHAR; ARRAY,
   * DISTINCT, STRUCT, JAVA_OBJECT and the types with a time zone into
   * none). Owned; freed with the result. The cursor layer reads it to tell
   * those types apart. */
  int32_t *catalog_driver_types;
  int32_t catalog_driver_ntypes;
  char *catalog_buf;       /* owned */
  int32_t params_described;
  int32_t builtin_type_pos;
  char *stmt_text; /* owned */

  uint32_t handle; /* own StmtHandles handle */
  JStmt *next_in_conn; /* under the global driver mutex */
};

/* The rows the client's maximum rows lets the statement's current text
 * deliver (its Java Statement's max rows and the fetch's count); 0: no
 * limit. */
inline uint32_t jstmt_row_limit(const JStmt *stmt) {
  return stmt->layer_rows & (JSTMT_ROWS_OWN | JSTMT_ROWS_TEXT) ? 0 : stmt->max_rows;
}

/* ---- Lookups ---------------------------------------------------------------
 * Resolve a client handle for the calling client (drv_call_owner); null
 * when unknown or another client's. */
JEnv *jdbc_env_lookup(uint32_t handle);
JConn *jdbc_conn_lookup(uint32_t handle);
JStmt *jdbc_stmt_lookup(uint32_t handle);

#endif
