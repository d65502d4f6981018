#ifndef QMR_CURSOR_SCS_H
#define QMR_CURSOR_SCS_H
/* The cursor layer: a driver layer between the procedures and the JDBC
 * bridge that offers keyset-driven, mixed, dynamic and static cursors over
 * the bridge's forward-only results. It replaces 39 slots of the table
 * below it and calls the driver only through the record it retained at
 * install (scs_driver), also for its own two auxiliary statements per
 * scrollable statement. Forward-only statements pass through unchanged.
 * Per-statement state is the ScrollState embedded in the bridge's JStmt;
 * one statement is served by one thread at a time, so it is used without
 * locks. */
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cursor/scroll_state.h"
#include "support/status.h"

struct JConn;
struct JEnv;
struct JStmt;
struct ColumnBuffer;
struct ColumnRef;
struct TableName;

/* Installs the layer over the stack `inner` (the engine's layer step). The
 * first call copies the inner table, keeps `inner` as the retained driver
 * record and replaces the 39 slots; every call points engine at the
 * layer's table. Always 0. */
int SCS_Init(DRV_Engine *engine, const DRV_Engine *inner);

/* The retained driver record (valid after SCS_Init) and the layer's table. */
extern DRV_Engine scs_driver;
const DRV_Entries *scs_layer_table(void);

/* ---- Slot entries ---- */
int SCS_GetInfo(DrvHandle h, uint32_t code, void *buf, uint32_t buflen, uint32_t *len);
int SCS_Connect(DrvHandle env, ConnectRecord *record, DrvHandle *conn);
int SCS_Disconnect(DrvHandle conn);
int SCS_AllocStmt(DrvHandle conn, DrvHandle *stmt);
int SCS_FreeStmt(DrvHandle stmt);
/* The driver's; a query timeout set on a statement goes on to the
 * statements the layer runs for it (scs_p_GiveQueryTimeout). */
int SCS_SetOption(DrvHandle stmt, uint32_t code, void *value);
int SCS_SetParams(DrvHandle stmt, RowSet *params);
int SCS_SetParamDescs(DrvHandle stmt, uint16_t count, const ParamDesc *descs);
int SCS_SetNamedParamDescs(DrvHandle stmt, uint16_t count, const NamedParamDesc *descs);
int SCS_CloseCursor(DrvHandle stmt);
int SCS_Prepare(DrvHandle stmt, const char *sql);
int SCS_Execute(DrvHandle stmt);
int SCS_MoreResults(DrvHandle stmt);
int SCS_PrepareExecute(DrvHandle stmt, const char *sql, RowSet *params, uint16_t ndescs,
                       const ParamDesc *descs);
int SCS_PrepareExecuteNamed(DrvHandle stmt, const char *sql, RowSet *params, uint16_t ndescs,
                            const NamedParamDesc *descs);
int SCS_AllocPrepare(DrvHandle conn, const char *sql, int32_t cursor_type, int32_t concurrency,
                     DrvHandle *stmt);
int SCS_PrepExecDescribe(DrvHandle stmt, const char *sql, RowSet *params, uint16_t ndescs,
                         const ParamDesc *descs, int32_t *rowset_size, uint16_t *ncols,
                         ColumnDescriptor **cols, uint16_t *nparams, ColumnDescriptor **params_out,
                         int32_t *row_count);
int SCS_PrepExecDescribeEx(DrvHandle stmt, const char *sql, RowSet *params, uint16_t ndescs,
                           const ParamDesc *descs, int32_t *rowset_size, uint16_t *ncols,
                           ColumnDescriptor **cols, uint16_t *nparams,
                           ColumnDescriptor **params_out, uint16_t *nattrs, ColumnAttr **attrs,
                           int32_t *row_count);
int SCS_GetColTypes(DrvHandle stmt, uint16_t *count, ColumnDescriptor **descs, RowSet *rows);
int SCS_Fetch(DrvHandle stmt, uint16_t rows, RowSet *out);
int SCS_ExtendedFetch(DrvHandle stmt, StatusRowSet **out, int32_t row, uint32_t *fetched,
                      int32_t *result_size, int32_t orientation);
int SCS_ScrollFetch(DrvHandle stmt, StatusRowSet **out, int32_t row, uint32_t *fetched,
                    int32_t *result_size);

/* ---- Used across the layer's units ---- */

/* Guards every environment's list of saved connect records and its
 * row-version registry; no other lock is taken while it is held. */
extern std::mutex scs_conn_list_lock;
/* A deep copy of the connect record saved for conn in env's list (taken
 * under the connection-list lock), freed with scs_p_FreeConnectRecord;
 * 15 when the list holds none, 16 when memory runs out. */
int scs_p_CopySavedConnect(JEnv *env, uint32_t conn, ConnectRecord **out);
void scs_p_FreeConnectRecord(ConnectRecord *record);
/* Sets (1) or clears (0) the keep flag of a statement's pending messages,
 * so that new messages are appended to the list instead of replacing it; a
 * handle not in the table is ignored. */
void SCS_KeepErrors(DrvHandle stmt, int value);

/* The statement record and its state for the calling client; null when the
 * handle is not in StmtHandles. */
JStmt *scs_stmt(DrvHandle h);
/* The driver table every layer call goes through. */
inline const DRV_Entries *scs_drv(const ScrollState *s) { return s->driver->entries; }
/* The diagnostics rule: the pending messages of auxiliary statement 1, then
 * 2, are appended to the user statement's list; theirs are left empty. */
