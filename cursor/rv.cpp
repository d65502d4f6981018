/* Row versions of dynamic cursors, kept in QMRRVC through a private
 * connection per registered cursor. The registry (a JEnv's reserved words:
 * the driver table, the parameters-need-descriptors setting and the list of
 * RowVerConn records) changes only under the connection-list lock; driver
 * calls are made outside it, so a slow connect holds up no other client. */
#include "cursor/rv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/ks.h"
#include "cursor/scs.h"
#include "jdbc/j-layer.h"
#include "support/md5.h"

/* One private connection, held by the cursors registered on it. */
struct RowVerConn {
  uint32_t private_conn;
  uint32_t private_stmt;
  char *driver_class; /* of the saved connect record; kept, not read */
  int32_t refs;
  RowVerConn *next;
};

namespace {

// Returns the address of the link that holds the list head, so callers can append or unlink
// through a pointer-to-pointer with no special case for the first record.
RowVerConn **list_head(JEnv *env) { return &env->scs.rowver_registry; }

// Every private-connection call goes through the driver stored in the environment when its list
// was last empty, or through scs_driver when none is stored.
const DRV_Entries *registry_driver(const RowVerCtx *ctx) {
  const DRV_Engine *d = ctx->registry->scs.installed;
  return (d ? d : &scs_driver)->entries;
}

/* Unlinks the record of the context's private statement when this was its
 * last hold; null when it stays (or there is none). Caller holds the lock. */
RowVerConn *drop_hold(const RowVerCtx *ctx) {
  // Walks the addresses of the links rather than the records, so a matched record is unlinked just
  // by rewriting *p to its successor.
  for (RowVerConn **p = list_head(ctx->registry); *p; p = &(*p)->next) {
    RowVerConn *r = *p;
    if (r->private_stmt != ctx->private_stmt) continue;
    // Other holds remain, so the record stays linked and nothing is handed back to be closed.
    if (--r->refs > 0) return nullptr;
    *p = r->next;
    return r;
  }
  return nullptr;
}

// Accepts null so rv_Forget can pass drop_hold's result straight through, whether or not a record
// was unlinked.
void free_record(RowVerConn *r) {
  if (!r) return;
  free(r->driver_class);
  free(r);
}

/* The statement texts, with the cursor's handles as 8 hexadecimal digits. */
enum RvText { RV_SELECT, RV_INSERT, RV_UPDATE, RV_DELETE };

// Each text limits itself to this cursor's rows through its two handles, for example conn_handle
// 0x1A2B giving '00001A2B'. The question marks are bound later by bind_and_run, once per row.
std::string statement_text(const RowVerCtx *ctx, RvText which) {
  char hc[16], hs[16];
  snprintf(hc, sizeof hc, "%08X", ctx->conn_handle);
  snprintf(hs, sizeof hs, "%08X", ctx->stmt_handle);
  const std::string where = std::string("HCONN = '") + hc + "' AND HCURS = '" + hs + "'";
  switch (which) {
    case RV_SELECT: return "SELECT ROWVER FROM QMRRVC WHERE " + where + " AND KEYVER = ?";
    // Values go in table column order: HCONN, HCURS, then the two markers, which check_rows binds
    // as key digest then row digest.
    case RV_INSERT: return std::string("INSERT INTO QMRRVC VALUES ( '") + hc + "', '" + hs + "', ?, ?)";
    case RV_UPDATE: return "UPDATE QMRRVC SET ROWVER = ? WHERE " + where + " AND KEYVER = ?";
    case RV_DELETE: return "DELETE FROM QMRRVC WHERE " + where;
  }
  return "";
}

/* Binds the digits (one column each: character with a 16-bit length,
 * element length 36) and, when the driver wants them, their descriptors. */
int bind_digests(const RowVerCtx *ctx, const char *const *hex, uint16_t n) {
  const DRV_Entries *drv = registry_driver(ctx);
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  if (!rs) return STATUS_NO_MEMORY;
  if (int st = rs_init(rs, n)) {
    free(rs);
    return st;
  }
  // Every parameter column is the same: the 32 digits with their 2-byte length fit in the 36-byte
  // element.
  for (uint16_t i = 0; i < n; i++) rs->cols[i] = ColumnBuffer{RST_VARCHAR16, 36, nullptr, nullptr};
  rs->cols_used = n;
  if (int st = rs_alloc_rows(rs, 1)) {
    rs_destroy(&rs);
    return st;
  }
  rs->rows_filled = 1;
  for (uint16_t i = 0; i < n; i++) {
    // The slot gets the length RV_HEX_LEN in host byte order, then the digits with no terminator.
    // Indicator 0 marks the value as present, not NULL.
    unsigned char *slot = rs_slot(&rs->cols[i], 0);
    const uint16_t len = RV_HEX_LEN;
    memcpy(slot, &len, 2);
    memcpy(slot + 2, hex[i], RV_HEX_LEN);
    rs->cols[i].ind[0] = 0;
  }
  if (int st = drv->DRV_SetParams(ctx->private_stmt, rs)) return st;
  // Descriptors are bound only when the setting stored by the first registration in the
  // environment asks for them.
  if (!ctx->registry->scs.params_need_descs) return 0;
  const ParamDesc d{1, 1, RV_HEX_LEN, 0, 1};
  // Two identical descriptors cover the one or two parameters passed by this file's callers.
  const ParamDesc descs[2] = {d, d};
  return drv->DRV_SetParamDescs(ctx->private_stmt, n, descs);
}

// The statement must already be prepared. Callers prepare once, then call this for each row with
// fresh digits.
int bind_and_run(const RowVerCtx *ctx, const char *const *hex, uint16_t n) {
  if (int st = bind_digests(ctx, hex, n)) return st;
  return registry_driver(ctx)->DRV_Execute(ctx->private_stmt);
}

/* Whether column 0 of row 0 holds the digits (at most 32 characters of it
 * are compared; wide values as their characters). */
bool stored_equals(const RowSet *rs, const char *hex) {
  // Holds 128 bytes, room for 32 wide characters of 4 bytes each.
  unsigned char buf[RV_HEX_LEN * 4];
  uint32_t len = sizeof buf;
  // A missing column or a failed read counts as a mismatch, so check_rows reports the row as
  // updated.
  if (rs->cols_used < 1 || rs_get_value(rs, 0, 0, buf, &len) != STATUS_OK) return false;
  const uint32_t type = rs->cols[0].type;
  const bool wide = type == RST_WCHAR || type == RST_WSTRING || type == RST_WVARCHAR32;
  char text[RV_HEX_LEN + 1] = "";
  uint32_t n = 0;
  if (wide) {
    // Each 4-byte unit becomes one character, so the bytes 41 00 00 00 42 00 00 00 read as "AB". A
    // zero unit or one above 0x7F ends the text.
    for (uint32_t i = 0; i + 4 <= len && n < RV_HEX_LEN; i += 4) {
      uint32_t ch;
      memcpy(&ch, buf + i, 4);
      if (ch == 0 || ch > 0x7F) break;
      text[n++] = static_cast<char>(ch);
    }
  } else {
    for (; n < len && n < RV_HEX_LEN && buf[n]; n++) text[n] = static_cast<char>(buf[n]);
  }
  text[n] = 0;
  // A stored value shorter than 32 characters differs at its terminator and never matches.
  return strncmp(text, hex, RV_HEX_LEN) == 0;
}

/* n digests, freed with free. */
using DigestArray = std::unique_ptr<unsigned char[][RV_DIGEST_LEN], decltype(&free)>;
// Allocates at least one zero-filled digest, so a count of zero still yields a non-null array.
DigestArray digest_array(int32_t n) {
  return DigestArray(static_cast<unsigned char (*)[RV_DIGEST_LEN]>(
                         calloc(static_cast<size_t>(n > 0 ? n : 1), RV_DIGEST_LEN)),
                     &free);
}

}  // namespace

