#ifndef QMR_JDBC_J_INFO_H
#define QMR_JDBC_J_INFO_H
/* The bridge's information and option calls: slot 0 (answers about the
 * environment, connections and statements, from DatabaseMetaData, the
 * connection's switches and fixed values), slot 1 (connection and statement
 * options, with cursor types and concurrencies negotiated down to what the
 * driver reports) and slot 23 (client type conversions). Statuses are 0, an
 * error-table code, or 1 for a code that is not answered (nothing posted). */
#include <cstdint>

#include "agent/drv_entries.h"

struct ClientTypeList;
struct ClientTypeRow;
struct HashTable;
struct JConn;
struct JStmt;
struct JWrapCtx;
struct ScrollState;

/* ---- option codes ---------------------------------------------------------
 * kind << 28 | value type << 24 | class << 16 | number. */
enum : uint32_t {
  OPTCODE_KIND_ENV = 1,
  OPTCODE_KIND_CONN = 2,
  OPTCODE_KIND_STMT = 3,
  OPTCODE_TYPE_STRING = 1,
  OPTCODE_TYPE_INT = 2,
  OPTCODE_CLASS_AGENT = 0x01,
  OPTCODE_CLASS_OPTION = 0x03,
  OPTCODE_CLASS_INFO = 0x04,
};
inline uint32_t optcode_kind(uint32_t code) { return code >> 28; }
inline uint32_t optcode_type(uint32_t code) { return (code >> 24) & 0xF; }
inline uint32_t optcode_class(uint32_t code) { return (code >> 16) & 0xFF; }
inline uint32_t optcode_number(uint32_t code) { return code & 0xFFFF; }

/* The status of a code that is not answered. */
enum { JINFO_UNSUPPORTED = 1 };
/* "Option Value Changed": success, the value was replaced. */
enum { JOPT_VALUE_CHANGED = 75 };

/* ---- tables ---------------------------------------------------------------- */

struct SqlConvertBit {
  int32_t sql_type; /* 0 ends the table */
  uint64_t bit;     /* SQL_CVT_ bit of the type */
};
/* 22 rows and the end row, in the order the conversions are asked. */
extern const SqlConvertBit SqlConvertBits[23];

enum { SCALAR_NUMERIC = 1, SCALAR_STRING = 2, SCALAR_SYSTEM = 3, SCALAR_TIMEDATE = 4 };
struct ScalarFunctionRow {
  const char *name; /* null: row 0 and the end row */
  int32_t bit;
  int32_t category;
};
/* Row 0 empty, rows 1-66, then the end row. */
enum { SCALAR_FUNCTION_ROWS = 66 };
extern const ScalarFunctionRow ScalarFunctionTable[SCALAR_FUNCTION_ROWS + 2];

/* The 9 rows answered by jdbc_GetTypeConversions, handed out as they stand. */
enum { CLIENT_TYPE_ROWS = 9 };
extern const ClientTypeRow ClientTypeTable[CLIENT_TYPE_ROWS];

/* Fills a connection's scalar-function name hash (string keys): each name
 * of ScalarFunctionTable -> its 1-based row, as (void *)(intptr_t)row.
 * 0, or 16 when memory is short. Called at connect. */
int jdbc_fill_scalar_functions(HashTable *table);

/* OR of the bits of the names of a comma list that the hash holds under
 * category. The list is changed in place (names upper-cased, commas
 * replaced by terminators). No hash or no list: 0. */
uint64_t scalarFunctionMask(char *list, const HashTable *hash, int category);

/* The SQL_CVT_ mask of DatabaseMetaData.supportsConvert(from, each type of
 * SqlConvertBits). *status: 0, or the status of the first failing call
 * (the walk then stops). */
uint64_t supportsConvertMask(JConn *conn, JWrapCtx *ctx, int *status, int from);

/* ---- slots ------------------------------------------------------------------ */

/* Slot 0. A string answer is copied with text_copy_out into buf (cut to
 * buflen, still status 0; *len the copied length); an integer answer needs
 * buflen >= 4 (else 21), stores the value and *len = 4. len may be null. */
int jdbc_GetInfo(DrvHandle handle, uint32_t code, void *buf, uint32_t buflen, uint32_t *len);
/* Slot 23: 21 for an unknown connection or no list, 43 for a list kind
 * other than 1; else list->rows point at ClientTypeTable (not a copy). */
int jdbc_GetTypeConversions(DrvHandle conn, ClientTypeList *list);
/* Slot 1. value: an int32_t for value type 2, a text for value type 1. */
int jdbc_SetOption(DrvHandle handle, uint32_t code, void *value);

/* ---- cursor options ---------------------------------------------------------- */

enum { CURSOR_OPTION_END = -999 };
enum { STMT_OPT_CURSOR_TYPE = 6, STMT_OPT_CONCURRENCY = 7 };

struct CursorOptionPair {
  int bit;
  int value;
};
struct CursorOptionRule {
  int option;            /* 6, 7, or 0 for the end row */
  int info_item;         /* information item of the mask; 0 none */
  const int *chain;      /* downgrade chain ended by -999 */
  const CursorOptionPair *pairs; /* ended by {-999, -999} */
};
extern const CursorOptionRule CursorOptionRules[3];

/* Negotiates *value of option 6 (cursor type) or 7 (concurrency) against
 * the mask that the driver answers for the option's information item, asked
 * on the state's connection. 0: supported unchanged; 75: replaced by the
 * first supported value of the downgrade chain; 43: nothing supported
 * (*value unchanged). */
int negotiateCursorOption(ScrollState *state, int option, int32_t *value);
/* The same against the information entry of another driver table. */
int negotiateCursorOptionWith(const DRV_Engine *driver, DrvHandle conn, int option,
                              int32_t *value);

/* CURSOR_SENSITIVITY: none or other -> 0 (LOW), first letter D -> 2
 * (DISABLED), H -> 1 (HIGH), in any case. */
int parseCursorSensitivity(const char *text);
/* "LOW", "HIGH", "DISABLED", or null for another mode. */
const char *cursorSensitivityName(int mode);
/* Information item 44: 17 when the connection's mode is DISABLED, else 31. */
int scrollOptionsMask(const JConn *conn);

/* The statement's kept query timeout and max length. The setters answer 0,
 * or -1 when the statement record has no field for the value (it is then
 * dropped and reads answer 0). */
int32_t jstmt_query_timeout(const JStmt *stmt);
int jstmt_set_query_timeout(JStmt *stmt, int32_t seconds);
int32_t jstmt_max_length(const JStmt *stmt);
int jstmt_set_max_length(JStmt *stmt, int32_t length);

/* The rows the client's maximum rows lets the statement's current text
 * deliver (jstmt_row_limit, j-records.h), then the query timeout: put on
 * each new Java Statement by the prepare before that statement runs
 * anything (the describe of a SELECT without markers runs it). Failures
 * are ignored. */
void jopt_apply_statement_options(JStmt *stmt);

#endif