void scs_p_MoveAuxErrors(ScrollState *s);
/* The statements the layer builds from the user's SELECT. */
enum ScsBuilt {
  SCS_BUILT_KEYS,        /* the keys of a full keyset */
  SCS_BUILT_KEY_BLOCK,   /* a block of keys of a mixed or dynamic cursor */
  SCS_BUILT_ROWS_BY_KEY, /* rows by their key values */
  SCS_BUILT_KEY_ORDER,   /* an updatable static cursor's rows in key order */
};
/* A statement the layer built failed on `on` (an auxiliary statement or
 * the user statement): a line saying what the layer could not do goes on
 * the user statement's list (a failure replaces what was pending),
 * followed by the driver's messages about it, moved from `on`, so that the
 * driver's word on a statement the client never wrote is never all it
 * gets. Answers status. */
int scs_p_BuiltFailed(ScrollState *s, DrvHandle on, int status, ScsBuilt what);
/* Sets one integer statement option through the driver; stores nothing. */
int scs_p_SetIntOption(ScrollState *s, uint32_t code, int32_t value);
/* scs_p_StmtInit and scs_p_StmtFree of the statement allocation entries. */
int scs_p_StmtInit(ScrollState *s, DrvHandle stmt, DrvHandle conn, JStmt *record);
void scs_p_StmtFree(ScrollState *s);
/* Releases the layer's memory and files of a statement without driver
 * calls (the bridge's release hook, and the tail of scs_p_StmtFree). */
void scs_p_StmtRelease(ScrollState *s);
/* result size -1, rowset position and current row 0. */
void scs_p_ResetCounters(ScrollState *s);
/* A deep copy of a row set (16 when memory runs out). */
int scs_p_CopyRowSet(const RowSet *src, RowSet **out);
/* A copy of n parameter descriptors (null when n is 0; 16 when memory
 * runs out). */
int scs_p_CopyParamDescs(const ParamDesc *src, uint16_t n, ParamDesc **out);

/* Marks a driver statement the layer made for itself: the client's
 * maximum rows, and the agent's maxrows, limit none of its results. */
void scs_p_OwnStatement(DrvHandle stmt);
/* The statement option of the query timeout (seconds). */
enum : uint32_t { SCS_OPT_QUERY_TIMEOUT = 0x32030000 };
/* The query timeout the client set on the cursor's statement (none for a
 * value below 0), put on every statement the layer runs for it: both
 * auxiliary statements and the row-version statement, each given the
 * option when it holds another value, so that it bounds each of their
 * runs as it bounds the client's own (the layer's SELECTs prepared on the
 * client's statement take it there). 0, or the driver's status with the
 * messages moved onto the cursor's statement. */
int scs_p_GiveQueryTimeout(ScrollState *s);
/* The client's maximum rows of the cursor's result (the statement option,
 * or the agent's maxrows); 0: no limit. */
int32_t scs_p_RowLimit(const ScrollState *s);
/* A full keyset or a snapshot whose result outgrows the client's maximum
 * rows (set after the execute) holds its first rows only. */
void scs_p_LimitResultSize(ScrollState *s);

/* The statement's maximum length (option 0x32030003) on rows the layer
 * hands the client (every fetch entry, a refresh by bookmark): character
 * and binary values cut, a narrow text after its last whole character,
 * without a status; a number that travels as text is never cut. 0, or
 * rs_apply_max_length's status. */
int scs_p_ApplyMaxLength(const ScrollState *s, RowSet *rows);

/* Row count of an analysed scrollable SELECT, or the driver's. */
int SCS_GetRowCount(DrvHandle stmt, int32_t *count, uint16_t *len);

/* Positioned operations (scs_setpos.cpp): row is a 1-based row of the
 * rowset or -2 for all its rows; operation 1 refresh (43), 2 update,
 * 3 delete, 4 add. values and columns belong to the entry; *statuses (one
 * per row covered) belongs to the caller. */
int SCS_SetPos(DrvHandle stmt, int32_t row, uint16_t operation, uint16_t lock_type,
               uint16_t **statuses, uint32_t *status_count, RowSet *values, uint16_t *columns,
               uint16_t ncols);
/* Bulk operations by bookmark (scs_bulk.cpp): update (5), delete (6) and
 * fetch (7) of the rows named by bookmarks, the 1-based keyset rows. The
 * values and the column numbers (one per value column, ascending) pass to
 * the entry. *statuses gets one status per bookmark (nbookmarks entries)
 * whenever the arguments were accepted; *rows the rows affected or read;
 * *out the rows of a fetch in the order of the bookmarks. */
int SCS_BulkOperations(DrvHandle stmt, uint16_t operation, const uint32_t *bookmarks,
                       uint16_t nbookmarks, RowSet *values, uint16_t *columns, uint16_t further,
                       uint16_t **statuses, uint16_t *rows, StatusRowSet **out);

/* Long data and batches (scs_long.cpp). The split fetch is an extended
 * fetch that sets aside every long value above 60000 bytes (characters for
 * long wide values) in the statement's long-data store; the reply carries
 * indicator -3 in its place. */
int SCS_FetchSplitLong(DrvHandle stmt, StatusRowSet **out, int32_t row, uint32_t *fetched,
                       int32_t *result_size, int32_t orientation);
/* The next piece of the value set aside at (column, row), 1-based: at most
 * `largest` bytes (4 x largest for long wide values) in a new buffer;
 * *remaining gets the bytes that remained before the piece. Asking for
 * another cell starts that value from its beginning. 82 when nothing was
 * set aside there, 21 for a cell outside the store. */
int SCS_GetLongData(DrvHandle stmt, int32_t column, int32_t row, uint32_t largest, void **value,
                    uint32_t *size, int32_t *type, int32_t *remaining);
