/* Connection and statement options of the bridge. Statement options live
 * mostly in the statement's scroll state, where the cursor layer reads
 * them; a few go to the JDBC objects. Cursor types and concurrencies are
 * negotiated down to what the driver's own information answers allow; an
 * option that is refused or fails leaves the stored value as it was. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cursor/scroll_state.h"
#include "jdbc/j-bridge.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-info.h"
#include "jdbc/j-wrappers.h"
#include "jdbc/j-call.h"
#include "jdbc/j-vm.h"

/* ---- negotiation table --------------------------------------------------------- */

namespace {

const int kConcurrencyChain[] = {2, 3, 4, 3, CURSOR_OPTION_END};
const CursorOptionPair kConcurrencyPairs[] = {
    {1, 1}, {2, 2}, {4, 3}, {8, 4}, {CURSOR_OPTION_END, CURSOR_OPTION_END}};
const int kCursorTypeChain[] = {2, 1, 3, 1, CURSOR_OPTION_END};
const CursorOptionPair kCursorTypePairs[] = {
    {1, 0}, {2, 1}, {4, 2}, {16, 3}, {CURSOR_OPTION_END, CURSOR_OPTION_END}};
const int kEndChain[] = {2, 1, 0, CURSOR_OPTION_END};
const CursorOptionPair kNoPairs[] = {{CURSOR_OPTION_END, CURSOR_OPTION_END}};

}  // namespace

const CursorOptionRule CursorOptionRules[3] = {
    {STMT_OPT_CONCURRENCY, 43, kConcurrencyChain, kConcurrencyPairs},
    {STMT_OPT_CURSOR_TYPE, 44, kCursorTypeChain, kCursorTypePairs},
    {0, 0, kEndChain, kNoPairs},
};

static const CursorOptionRule *rule_of(int option) {
  if (option == CursorOptionRules[0].option) return &CursorOptionRules[0];
  if (option == CursorOptionRules[1].option) return &CursorOptionRules[1];
  return &CursorOptionRules[2];
}

/* The bit of value in pairs, or 0 when the value has no pair. */
static int bit_of(const CursorOptionPair *pairs, int value) {
  for (const CursorOptionPair *p = pairs; p->bit != CURSOR_OPTION_END; p++)
    if (p->value == value) return p->bit;
  return 0;
}

/* The driver's own information entry, as the negotiation asks it. */
static const DRV_Entries own_info_entries = [] {
  DRV_Entries e{};
  e.DRV_GetInfo = jdbc_GetInfo;
  return e;
}();
static const DRV_Engine own_info_engine = {0, &own_info_entries};

/* negotiateCursorOption against the information entry of driver. */
int negotiateCursorOptionWith(const DRV_Engine *driver, DrvHandle conn, int option,
                              int32_t *value) {
  const CursorOptionRule *rule = rule_of(option);
  if (rule->info_item == 0) return *value == CURSOR_OPTION_END ? STATUS_NOT_CAPABLE : 0;
  /* A value the table does not know is refused outright: its stand-in bit
   * pattern would match almost any mask. */
  int bit = bit_of(rule->pairs, *value);
  if (bit == 0) return STATUS_NOT_CAPABLE;

  int32_t mask = 0;
  int32_t len = 0;
  if (SCS_GetInfoItem(driver, conn, static_cast<uint16_t>(rule->info_item), &mask,
                      sizeof mask, &len) != 0)
    return 0;
  if (bit & mask) return 0;

  const int *at = rule->chain;
  while (*at != CURSOR_OPTION_END && *at != *value) at++;
  if (*at == CURSOR_OPTION_END) return STATUS_NOT_CAPABLE;
  for (at++; *at != CURSOR_OPTION_END; at++) {
    if (bit_of(rule->pairs, *at) & mask) {
      *value = *at;
      return JOPT_VALUE_CHANGED;
    }
  }
  return STATUS_NOT_CAPABLE;
}

int negotiateCursorOption(ScrollState *state, int option, int32_t *value) {
  return negotiateCursorOptionWith(&own_info_engine, state->conn_handle, option, value);
}

/* ---- cursor sensitivity ------------------------------------------------------- */

int parseCursorSensitivity(const char *text) { return jdbc_cursor_sensitivity(text); }

const char *cursorSensitivityName(int mode) {
  switch (mode) {
    case 0: return "LOW";
    case 1: return "HIGH";
    case 2: return "DISABLED";
    default: return nullptr;
  }
}

int scrollOptionsMask(const JConn *conn) { return conn->cursor_sensitivity == 2 ? 17 : 31; }

/* ---- statement fields the record may not carry ----------------------------------- */