/* ---- digests ---------------------------------------------------------------- */

void rv_DigestHex(const unsigned char digest[RV_DIGEST_LEN], char out[RV_HEX_LEN + 1]) {
  // Each byte becomes two digits, high nibble first: 0x3C gives "3C".
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < RV_DIGEST_LEN; i++) {
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 0xF];
  }
  out[RV_HEX_LEN] = 0;
}

int RV_RowDigest(const RowSet *rs, int32_t row, unsigned char digest[RV_DIGEST_LEN]) {
  if (!rs || !digest || rs->cols_used > rs->col_capacity || (rs->cols_used && !rs->cols))
    return STATUS_GENERAL_ERROR;
  size_t total = 0;
  for (uint16_t c = 0; c < rs->cols_used; c++) {
    if (rs_is_long_type(rs->cols[c].type)) continue;
    // Guards the sum against wrapping and reports that case as out of memory.
    if (total > SIZE_MAX - rs->cols[c].elem_len) return STATUS_NO_MEMORY;
    total += rs->cols[c].elem_len;
  }
  std::unique_ptr<unsigned char, decltype(&free)> buf(
      static_cast<unsigned char *>(calloc(total ? total : 1, 1)), &free);
  if (!buf) return STATUS_NO_MEMORY;
  size_t at = 0;
  for (uint16_t c = 0; c < rs->cols_used; c++) {
    const ColumnBuffer &col = rs->cols[c];
    if (rs_is_long_type(col.type)) continue;
    uint32_t len = col.elem_len;
    // On entry len is the column's capacity; on return it is the bytes written, and the next value
    // starts right after them.
    if (int st = rs_get_value(rs, row, c, buf.get() + at, &len)) return st;
    at += len;
  }
  Md5Context md5;
  md5_init(&md5);
  // md5_update takes a 32-bit length, so the buffer is fed in pieces of at most 0x40000000 bytes.
  for (size_t done = 0; done < total;) {
    const uint32_t part = total - done > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(total - done);
    md5_update(&md5, buf.get() + done, part);
    done += part;
  }
  md5_final(digest, &md5);
  return 0;
}