/* Prepares and executes each item in order; *counts gets one row count per
 * item (-2 when none could be read) and *count the items done. Stops at the
 * first failing item, and with 162 at a query or a call that returns a
 * result set. Every item's parameter values belong to the entry. */
int SCS_ExecBatch(DrvHandle stmt, uint16_t nitems, SqlBatchItem *items, uint16_t *count,
                  int32_t **counts);
/* Empties the long-data store and forgets the piece position. */
void scs_p_LongDataFree(ScrollState *s);

/* Catalog entries: a keyset-driven or dynamic statement becomes static and
 * read-only for the result, then the driver's catalog function runs. */
int SCS_DDColumnPrivileges(DrvHandle stmt, const DDColumnPrivilegesParams *p);
int SCS_DDColumns(DrvHandle stmt, const DDColumnsParams *p);
int SCS_DDForeignKeys(DrvHandle stmt, const DDForeignKeysParams *p);
int SCS_DDPrimaryKeys(DrvHandle stmt, const DDPrimaryKeysParams *p);
int SCS_DDProcedureColumns(DrvHandle stmt, const DDProcedureColumnsParams *p);
int SCS_DDProcedures(DrvHandle stmt, const DDProceduresParams *p);
int SCS_DDSpecialColumns(DrvHandle stmt, const DDSpecialColumnsParams *p);
int SCS_DDStatistics(DrvHandle stmt, const DDStatisticsParams *p);
int SCS_DDTablePrivileges(DrvHandle stmt, const DDTablePrivilegesParams *p);
int SCS_DDTables(DrvHandle stmt, const DDTablesParams *p);
int SCS_DDTypeInfo(DrvHandle stmt, int16_t sql_type);

/* Statement analysis (scs_analyse.cpp; identifiers, the catalog, tables and
 * columns in scs_catalog.cpp). */
/* Copies at most 508 bytes of text into buf. */
void scs_p_PutName(char *buf, const char *text, size_t n);
/* Analyses text for the statement's options, which it notes (a failed
 * analysis notes none). */
int scs_p_AnalyseStmt(ScrollState *s, const char *text);
/* Whether the analysis was made for the statement's present options: its
 * cursor type, concurrency, compared columns, and a keyset size or none. */
bool scs_p_AnalysedFor(const ScrollState *s);
int scs_p_ChangeCursorType(ScrollState *s);
void scs_p_FreeAnalysis(ScrollState *s);
/* Forgets the results of an earlier analysis: key window, keys, snapshot,
 * counters. */
void scs_p_ForgetResults(ScrollState *s);
/* 0 when the analysed SELECT's rows are table rows that keys name (no
 * join, GROUP BY, UNION or set function); else the status that says why
 * they cannot be updated. */
int SCS_CheckUpdatable(const ScrollState *s);
/* A name of the user's text (509-byte buffer) as the database stores it:
 * a quoted name loses its quotes and takes the quoted case, an unquoted
 * one is folded as the database folds it (scs_p_FoldName); with requote,
 * put back between quote characters by the identifier rules. 0, or 15
 * with a message on the statement when the name cannot be folded. */
int scs_p_IdentNormalise(ScrollState *s, char *buf, int requote);
/* 1 when two names of the user's text name the same object: a quoted
 * name as it is written between its quotes, on every database, an unquoted
 * one folded by the identifier case (mixed as upper); a name that cannot
 * be folded is equal to none. */
int scs_p_IdentEqual(ScrollState *s, const char *a, const char *b);
/* Case rule 1 (upper) or 2 (lower) of the identifier rules applied to a
 * name without quotes, as the database applies it: ASCII letters here,
 * any other character by the database's own rule, which the bridge knows
 * for unquoted names (jdbc_fold_identifier); other rules leave the name.
 * 0, or 15 with a message on the statement when the database's folding
 * of the name is not known or the folded name does not fit. */
int scs_p_FoldName(ScrollState *s, char *buf, int rule, bool quoted);
const ColumnRef *scs_p_FindColumnRef(const ColumnRef *array, uint32_t count, const ColumnRef *sought,
                                     uint32_t *index);
/* The table column (of table_columns, *index its place when given) that a
 * select-list item names as a plain column; null for an expression or a
 * name no table column has. */
const ColumnRef *scs_p_TableColumnOf(ScrollState *s, const ColumnRef *sel, uint32_t *index);
/* alias.column, owner.table.column or table.column with more than one
 * table, else the column alone; malloc'd, null when memory runs out. */
char *SCS_QualifyColName(int table_count, const ColumnRef *col);
int scs_p_CatalogValueToStr(const void *value, uint32_t type, uint32_t elem_len,
                            const char **narrow, const wchar_t **wide, size_t *len);
/* One catalog value as a UTF-8 name of at most 508 bytes ("" and *is_null
 * for NULL); 0 or 15 for a type that holds no name. */
int scs_p_CatalogName(const ScrollState *s, const RowSet *rs, int32_t row, uint16_t col,
                      char *buf, bool *is_null);
/* One integer catalog value (8, 16 or 32 bits); 0 for NULL. */
int32_t scs_p_CatalogInt(const RowSet *rs, int32_t row, uint16_t col);
/* Every row of the catalog result on aux, 10 at a time, into rows. */
int scs_p_FetchCatalog(ScrollState *s, DrvHandle aux, RowSet *rows);
int scs_p_GetTblDescs(ScrollState *s, ItemArray *tables);
int scs_p_GetTblColDescs(ScrollState *s, const TableName *tables, uint32_t count, int skip_long,
                         ItemArray *out);

