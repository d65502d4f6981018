#ifndef QMR_JDBC_J_LAYER_H
#define QMR_JDBC_J_LAYER_H
/* What the layers above the bridge (the cursor layer, the multi-threaded
 * layer) may use of it: the only header of the bridge they include, beside
 * the shared cursor/scroll_state.h.
 * - The records (j-records.h): their layout is shared by design, since the
 *   cursor layer's ScrollState is embedded in the statement record and each
 *   layer keeps its attachment in the environment and connection records
 *   (JEnv::scs, JConn::scs, JConn::thread_binding). A layer reads the
 *   bridge's own fields and writes only its attachments, and, on the
 *   statements it works on, the width of their catalog names
 *   (JStmt::catalog_name_size), the marks that take them out of the
 *   client's maximum rows (JStmt::layer_rows, JSTMT_ROWS_*), the number
 *   of result columns it added to its own SELECT (JStmt::layer_cols) and,
 *   in a reply of that SELECT it widened, the place of the last column cut
 *   (JStmt::cut_col_last).
 * - Handle look-ups for the calling client: jdbc_env_lookup,
 *   jdbc_conn_lookup, jdbc_stmt_lookup (j-records.h).
 * - Error posting on a record's message list: setError, setErrorMsg,
 *   listAppend, clearErrors (j-errors.h).
 * - The XA-open mark of a connection (JConn::xa_open), which the bridge
 *   sets at XA open and clears at XA close.
 * - The calls below. */
#include "jdbc/j-records.h"

struct MtConnThread;

/* The bridge's check of a statement before a positioned operation: 0 (the
 * bridge keeps no state that refuses one). */
int stmtCheckNoop(JStmt *stmt);

/* The cut of a narrow text to a maximum length (rs_apply_max_length's text
 * cut; stmt: the JStmt whose text it is): the bytes of the longest prefix
 * of whole characters of the n bytes of text that takes at most cap
 * bytes, in the statement's mode (UTF-8, or the VM's default charset), as
 * the bridge's fetch cuts a text to its slot. n when n <= cap. */
size_t jdbc_text_prefix(const char *text, size_t n, size_t cap, void *stmt);

/* Whether a fetch that answered status failed on a value of one row (a
 * data exception, SQLSTATE class 22): the bridge's fetch then delivered the
 * rows before it and goes on after it at the next call. */
bool jdbc_value_error(int status);

/* An unquoted identifier as the statement's database folds it (stmt: the
 * JStmt whose text holds it): name, in the statement's mode (UTF-8, or
 * the VM's default charset), into out (cap bytes with the terminator).
 * The rule is the database's own: Java's String.toUpperCase or
 * toLowerCase in the English locale for H2, HSQLDB and Derby, A to Z
 * lowered for PostgreSQL in a multibyte server encoding, the name as
 * written where the database keeps unquoted names so. 0; 43 when the
 * bridge does not know how this database folds the name (another
 * product, or a name whose folded form the mode cannot write); 19 when
 * the folded name does not fit; 15 or 21 on failure. */
int jdbc_fold_identifier(void *stmt, const char *name, char *out, size_t cap);

/* Savepoints in the open transaction of connection conn (autocommit off),
 * through which a layer undoes a statement of its own that failed without
 * ending the client's transaction (a database that aborts a transaction at
 * any failure): jdbc_savepoint_set hands out an opaque savepoint (one set
 * by the SQL statement SAVEPOINT, which serves in a global transaction
 * too, else the driver's Savepoint; held for the layer), setting it and
 * nothing more; jdbc_savepoint_rollback undoes what was done since it and
 * leaves a savepoint in its place (null when that fails), so that it
 * serves again whether or not the database keeps a savepoint rolled back
 * to; jdbc_savepoint_release releases it in the database and lets go of
 * it whatever the database answers. A rollback to a savepoint may close
 * every result open on the connection (Derby): a layer rolls back only
 * where its failure left the transaction unable to go on. 0, or the
 * driver's failure posted on the connection's messages (of
 * jdbc_savepoint_set, the refusal of the driver's Savepoint, not of the
 * statement before it); 21 for a connection not the caller's (the
 * savepoint then stays held). */
int jdbc_savepoint_set(uint32_t conn, void **out);
int jdbc_savepoint_rollback(uint32_t conn, void **savepoint);
int jdbc_savepoint_release(uint32_t conn, void *savepoint);

/* The driver's own description of result column col (1-based) of
 * statement stmt's current result, once executed: its java.sql.Types type,
 * and whether the driver gives its values as a structure (a
 * java.sql.Struct, or a java.sql.ResultSet, as H2 gives a row, which it
 * types OTHER). 0; 15 when the statement has no such column or the driver
 * fails (nothing posted); 21 for a statement not the caller's. */
int jdbc_result_column(uint32_t stmt, uint16_t col, int32_t *driver_type, bool *structure);

/* Detaches the calling thread when the VM knows it and it is not the
 * creator (j-vm.h); the argument is ignored. */
void JDetachThread(void *unused);

/* Set by the multi-threaded layer when it installs: frees a connection's
 * thread binding (stopping its worker) when the connection record is freed,
 * whichever way the connection ends. Null: no binding is ever made. */
extern void (*jconn_binding_release)(MtConnThread *binding);

#endif