/* ---- registration ----------------------------------------------------------- */

int RV_Register(RowVerCtx *ctx, const DRV_Engine *driver, uint32_t conn, uint32_t stmt,
                int32_t params_need_descs) {
  JConn *c = jdbc_conn_lookup(conn);
  if (!ctx || !driver || !c || !c->env) return STATUS_GENERAL_ERROR;
  JEnv *env = c->env;
  ConnectRecord *record = nullptr;
  // Fails before anything is allocated when the connection has no saved connect record.
  if (int st = scs_p_CopySavedConnect(env, conn, &record)) return st;
  RowVerConn *r = static_cast<RowVerConn *>(calloc(1, sizeof(RowVerConn)));
  if (!r) {
    scs_p_FreeConnectRecord(record);
    return STATUS_NO_MEMORY;
  }
  const DRV_Entries *drv = driver->entries;
  // Connects through the caller's driver without the lock, so a slow connect blocks no other
  // registration.
  int st = drv->DRV_Connect(c->scs.env_handle, record, &r->private_conn);
  if (!st) {
    /* The versions are kept outside the user's transaction, whatever the
     * agent's autocommit default. */
    int32_t on = 1;
    st = drv->DRV_SetOption(r->private_conn, 0x22030000, &on);
    if (!st) st = drv->DRV_AllocStmt(r->private_conn, &r->private_stmt);
    if (!st) scs_p_OwnStatement(r->private_stmt);
    // If the option or the allocation fails, the new connection is closed. The failing step's
    // status is returned, not the disconnect's.
    if (st) (void)drv->DRV_Disconnect(r->private_conn);
  }
  if (st) {
    scs_p_FreeConnectRecord(record);
    free(r);
    return st;
  }
  // The driver class moves into the record. Clearing the record's pointer keeps
  // scs_p_FreeConnectRecord from freeing it.
  r->driver_class = record->driver_class;
  record->driver_class = nullptr;
  scs_p_FreeConnectRecord(record);
  r->refs = 1;
  {
    std::lock_guard<std::mutex> lock(scs_conn_list_lock);
    RowVerConn **p = list_head(env);
    // Only a registration into an empty list stores the driver and the descriptor setting. Later
    // ones, while any record remains, use the stored values whatever they pass.
    if (!*p) {
      env->scs.installed = driver;
      env->scs.params_need_descs = params_need_descs;
    }
    while (*p) p = &(*p)->next;
    *p = r;
  }
  // The context is filled only after its record is linked, so a failed registration leaves it
  // untouched.
  ctx->registry = env;
  ctx->conn_handle = conn;
  ctx->stmt_handle = stmt;
  ctx->private_stmt = r->private_stmt;
  return 0;
}