/* Compare forms of values concurrency (scs_compare.cpp). */
/* The form a column of the driver's own type (java.sql.Types; the
 * catalog's COLUMN_SIZE and DECIMAL_DIGITS) may be compared in, before the
 * database is asked: SCR_CMP_NONE for a Java object; SCR_CMP_NATIVE for
 * characters, bytes, numbers, a truth value or one bit, a date, a time
 * stamp, and a time without fractions of a second; SCR_CMP_TEXT for any
 * other (a string of bits, a time with fractions or a time zone, an array,
 * a structured, distinct or other type). */
uint8_t scs_p_CandidateForm(int32_t driver_type, int32_t size, int32_t digits);
/* At the analysis of a statement whose rows carry compare values (values
 * concurrency, a dynamic cursor's row versions; one table that can be
 * updated): decides each table column's form by probes on auxiliary
 * statement 1 (a native compare the database refuses is tried as text, a
 * text it refuses leaves the column out; an array or a row is compared as
 * its text only where the database's text of such values tells every two
 * apart, an array else as the JSON array of its elements' texts where
 * those tell them apart, and is otherwise left out), the character type of
 * the text casts, and the compare columns. Inside a transaction the probes run
 * under a savepoint rolled back after each failure; without one, none
 * runs, the candidates stand and the casts' character type is the one the
 * driver's type information names. Their messages are not kept. 0 or 16. */
int scs_p_DecideCompareForms(ScrollState *s);
/* The read item of compare column i in every SELECT that reads its value
 * for the compare (qualified as generated text names columns): the
 * column, or "CAST(column AS <text type>) AS <a name no table column
 * has>" for a text compare ("CAST(CAST(CAST(column AS <text type> ARRAY)
 * AS JSON) AS <text type>) AS <name>" for the JSON array of an array's
 * elements' texts). "" when memory runs out. */
std::string scs_p_ReadItem(const ScrollState *s, uint32_t i);
/* The column as a keyed UPDATE or DELETE compares it ("<item> = ?"), and
 * the descriptor of its parameter: the column's own, or a character one. */
std::string scs_p_CompareItem(const ScrollState *s, const ColumnRef *c);
ParamDesc scs_p_CompareDesc(const ColumnRef *c);
/* The compare columns (ScrollState::compare_columns): how many, and one. */
uint32_t scs_p_CompareCount(const ScrollState *s);
const ColumnRef *scs_p_CompareColumn(const ScrollState *s, uint32_t i);
int scs_p_SelectColsGet(ScrollState *s, ItemArray *out);
/* The same over another analysis of the user's SELECT. */
int scs_p_SelectColsOf(ScrollState *s, ScrStatement *analysis, ItemArray *out);
/* Whether name, a column's, is the alias of an item of a's select list
 * other than the plain column of that name: in an ORDER BY beside that
 * select list, some databases read the name as that item, others as the
 * column, others refuse it as ambiguous. 0 or 16. */
int scs_p_AliasOfOther(ScrollState *s, ScrStatement *a, const char *name, bool *found);
/* Column c qualified by its table (the alias it has in the SELECT, else
 * its name): a reference no select-list alias can take; "" for a column
 * of a join written without its table. */
std::string scs_p_TableQualified(const ScrollState *s, const ColumnRef *c);
/* ORDER BY numbers as the names of their select-list columns (qualified
 * by the table where another item's alias has that name). */
int scs_p_ResolveOrderByNums(ScrollState *s);
int scs_p_NormaliseOrderByCols(ScrollState *s);
void scs_p_MarkKeySortPos(ScrollState *s);
int scs_p_MapKeyCols(ScrollState *s);

/* Key columns, keysets and fetches by key (scs_keys.cpp: the key and seek
 * SQL; scs_keyfetch.cpp: the keyset fetch; ks.cpp: reading the keys). */
int KS_GetKeyColDescs(ScrollState *s, ItemArray *tables);
/* Before the user statement executes: reads the keys of a full keyset
 * (KS_GetKeySet_KSD); prepares the SELECT of an updatable static cursor:
 * the user's, its ORDER BY completed by the keys, with the compare values
 * (values concurrency) and then the key values riding along after the
 * select list as columns the client is not shown (JStmt::layer_cols), so
 * that each row, its compare values and its keys are one read. */
int scs_p_BuildKeysBeforeExecute(ScrollState *s);
/* Whether a static cursor's SELECT carries its keys: an updatable cursor
 * over a SELECT without GROUP BY, UNION, join or set function, with keys. */
bool scs_p_StaticCarriesKeys(const ScrollState *s);
/* The user's SELECT with its ORDER BY completed by the key columns, in
 * user_rewritten (analysed again from the analysed text first when the
 * user statement holds the rows-by-key SELECT). */
int scs_p_KeyOrderedText(ScrollState *s);
/* Under lock concurrency with locks by update, after a static cursor's
 * fill: every row is locked by its key and read again by key under its
 * lock, and a row that another transaction changed and committed since
 * the fill replaces the snapshot's; a row gone before its lock is a
 * deleted row (status 1, NULL values). The first lock that fails ends
 * the locking and is answered (81, or the status of a lock statement the
 * database refused, its messages on auxiliary statement 1; *lock_failed
 * then says so). */
int scs_p_LockStaticRows(ScrollState *s, bool *lock_failed);
/* Reads a static cursor's whole result into its snapshot (with the keys
 * and compare values its SELECT carries) unless it is filled; the result
 * size becomes the rows read. Under lock concurrency with locks by update
 * the rows' locks are left to the first fetch. */