namespace {

template <class S>
int32_t get_query_timeout(const S *s) {
  if constexpr (requires(const S *p) { p->query_timeout; })
    return static_cast<int32_t>(s->query_timeout);
  else
    return 0;
}
template <class S>
int set_query_timeout(S *s, int32_t v) {
  if constexpr (requires(S *p) { p->query_timeout = 0; }) {
    s->query_timeout = v;
    return 0;
  } else {
    return -1;
  }
}
template <class S>
int32_t get_max_length(const S *s) {
  if constexpr (requires(const S *p) { p->max_length; })
    return static_cast<int32_t>(s->max_length);
  else
    return 0;
}
template <class S>
int set_max_length(S *s, int32_t v) {
  if constexpr (requires(S *p) { p->max_length = 0; }) {
    s->max_length = v;
    return 0;
  } else {
    return -1;
  }
}

}  // namespace

int32_t jstmt_query_timeout(const JStmt *stmt) { return get_query_timeout(stmt); }
int jstmt_set_query_timeout(JStmt *stmt, int32_t seconds) { return set_query_timeout(stmt, seconds); }
int32_t jstmt_max_length(const JStmt *stmt) { return get_max_length(stmt); }
int jstmt_set_max_length(JStmt *stmt, int32_t length) { return set_max_length(stmt, length); }

/* Statement.setMaxRows takes an int: a larger limit holds through the
 * fetch's own count. */
static int java_max_rows(uint32_t rows) { return rows > INT32_MAX ? 0 : static_cast<int>(rows); }

void jopt_apply_statement_options(JStmt *stmt) {
  if (!stmt || !stmt->statement) return;
  JWrapCtx quiet;
  jstmt_ctx(stmt, &quiet);
  quiet.msgs = nullptr;
  (void)Statement_setMaxRows(&quiet, stmt->statement, java_max_rows(jstmt_row_limit(stmt)));
  const int32_t seconds = jstmt_query_timeout(stmt);
  if (seconds > 0) (void)Statement_setQueryTimeout(&quiet, stmt->statement, seconds);
}

/* ---- set-option -------------------------------------------------------------------- */

enum : uint16_t {
  SCROLL_FLAG_ROWSET_SET = 0x1,
  SCROLL_FLAG_CURSOR_TYPE_SET = 0x40,
  SCROLL_FLAG_KEYSET_SET = 0x100,
};

enum { KEYSET_CLIENT_MAX = 5000, ROWSET_LIMIT = 100 };

/* The transaction settings also stay on the record once the Java
 * connection has taken them: XA open and XA close hand them on to the
 * connection they put in place. */
static int conn_option(JConn *conn, uint32_t code, void *value) {
  JWrapCtx ctx;
  jconn_ctx(conn, &ctx);
  const int32_t *iv = static_cast<const int32_t *>(value);
  int st = 0;
  switch (code) {
    case 0x22030000:
      st = Connection_setAutoCommit(&ctx, conn->connection, *iv != 0);
      if (st == 0) conn->autocommit_on = *iv != 0 ? 1 : 0;
      return st;
    case 0x22030001:
      conn->read_only = *iv != 0 ? 1 : 0;
      return 0;
    case 0x2203006C:
      st = Connection_setTransactionIsolation(&ctx, conn->connection, *iv);
      if (st == 0) conn->isolation = *iv;
      return st;
    case 0x2103006D: {
      const char *name = static_cast<const char *>(value);
      char *kept = strdup(name);
      if (!kept) {
        setErrorMsg(&conn->messages, "Memory allocation failure", STATUS_NO_MEMORY);
        return STATUS_NO_MEMORY;
      }
      st = Connection_setCatalog(&ctx, conn->connection, name);
      if (st != 0) {
        free(kept);
        return st;
      }
      free(conn->catalog);
      conn->catalog = kept;
      return 0;
    }
    case 0x2201000C:
      conn->odbc_version = *iv;
      return 0;
    case 0x22010016:
      conn->force_static = *iv;
      return 0;
    default: return STATUS_NOT_CAPABLE;
  }
}

static int set_max_rows(JStmt *stmt, JWrapCtx *ctx, int32_t value) {
  JConn *conn = stmt->conn;
  uint32_t cap = conn ? static_cast<uint32_t>(conn->max_rows) : 0;
  uint32_t want = static_cast<uint32_t>(value);
  stmt->max_rows = want;
  if (cap == 0 || (want != 0 && want <= cap)) return 0;
  stmt->max_rows = cap;
  if (stmt->statement) {
    JWrapCtx quiet = *ctx;
    quiet.msgs = nullptr;
    (void)Statement_setMaxRows(&quiet, stmt->statement, java_max_rows(jstmt_row_limit(stmt)));
  }
  return JOPT_VALUE_CHANGED;
}

static int set_cursor_type(JStmt *stmt, int32_t value) {
  ScrollState &s = stmt->scroll;
  int st = negotiateCursorOption(&s, STMT_OPT_CURSOR_TYPE, &value);
  if (st != 0 && st != JOPT_VALUE_CHANGED) return st;
  if (value == 2 && !(stmt->conn && stmt->conn->keyset_client)) {
    value = 1;
    st = JOPT_VALUE_CHANGED;
  }
  s.cursor_type = value;
  s.flags |= SCROLL_FLAG_CURSOR_TYPE_SET;
  return st;
}