int RV_Release(RowVerCtx *ctx) {
  // A cleared context fails rv_Registered, so calling this a second time is a no-op that returns
  // 0.
  if (!ctx || !rv_Registered(ctx)) return 0;
  RowVerConn *gone;
  {
    std::lock_guard<std::mutex> lock(scs_conn_list_lock);
    // Only the unlink happens under the lock. The statement is freed and the connection closed
    // afterwards.
    gone = drop_hold(ctx);
  }
  if (gone) {
    const DRV_Entries *drv = registry_driver(ctx);
    (void)drv->DRV_FreeStmt(gone->private_stmt);
    (void)drv->DRV_Disconnect(gone->private_conn);
    free_record(gone);
  }
  *ctx = RowVerCtx{};
  return 0;
}

// Unlike RV_Release, the last hold frees only the record, inside the lock, with no driver call.
void rv_Forget(RowVerCtx *ctx) {
  if (!ctx || !rv_Registered(ctx)) return;
  {
    std::lock_guard<std::mutex> lock(scs_conn_list_lock);
    free_record(drop_hold(ctx));
  }
  *ctx = RowVerCtx{};
}

/* ---- messages ----------------------------------------------------------------- */

void rv_TakeErrors(RowVerCtx *ctx) {
  if (!ctx || !rv_Registered(ctx)) return;
  // Only the handle is copied under the lock; the statement and connection lookups happen after it
  // is released. If no record matches, nothing moves.
  uint32_t private_conn = 0;
  {
    std::lock_guard<std::mutex> lock(scs_conn_list_lock);
    for (RowVerConn *r = *list_head(ctx->registry); r; r = r->next)
      if (r->private_stmt == ctx->private_stmt) private_conn = r->private_conn;
  }
  if (!private_conn) return;
  JStmt *cursor = jdbc_stmt_lookup(ctx->stmt_handle);
  JStmt *ps = jdbc_stmt_lookup(ctx->private_stmt);
  JConn *pc = jdbc_conn_lookup(private_conn);
  if (!cursor || !ps || !pc) return;
  // The statement's messages come first, then the connection's. Each source head is cleared, so a
  // message sits on one list only.
  listAppend(&cursor->messages, ps->messages.head);
  ps->messages.head = nullptr;
  listAppend(&cursor->messages, pc->messages.head);
  pc->messages.head = nullptr;
}

/* ---- the version statements ------------------------------------------------------ */

int RV_Delete(RowVerCtx *ctx) {
  if (!ctx || !rv_Registered(ctx)) return STATUS_GENERAL_ERROR;
  const DRV_Entries *drv = registry_driver(ctx);
  int st = drv->DRV_Prepare(ctx->private_stmt, statement_text(ctx, RV_DELETE).c_str());
  if (!st) st = drv->DRV_Execute(ctx->private_stmt);
  if (st) {
    SCS_KeepErrors(ctx->stmt_handle, 1);
    rv_TakeErrors(ctx);
    if (JStmt *cursor = jdbc_stmt_lookup(ctx->stmt_handle)) setError(&cursor->messages, STATUS_CHECK_QMRRVC);
    SCS_KeepErrors(ctx->stmt_handle, 0);
  }
  return st;
}

int RV_UpdateVersions(RowVerCtx *ctx, const unsigned char (*keys)[RV_DIGEST_LEN],
                      const unsigned char (*rows)[RV_DIGEST_LEN], uint16_t *statuses,
                      int32_t count) {
  // A count of zero or less accepts null arrays; only the prepare runs and its status is returned.
  if (!ctx || !rv_Registered(ctx) || (count > 0 && (!keys || !rows || !statuses)))
    return STATUS_GENERAL_ERROR;
  const DRV_Entries *drv = registry_driver(ctx);
  int last = drv->DRV_Prepare(ctx->private_stmt, statement_text(ctx, RV_UPDATE).c_str());
  if (last) return last;
  for (int32_t i = 0; i < count; i++) {
    // Only rows marked updated are rewritten; every other status is left as it is.
    if (statuses[i] != KS_ROW_UPDATED) continue;
    char rowver[RV_HEX_LEN + 1], keyver[RV_HEX_LEN + 1];
    rv_DigestHex(rows[i], rowver);
    rv_DigestHex(keys[i], keyver);
    // The order matches the text: the new ROWVER first, then the KEYVER that selects the row.
    const char *params[2] = {rowver, keyver};
    last = bind_and_run(ctx, params, 2);
    int32_t touched = 0;
    uint32_t len = 0;
    if (!last) last = drv->DRV_GetInfo(ctx->private_stmt, 0x32010000, &touched, 4, &len);
    // last is overwritten per row. If row 0 fails and row 1 succeeds, 0 is returned while row 0 is
    // marked as an error.
    if (last || touched < 1) statuses[i] = KS_ROW_ERROR;
  }
  return last;
}