int scs_p_StaticRead(ScrollState *s);
/* Reads every key of the user's SELECT on auxiliary statement 1 into the
 * key set (its cache spills beyond 5000 keys); the result size becomes the
 * number of keys, every status 0. */
int KS_GetKeySet_KSD(ScrollState *s);
/* Fetch orientations of a key block read. */
enum { OR_NEXT = 1, OR_FIRST = 2, OR_LAST = 3, OR_PRIOR = 4, OR_RELATIVE = 6 };
/* Reads the next block of keys of a mixed or dynamic cursor on auxiliary
 * statement 1, continued from the bounds of the last block (an end without
 * one), and keeps the new block's bounds. */
int KS_GetKeySet_DYN(ScrollState *s, int orientation, int32_t offset);
/* The first and last key rows of the key set, as a new row set. */
int SCS_GetKeysetBounds(ScrollState *s, RowSet **out);
/* Which key values of a rows-by-key batch are NULL: one flag per group and
 * key column, in parameter order; empty when none is. */
using NullKeys = std::vector<char>;
/* Analyses text into a (reset first); logs a failure. */
int scs_p_Analyse(ScrollState *s, ScrStatement *a, const char *text);
/* The regenerated text of a marked statement with piece put at its
 * marker, into *out (replacing it). */
int scs_p_Substitute(const ScrStatement *a, const std::string &piece, char **out);
/* The reference to key column i in generated text. */
std::string scs_p_KeyRef(const ScrollState *s, uint32_t i);
/* The parameter marker that matches a value of key column c as read: "?",
 * or "uuid(?)" for a PostgreSQL uuid, which the driver delivers as text and
 * which PostgreSQL compares with no text parameter (uuid(text) is its cast
 * of the text back to the uuid it was read from). */
const char *scs_p_KeyMarker(const ColumnRef *c);
/* Whether a key column of the catalog's SQL type and type name, on the
 * statement's database, is a PostgreSQL uuid read as text
 * (ColumnRef::uuid_text): named uuid, not of a binary type. */
bool scs_p_UuidAsText(const ScrollState *s, int32_t sql_type, const char *type_name);
/* The ORDER BY completed with the key columns not already in it. */
int scs_p_OrderByKeys(ScrollState *s, ScrStatement *a, char **out);
/* The key columns as the select list. */
int scs_p_SelListKeys(ScrollState *s, ScrStatement *a, char **out);
/* The continuation condition after the boundary row of the last key
 * block, with its parameter row and descriptors. */
int scs_p_WhereSeek(ScrollState *s, ScrStatement *a, int orientation, int seek, char **out_text,
                    RowSet **params, std::vector<ParamDesc> *descs);
/* Rows by key: groups of "key = ?" joined by OR ("key IS NULL" for a key
 * value flagged in nulls). */
int scs_p_WhereKeysEqual(ScrollState *s, ScrStatement *a, uint32_t groups, const NullKeys &nulls, char **out);
/* The generated descriptors of a rows-by-key batch (keeps_list: the
 * SELECT keeps the client's select list). */
int scs_p_KeyParamDescs(ScrollState *s, uint32_t groups, const NullKeys &nulls, bool keeps_list);
/* Prepares the key-fetch SELECT on the user statement: the select list,
 * then the compare columns' read items when the rows carry their compare
 * values (key_fetch_carried), then the keys; those added columns are the
 * statement's layer columns (JStmt::layer_cols). */
int scs_p_PrepareKeyFetch(ScrollState *s, uint32_t groups, const NullKeys &nulls);
/* The select list of a marked statement followed by what rides along with
 * each row, regenerated into *out ("*" written as each table's ".*"):
 * when the rows carry their compare values (scs_p_RowsCarryCompareValues;
 * *carried: the compare columns, else 0) the read item of every compare
 * column whose value the select list does not hold as a plain column read
 * as itself (ScrollState::carried_from: a column compared as its text is
 * always read as such), then the key columns; *layer_cols: the columns
 * added. */
int scs_p_SelListCarrying(ScrollState *s, ScrStatement *a, char **out, uint32_t *carried, uint32_t *layer_cols);
/* A reply of such a SELECT (the select list, the carried compare columns,
 * the keys) widened in place to the select list, every compare column in
 * its order (a copy of the select list's value of the same row where the
 * select list holds it) and the keys: the compare values as read, before
 * any cut to a maximum length. *cut_col (when given), a column of the
 * reply, becomes that column's place in the widened rows. 0 when nothing
 * needs widening. */
int scs_p_WidenCarried(const ScrollState *s, RowSet *rows, int32_t *cut_col);
/* The read item of every compare column, joined by ", ". 15 when there
 * is none. */
int scs_p_CompareColumnList(ScrollState *s, std::string *out);
/* Whether the rows read by key carry their compare values (the compare
 * columns): values concurrency, or a dynamic cursor's row versions, on a
 * SELECT that can be updated, with compare columns. */
bool scs_p_RowsCarryCompareValues(const ScrollState *s);
/* Notes on driver statement stmt that the last n result columns of the
 * SELECT just prepared there are the layer's (not described, never
 * reported as cut). */
void scs_p_MarkLayerCols(DrvHandle stmt, uint32_t n);
/* Rows per batch of a fetch by key values (the parameter limit shared by
 * the key columns, at least 1, at most the rowset size), the batches and
 * the rows of the last one. */