static int set_concurrency(JStmt *stmt, int32_t value) {
  int st = negotiateCursorOption(&stmt->scroll, STMT_OPT_CONCURRENCY, &value);
  if (st == 0 || st == JOPT_VALUE_CHANGED) stmt->scroll.concurrency = value;
  return st;
}

static int set_keyset_size(JStmt *stmt, int32_t value) {
  ScrollState &s = stmt->scroll;
  if (value < 0) return STATUS_INVALID_ARGUMENT;
  if (stmt->conn && stmt->conn->keyset_client) {
    s.keyset_size = value > KEYSET_CLIENT_MAX ? KEYSET_CLIENT_MAX : value;
  } else {
    if (value != 0) return JOPT_VALUE_CHANGED;
    s.keyset_size = 0;
  }
  s.flags |= SCROLL_FLAG_KEYSET_SET;
  return 0;
}

static int set_rowset_size(JStmt *stmt, int32_t value) {
  ScrollState &s = stmt->scroll;
  if (value < 1) return STATUS_INVALID_ARGUMENT;
  int st = 0;
  if (!(stmt->conn && stmt->conn->no_rowset_limit) && value > ROWSET_LIMIT) {
    value = ROWSET_LIMIT;
    st = JOPT_VALUE_CHANGED;
  }
  s.rowset_size = value;
  s.flags |= SCROLL_FLAG_ROWSET_SET;
  /* The prepared by-key SELECTs hold one key group per row of the old size. */
  s.aux_flags &= static_cast<uint16_t>(~(SCS_AUX_KEYS_PREPARED | SCS_AUX_VALUES_PREPARED));
  return st;
}

/* Statement options; *describe is set when the parameters are to be
 * described once the frame is gone. */
static int stmt_option(JStmt *stmt, uint32_t code, void *value, bool *describe) {
  if (optcode_type(code) != OPTCODE_TYPE_INT) return STATUS_NOT_CAPABLE;
  JWrapCtx ctx;
  jstmt_ctx(stmt, &ctx);
  const int32_t v = *static_cast<const int32_t *>(value);
  ScrollState &s = stmt->scroll;
  switch (code) {
    case 0x32030000: {
      if (stmt->statement) {
        if (int st = Statement_setQueryTimeout(&ctx, stmt->statement, v)) return st;
      }
      /* The run the prepare made to describe a SELECT went under the old
       * timeout (a driver that runs a query at its first fetch has not run
       * it yet): the execute runs the statement again under this one. */
      if (v != jstmt_query_timeout(stmt)) stmt->flags &= static_cast<uint16_t>(~JSTMT_DESCRIBE_RAN);
      (void)jstmt_set_query_timeout(stmt, v);
      return 0;
    }
    case 0x32030001: return set_max_rows(stmt, &ctx, v);
    case 0x32030002:
      stmt->noscan = v != 0 ? 1 : 0;
      return 0;
    case 0x32030003:
      (void)jstmt_set_max_length(stmt, v);
      return 0;
    case 0x32030006: return set_cursor_type(stmt, v);
    case 0x32030007: return set_concurrency(stmt, v);
    case 0x32030008: return set_keyset_size(stmt, v);
    case 0x32030009: return set_rowset_size(stmt, v);
    case 0x3203000A:
      s.simulate_cursor = v;
      return 0;
    case 0x3203000B:
      s.retrieve_data = v;
      return 0;
    case 0x3203000C:
      s.bookmarks = v;
      return 0;
    case 0x3203000F:
      *describe = v != 0 && !stmt->params_described;
      return 0;
    case 0x3203041A:
      if (v != 1 && v != 2) return STATUS_INVALID_ARGUMENT;
      s.optimistic_columns = v;
      return 0;
    default: return STATUS_NOT_CAPABLE;
  }
}

int jdbc_SetOption(DrvHandle handle, uint32_t code, void *value) {
  uint32_t kind = optcode_kind(code);
  if (kind == OPTCODE_KIND_ENV) return jdbc_env_lookup(handle) ? STATUS_NOT_CAPABLE : STATUS_INVALID_ARGUMENT;
  if (kind != OPTCODE_KIND_CONN && kind != OPTCODE_KIND_STMT) return JINFO_UNSUPPORTED;

  if (!value) return STATUS_INVALID_ARGUMENT; /* the same status as an unknown handle */
  bool of_conn = kind == OPTCODE_KIND_CONN;
  JSlotScope scope;
  if (int rc = of_conn ? scope.enter_conn(handle) : scope.enter_stmt(handle)) return rc;
  bool describe = false;
  int st = of_conn ? conn_option(scope.conn, code, value)
                   : stmt_option(scope.stmt, code, value, &describe);
  if (describe) return describeParams(scope.stmt);
  return st;
}