/* The check proper; its caller moves the private messages on failure. */
static int check_rows(RowVerCtx *ctx, const KeySet *ks, const RowSet *rows, uint16_t *statuses) {
  const int32_t n = rows->rows_filled;
  // Key row i pairs with fetched row i, so the key set needs at least n rows.
  if (!ks || !ks->rows || ks->rows->rows_filled < n) return STATUS_GENERAL_ERROR;
  DigestArray keys = digest_array(n), vals = digest_array(n);
  if (!keys || !vals) return STATUS_NO_MEMORY;
  for (int32_t i = 0; i < n; i++) {
    // Digests are computed for every row, including rows in error, before any statement is
    // prepared.
    if (int st = RV_RowDigest(ks->rows, i, keys[i])) return st;
    if (int st = RV_RowDigest(rows, i, vals[i])) return st;
  }
  const DRV_Entries *drv = registry_driver(ctx);
  if (int st = drv->DRV_Prepare(ctx->private_stmt, statement_text(ctx, RV_SELECT).c_str())) return st;
  bool changed = false, unseen = false;
  /* A row whose values could not be read (an error in its row) has no
   * version to compare or store: it stays an error. */
  auto in_error = [&](int32_t i) { return ks->statuses && ks->statuses[i] == KS_ROW_ERROR; };
  for (int32_t i = 0; i < n; i++) {
    if (in_error(i)) {
      statuses[i] = KS_ROW_ERROR;
      continue;
    }
    char keyver[RV_HEX_LEN + 1], rowver[RV_HEX_LEN + 1];
    rv_DigestHex(keys[i], keyver);
    rv_DigestHex(vals[i], rowver);
    const char *params[1] = {keyver};
    if (int st = bind_and_run(ctx, params, 1)) return st;
    RowSet stored{};
    // Asks for up to two rows so that a duplicate version is seen: two rows found return a general
    // error.
    int st = drv->DRV_Fetch(ctx->private_stmt, 2, &stored);
    const int32_t found = stored.rows_filled;
    const bool same = !st && found == 1 && stored_equals(&stored, rowver);
    // The fetched rows are freed before the status is checked, so the early returns below leak
    // nothing.
    rs_free(&stored);
    if (st) return st;
    if (found > 1) return STATUS_GENERAL_ERROR;
    // No stored version gives ADDED, which the insert pass below turns to OK. One equal version
    // gives OK; one different version gives UPDATED.
    statuses[i] = found == 0 ? KS_ROW_ADDED : same ? KS_ROW_OK : KS_ROW_UPDATED;
    changed = changed || statuses[i] == KS_ROW_UPDATED;
    unseen = unseen || statuses[i] == KS_ROW_ADDED;
  }
  // Updates and inserts run only after the select pass, because each re-prepares the same private
  // statement with another text.
  if (changed) {
    if (int st = RV_UpdateVersions(ctx, keys.get(), vals.get(), statuses, n)) return st;
  }
  if (!unseen) return 0;
  if (int st = drv->DRV_Prepare(ctx->private_stmt, statement_text(ctx, RV_INSERT).c_str())) return st;
  for (int32_t i = 0; i < n; i++) {
    if (statuses[i] != KS_ROW_ADDED) continue;
    // A row is marked as an error until its insert succeeds. On a failure the function returns,
    // and later added rows keep their ADDED status.
    statuses[i] = KS_ROW_ERROR;
    char keyver[RV_HEX_LEN + 1], rowver[RV_HEX_LEN + 1];
    rv_DigestHex(keys[i], keyver);
    rv_DigestHex(vals[i], rowver);
    const char *params[2] = {keyver, rowver};
    if (int st = bind_and_run(ctx, params, 2)) return st;
    statuses[i] = KS_ROW_OK;
  }
  return 0;
}

int RV_CheckRows(RowVerCtx *ctx, const KeySet *ks, const RowSet *rows, uint16_t *statuses) {
  if (!ctx || !rows || !statuses || !rv_Registered(ctx)) return STATUS_GENERAL_ERROR;
  // An empty fetch returns 0 without touching the statuses or calling the driver.
  if (rows->rows_filled <= 0) return 0;
  int st = check_rows(ctx, ks, rows, statuses);
  if (st) rv_TakeErrors(ctx);
  return st;
}