void SCS_GetFetchBatches(const ScrollState *s, int32_t *batches, int32_t *last, int32_t *per);
/* Reads the rows of key rows [base, base + wanted) of keys (at most the
 * rowset size) on the user statement, batch by batch (the key-fetch SELECT
 * prepared first when asked, when flag 0x4 is clear or flag 0x1 set), and
 * places each under the key it carries in out, in the order of the keys; a
 * key without a row gets an all-NULL row and status 1. key_statuses: the
 * statuses of those keys (updated). *missing: keys without a row.
 * rowset_cut tells whether a text of the rows was cut to its slot. The
 * compare values the SELECT carries go to *carried (see
 * scs_p_FetchByKeys). */
int scs_p_RowsByKeys(ScrollState *s, StatusRowSet *out, const RowSet *keys, int32_t base,
                     int32_t wanted, int16_t *key_statuses, bool prepare, int32_t *missing,
                     RowSet *carried = nullptr);
/* The client's values for a SELECT the layer built from the analysed one
 * (scs_params.cpp): those of the markers it keeps (all, or all but the
 * select list's where it replaced the select list), each in its place,
 * with the layer's own values (inserted: one row, taken; may be null) where
 * its condition stands, at the start of the WHERE clause. *out: a new row
 * set, or null when there is no value at all. Without values of the
 * client (scs_p_ClientParams), *out is inserted. */
int scs_p_BuiltParams(ScrollState *s, bool keeps_list, RowSet *inserted, RowSet **out);
/* The descriptors of that SELECT in the same order: the client's of the
 * markers it keeps (a character parameter's for an undescribed one before
 * a described one or the layer's), with the n inserted ones in place. */
std::vector<ParamDesc> scs_p_BuiltParamDescs(const ScrollState *s, bool keeps_list, const ParamDesc *inserted,
                                             size_t n);
/* Binds the client's values and, when the driver wants them, descriptors
 * on an auxiliary statement that holds a SELECT built from the user's
 * without its select list (the keys' SELECTs). */
int scs_p_BindUserParams(ScrollState *s, DrvHandle stmt);
/* The client's values: those the bridge holds for the client's statement,
 * or those set aside while the layer's own are bound there; null: none. */
const RowSet *scs_p_ClientParams(const ScrollState *s);
/* The layer's own values (which pass to the driver) and descriptors bound
 * on stmt: on the client's statement, what the bridge holds there for the
 * client is set aside first (once, until it is bound again). 16 when the
 * copy fails (the values are then freed), else the driver's status. */
int scs_p_SetParams(ScrollState *s, DrvHandle stmt, RowSet *params);
int scs_p_SetParamDescs(ScrollState *s, DrvHandle stmt, uint16_t count, const ParamDesc *descs);
/* The client bound values (params) or descriptors (descs) of its own on
 * its statement: nothing set aside of that kind is to be bound again. */
void scs_p_ClientBound(ScrollState *s, bool params, bool descs);
/* Binds again on the client's statement the client's descriptors and
 * values set aside, before the client's statement runs; 0 when none
 * were, else the driver's status. */
int scs_p_RestoreClientParams(ScrollState *s);
/* Runs the rows-by-key SELECT on stmt (the user statement or auxiliary
 * statement 2; prepared: the caller prepared its plain text, else it is
 * prepared here) for key rows [base, base + wanted) of keys, in batches of
 * SCS_GetFetchBatches (the key columns ride along as trailing items; a
 * batch with NULL key values gets a text of its own, with IS NULL for
 * them), and places each row under the key it carries:
 * out gets wanted rows without the key columns, an all-NULL row for a key
 * no row answered (found[i] 0; *missing counts them) and for a row whose
 * values could not be read (found[i] 2: the driver's fetch passed over it,
 * its message posted on stmt); found[i] 1 for a row placed. When no row
 * came at all, out has no columns. The cursor of stmt stays open. A text
 * the driver cut to its slot (its fetch answered 19) is kept as it came;
 * *cut (when given) tells whether any was. On the user statement, the
 * compare values its SELECT carries (key_fetch_carried) go to *carried,
 * placed as the rows are (dropped when carried is null). */
int scs_p_FetchByKeys(ScrollState *s, DrvHandle stmt, bool prepared, const RowSet *keys, int32_t base,
                      int32_t wanted, RowSet *out, uint8_t *found, int32_t *missing,
                      bool *cut = nullptr, RowSet *carried = nullptr);
/* The compare-values SELECT: text with its select list replaced by the
 * read item of every compare column and then the key columns, into the
 * rewritten values text. */
int scs_p_BuildValuesSelect(ScrollState *s, const char *text, ScrStatement *a);
/* Builds and prepares on auxiliary statement 2 the compare-values SELECT
 * of one batch of rows by key; sets SCS_AUX_VALUES_PREPARED. The cursor's
 * own writes are read back through it; a fetch reads the compare values
 * with its rows instead. */
int scs_p_PrepareValuesSelect(ScrollState *s);

/* Positioned operations (scs_setpos.cpp). statuses: the key set's
 * statuses of the rows covered (update, delete) or the added rows'. */
int scs_p_SetPosOp(ScrollState *s, int32_t row, uint16_t operation, uint16_t **statuses, uint32_t *count,
                   RowSet *values, uint16_t *columns, uint16_t ncols);
int scs_p_PosDelete(ScrollState *s, int32_t row, uint16_t **statuses, uint32_t *count, RowSet *values);
int scs_p_PosUpdate(ScrollState *s, int32_t row, uint16_t **statuses, uint32_t *count, RowSet *values,
                    uint16_t *columns, uint16_t ncols);
int scs_p_PosInsert(ScrollState *s, int32_t row, uint16_t **statuses, uint32_t *count, RowSet *values,
                    uint16_t *columns, uint16_t ncols);

/* Values concurrency and row locks (scs_setpos.cpp). */
/* After the rows of a fetch by key values were read into out (key rows
 * [base, base + wanted) of keys, key index first): under values
 * concurrency (and for a dynamic cursor with row versions) the compare
 * values become those read with the rows (carried, taken); under lock concurrency
 * with locks by update the rows are locked, and those there to be locked
 * are read again under their locks, the fetch delivering that read: a row
 * that could not be locked is an error in its row, as is one that was not
 * there to be locked but is now; *missing counts locked rows no longer
 * found. Nothing for SELECTs that cannot be updated. */
int scs_p_AfterKeyedFetch(ScrollState *s, StatusRowSet *out, const RowSet *keys, int32_t base, int32_t wanted,
                          int32_t first, RowSet *carried, int32_t *missing);
/* Reads the compare values of key rows [first, first + rowset size) of
 * the key set again on auxiliary statement 2 (the given batches), one
 * compare row per key (all-NULL for a key without a row): what a dynamic
 * cursor's own update left in its rows. A row whose values cannot be read
 * gets status 5. */
int scs_p_GetOptConcColVals(ScrollState *s, const RowSet *params, int32_t first, int32_t batches,
                            int32_t per, int32_t last);
/* Re-reads the compare values of the rowset and replaces the rows of the
 * given key indices (0-based in the rowset) only. */
int scs_p_RefreshRows(ScrollState *s, const int32_t *keys, int32_t count);
/* After the cursor's own update of n rows (values concurrency): reads the
 * values those rows now hold by their keys (rows key_rows[i] of keys) and
 * makes them the compare values at compare_rows[i] (rows of the compare
 * values; a static cursor's cache keeps them for good), so that the
 * cursor's own writes are not taken for another user's. A row no longer
 * found keeps its values. 0 or the first failure (logged). prepared: the
 * SELECT of the rows by key, for the rowset size and without NULL keys, is
 * prepared on the statement that reads them (by the call before). */
int scs_p_CompareValuesFollowWrites(ScrollState *s, const RowSet *keys, const int32_t *key_rows,
                                    const int32_t *compare_rows, int32_t n, bool prepared = false);
/* Locks the keys [first, first + count) whose status is 0 or 2 with
 * UPDATE statements that set the key columns to themselves (a NULL key
 * value matched with IS NULL); a key whose statement changed no row names
 * a row gone since it was read: status 1, not a failure. A key that cannot
 * be locked gets status 5, the messages of the first failure are kept on
 * auxiliary statement 1, and the keys after it are still tried when
 * every_row is set (a rowset whose other rows are delivered), else not. 81
 * when not every row there was locked. */
int scs_p_LockRows(ScrollState *s, int32_t first, int32_t count, bool every_row);
/* Frees the compare values and closes their cache. */
void scs_p_CompareValuesFree(ScrollState *s);

/* Fetching (scs_fetch.cpp, scs_keyfetch.cpp and scs_scroll.cpp). */
int scs_p_SetCurRow(ScrollState *s, int32_t row);
/* The 0-based index of an absolute row (0: the last rowset); 85 before the
 * start (position 0), 86 beyond the end (position -3). */
int scs_p_AbsoluteIndex(ScrollState *s, int32_t row, int32_t *index);
int scs_p_StaticFetch(ScrollState *s, StatusRowSet *out, int32_t row);
int scs_p_KeysetFetch(ScrollState *s, StatusRowSet *out, int32_t row);
int scs_p_MixedFetch(ScrollState *s, int32_t offset, int32_t orientation, StatusRowSet *out);
int scs_p_DynamicScroll(ScrollState *s, int32_t offset, int32_t orientation, StatusRowSet *out);

/* ---- Keyed DML (scs_dml.cpp) ----
 * The searched UPDATE and DELETE of positioned operations and of bulk
 * operations by bookmark, on auxiliary statement 1. A row is named by its
 * key values ("key = ?" joined by " AND "); with compare values each
 * compare column follows as " AND <compare item> = ?" (scs_p_CompareItem),
 * or " AND col IS NULL" for a NULL compare value. Rows are run grouped by the
 * NULL pattern of their compare values, in the order each pattern first
 * appears, and each group prepares its text once. */
enum { SCS_DML_DELETE = 1, SCS_DML_UPDATE = 2 };

/* The columns an UPDATE or INSERT writes: the base column name of each
 * chosen result column (normalised and quoted as the driver's identifier
 * rules say) and its parameter description from the result description. */
struct ScsWrittenCols {
  uint16_t count;
  char (*names)[SCS_NAME_BUF];
  ParamDesc *descs;
};
/* The result columns (ascending) whose numbers are among columns, at most
 * limit of them. 21 when one of them is an expression (no column to write)
 * or the statement has no analysed text; a failed describe or catalog
 * look-up is answered. */
int SCS_WrittenColumns(ScrollState *s, const uint16_t *columns, uint16_t ncols, uint16_t limit,
                       ScsWrittenCols *out);
void SCS_WrittenColumnsFree(ScsWrittenCols *w);

struct ScsKeyedDml {
  int kind;                    /* SCS_DML_DELETE or SCS_DML_UPDATE */
  const ScsWrittenCols *set;   /* update: the columns written */
  const RowSet *values;        /* update: new values, one column per written column */
  const RowSet *keys;          /* key rows, one column per key column (more are ignored) */
  const RowSet *compare;       /* compare values, one column per compare column; null: none */
  int32_t nrows;
  const int32_t *value_rows;   /* update: the values row of each operation row */
  const int32_t *key_rows;     /* the key row of each operation row */
  const int32_t *compare_rows; /* with compare: the compare row of each operation row */
};
/* The outcome of one row: the status of its statements (0 when all
 * succeeded) and the rows its statement changed (-1 not read). */
struct ScsDmlRowResult {
  int32_t status;
  int32_t affected;
};
/* A row succeeded when its statements did and changed exactly one row; a
 * statement that changed several rows (a key that is not unique) is logged
 * and its row is not a success. */
inline bool scs_dml_row_ok(const ScsDmlRowResult &r) { return r.status == 0 && r.affected == 1; }
/* The answer of an operation that changed no row: the failure of the
 * first row whose statements failed, answered as the failure it is (its
 * messages kept); 91 when every statement ran and changed no row. */
int scs_p_NoRowChanged(const ScsDmlRowResult *results, size_t n);
/* Runs every row of op; results gets one entry per row, *prepares (when
 * given) the number of texts prepared. Answers 0 when the rows ran (each
 * row's outcome is in results), 21 for arguments that do not fit the
 * cursor (no table, no keys, compare values not matching the compared
 * columns). */
int SCS_KeyedDml(ScrollState *s, const ScsKeyedDml *op, ScsDmlRowResult *results, uint32_t *prepares);
/* SCS_KeyedDml calling ran(s, ctx, i) (when given) after row i ran, before
 * the next row; ran may change results[i]. */
typedef void (*ScsRowRan)(ScrollState *s, void *ctx, int32_t i);
int scs_p_KeyedDmlEach(ScrollState *s, const ScsKeyedDml *op, ScsDmlRowResult *results, uint32_t *prepares,
                       ScsRowRan ran, void *ctx);
/* The message rule of positioned and bulk operations: while one runs,
 * auxiliary statement 1 keeps all its messages; at its end the user
 * statement's list is emptied and takes them over. */
void scs_p_OpMessagesBegin(ScrollState *s);
void scs_p_OpMessagesEnd(ScrollState *s);
/* An update under values concurrency reads back what it wrote as the rows'
 * compare values. With autocommit on, each row's write and that read are
 * made one transaction of their own, so that no other transaction's commit
 * can fall between them and be taken for the cursor's own write, and a
 * failing row undoes nothing but itself: scs_p_OwnWriteBegin turns
 * autocommit off on the user connection when it is on (*opened then; a
 * failure is answered), scs_p_OwnWriteRows runs the rows one transaction
 * each, and scs_p_OwnWriteEnd turns autocommit on again (every row's
 * transaction has ended by then), answering its failure. The connection's
 * messages go to auxiliary statement 1. With autocommit off (or inside a
 * global transaction) the rows run as one SCS_KeyedDml and their read as
 * the caller makes it. */
int scs_p_OwnWriteBegin(ScrollState *s, bool *opened);
int scs_p_OwnWriteEnd(ScrollState *s, bool opened);
/* Runs each row of op (compare values required) as a transaction of its
 * own (rows grouped as SCS_KeyedDml groups them, each text prepared once):
 * its statement, and when it changed its one row, the read of what it
 * wrote by its key (scs_p_CompareValuesFollowWrites on op's key and
 * compare rows, making it the row's compare values), run with a rowset
 * size of 1 (a SELECT of the one key, which leaves the
 * compare-values SELECT to be prepared again by the next fetch); then a
 * commit when both succeeded, else a rollback. A row whose
 * statement, read or commit failed is rolled back alone: its result gets
 * that failure's status (never a success), its compare values are put
 * back as they were, and the next row follows. A commit is only asked for
 * a transaction in which every statement answered 0, so that a database
 * that ends a transaction's work at its first failure, and then turns the
 * commit into a rollback without a word, never has a row taken for
 * written that is not. *commit_failed gets the first failed commit's
 * status (0 when none). Answers 0 when the rows ran, else an argument
 * failure of SCS_KeyedDml (nothing written then). */
int scs_p_OwnWriteRows(ScrollState *s, const ScsKeyedDml *op, ScsDmlRowResult *results, int *commit_failed);
/* One parameter row: value src[i].row of column src[i].col of src[i].rs
 * as column i (long values copied deeply). */
struct ScsParamSource {
  const RowSet *rs;
  uint16_t col;
  int32_t row;
};
int scs_p_ParamRow(const ScsParamSource *src, uint32_t n, RowSet **out);
/* The number of key columns of the cursor's keyset (0 without one). */
uint32_t scs_p_KeyCount(const ScrollState *s);
/* The table positioned and bulk operations write: the first table of the
 * SELECT as owner.table when the catalog gave an owner, else table. */
std::string scs_p_TargetTable(const ScrollState *s);
/* The generated description of a column of SQL type sql_type. */
ParamDesc scs_p_ParamDescOf(int32_t sql_type, int32_t size, int32_t digits);
/* Whether value ra of column a equals value rb of column b (two NULLs
 * are equal). */
bool scs_p_ValueEqual(const ColumnBuffer &a, int32_t ra, const ColumnBuffer &b, int32_t rb);
/* Copies value r of src into row `to` of dst (long values deeply); 16
 * when memory runs out. */
int scs_p_CopyValue(const ColumnBuffer &src, int32_t r, ColumnBuffer &dst, int32_t to = 0);

/* Whether the cursor is scrollable (keyset, dynamic or static). */
inline bool scs_scrollable(const ScrollState *s) {
  return s->cursor_type == SCS_KEYSET || s->cursor_type == SCS_DYNAMIC ||
         s->cursor_type == SCS_STATIC;
}

#endif
