/* Scripted bottom driver: each slot notes its arguments as text, answers
 * the scripted status and writes fixed out values (listed per slot below).
 * Objects that pass to a slot are kept until scripted_reset. */
#include "tests/client/scripted_driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "agent/engine.h"
#include "agent/protocol.h"
#include "agent/rowset.h"

namespace {

// Guards all the state below. Slots run on the server thread while the test thread reads notes or
// resets.
std::mutex mu;
// One line per slot call in call order, each prefixed "slot:".
std::vector<std::string> notes;
// Row sets passed into slots, destroyed by scripted_reset.
std::vector<RowSet *> kept_rowsets;
// Column arrays handed to SetPos and BulkOperations, freed by scripted_reset.
std::vector<void *> kept_arrays;
// Texts queued by scripted_post_message, drained front-first by GetErrors.
std::deque<std::string> pending;
// Per-slot return value. It is 0 after reset unless scripted_set_status changed it.
int statuses[DRV_SLOT_COUNT];
// Marks slots explicitly scripted. Only XaRecover reads it, to choose between the scripted status
// and its found count.
bool status_set[DRV_SLOT_COUNT];
// drv_call_owner value recorded at the most recent note.
uintptr_t last_owner;
// Distinct owner values seen since the last reset; scripted_owner_count reports its size.
std::set<uintptr_t> owners;
int32_t rows_served; /* rows of the current result already fetched (3 in all) */
enum { RESULT_ROWS = 3 };

// Locks mu, so it must not be called by code that already holds mu.
int answer(int slot) {
  std::lock_guard<std::mutex> g(mu);
  return statuses[slot];
}

void note(int slot, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes "slot:" and then the caller's text, which starts with a space, e.g. "7: h=bbbb0001".
// Formatting happens outside the lock into a 2048-byte buffer, where vsnprintf truncates longer
// text. Only the append and the owner tracking run under mu.
void note(int slot, const char *fmt, ...) {
  char buf[2048];
  int n = snprintf(buf, sizeof buf, "%d:", slot);
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf + n, sizeof buf - n, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(mu);
  notes.emplace_back(buf);
  last_owner = drv_call_owner();
  owners.insert(last_owner);
}

// Maps a null string to "(null)" so printf never receives null, as in the "s1=(null)" note.
const char *s(const char *text) { return text ? text : "(null)"; }

/* "null" or "CxR" for a row set; the row set is kept. */
std::string keep(RowSet *rs) {
  if (!rs) return "null";
  char buf[64];
  // cols_used by rows_filled, e.g. a one-column set with three rows shows "1x3".
  snprintf(buf, sizeof buf, "%ux%d", rs->cols_used, rs->rows_filled);
  std::lock_guard<std::mutex> g(mu);
  kept_rowsets.push_back(rs);
  return buf;
}

// Joins the column numbers with commas, e.g. {2,5} gives "2,5", or "-" when n is 0. A non-null
// array is kept for freeing at reset.
std::string keep_columns(uint16_t *cols, uint16_t n) {
  std::string out;
  for (uint16_t i = 0; i < n; i++) out += (i ? "," : "") + std::to_string(cols[i]);
  std::lock_guard<std::mutex> g(mu);
  if (cols) kept_arrays.push_back(cols);
  return out.empty() ? "-" : out;
}

/* One column of signed 32-bit values: first * 1, first * 2, ... from the
 * given start. */
void fill_ints(RowSet *rs, int32_t rows, int32_t first, int32_t start = 0) {
  // If init or row allocation fails, the function returns silently and leaves rows_filled as it
  // was.
  if (rs_init(rs, 1) != STATUS_OK) return;
  rs->cols[0].type = RST_LONG;
  rs->cols[0].elem_len = 4;
  rs->cols_used = 1;
  if (rs_alloc_rows(rs, rows) != STATUS_OK) return;
  for (int32_t r = 0; r < rows; r++) {
    // With first=10 and start=1, row 0 holds 10*2=20; a start past the last row simply continues
    // the multiples.
    int32_t v = first * (start + r + 1);
    memcpy(rs_slot(&rs->cols[0], r), &v, 4);
    rs->cols[0].ind[r] = 0;
  }
  rs->rows_filled = rows;
}

// Every named column is described as the same 4-byte RST_LONG type. The name is copied into the
// fixed field, where snprintf may truncate it, and a strdup'd copy goes into column.
ColumnDescriptor *descs(std::initializer_list<const char *> names) {
  ColumnDescriptor *d = coldescs_alloc(names.size());
  size_t i = 0;
  for (const char *name : names) {
    snprintf(d[i].name, sizeof d[i].name, "%s", name);
    d[i].column = strdup(name);
    d[i].sql_type_desc = 4;
    d[i].sql_type = 4;
    d[i].wire_type = RST_LONG;
    d[i].buffer_len = 4;
    d[i].col_size = 10;
    i++;
  }
  return d;
}

/* Two rows with statuses 0 and 1, two rows fetched of a result of 10. */
void canned_status_rows(StatusRowSet **out, uint32_t *fetched, int32_t *size) {
  // The statuses are written only if creation succeeded, but fetched and size are set either way.
  if (srs_create(out, 2) == STATUS_OK) {
    (*out)->statuses[0] = 0;
    (*out)->statuses[1] = 1;
  }
  *fetched = 2;
  *size = 10;
}

// Shows formatID, both lengths and the first data byte in hex, e.g. XaRecover's first entry gives
// data0=80.
std::string xid_text(const XID *x) {
  char buf[96];
  snprintf(buf, sizeof buf, "fmt=%lld gtrid=%lld bqual=%lld data0=%02x",
           static_cast<long long>(x->formatID), static_cast<long long>(x->gtrid_length),
           static_cast<long long>(x->bqual_length), static_cast<unsigned char>(x->data[0]));
  return buf;
}

/* ---- the slots ---- */

int GetInfo(DrvHandle h, uint32_t code, void *buf, uint32_t buflen, uint32_t *len) {
  // The call is noted before acting. If bits 24 to 27 of code equal 2, the buffer gets the 4-byte
  // int 4242 whatever the status. Otherwise it gets the text only when the slot answers 0. For
  // example, 0x11010000 shifted right by 24 is 0x11, masked with 0xF gives 1, so the text path
  // runs.
  note(0, " h=%08x code=%08x buflen=%u len=%s", h, code, buflen, len ? "yes" : "none");
  if (((code >> 24) & 0xF) == 2) {
    int32_t v = 4242;
    memcpy(buf, &v, 4);
  } else if (answer(0) == 0) {
    strcpy(static_cast<char *>(buf), "scripted info");
  }
  return answer(0);
}
int SetOption(DrvHandle h, uint32_t code, void *value) {
  // The same bit field decides the value's type: 1 means a string, and anything else means a
  // 32-bit int is read through the pointer.
  if (((code >> 24) & 0xF) == 1)
    note(1, " h=%08x code=%08x str=%s", h, code, s(static_cast<const char *>(value)));
  else
    note(1, " h=%08x code=%08x int=%d", h, code, *static_cast<int32_t *>(value));
  return answer(1);
}
int GetErrors(DrvHandle h, MessageTexts *texts) {
  // On entry count is the maximum to return, where 0 means no limit.
  note(2, " h=%08x max=%u", h, texts->count);
  std::lock_guard<std::mutex> g(mu);
  size_t n = pending.size();
  // For example, with 3 texts pending and count 2, two are returned and one stays queued.
  if (texts->count != 0 && texts->count < n) n = texts->count;
  texts->count = 0;
  texts->native_code = 77;
  // The array and strings are allocated here and not tracked for reset, so they pass to the
  // caller.
  texts->texts = n ? static_cast<char **>(calloc(n, sizeof(char *))) : nullptr;
  for (size_t i = 0; i < n; i++) {
    texts->texts[i] = strdup(pending.front().c_str());
    pending.pop_front();
  }
  texts->count = static_cast<uint32_t>(n);
  // Reads statuses directly because mu is already held, and calling answer would lock the
  // non-recursive mutex a second time.
  return statuses[2];
}
int AllocEnv(AllocEnvArgs *a, DrvHandle *env) {
  note(3, " s1=%s s2=%s", s(a->string1), s(a->string2));
  *env = SCRIPTED_ENV;
  return answer(3);
}
int FreeEnv(DrvHandle h) { return note(4, " h=%08x", h), answer(4); }
int Connect(DrvHandle h, ConnectRecord *c, DrvHandle *conn) {
  note(5, " h=%08x class=%s url=%s user=%s password=%s ro=%d", h, s(c->driver_class), s(c->url),
       s(c->user), c->password ? "given" : "none", c->read_only);
  // The connection handle is set only on success, so a scripted failure leaves the caller's handle
  // as it was.
  if (answer(5) == 0) *conn = SCRIPTED_CONN;
  return answer(5);
}
int Disconnect(DrvHandle h) { return note(6, " h=%08x", h), answer(6); }
int AllocStmt(DrvHandle h, DrvHandle *stmt) {
  note(7, " h=%08x", h);
  *stmt = SCRIPTED_STMT;
  return answer(7);
}
int FreeStmt(DrvHandle h) { return note(8, " h=%08x", h), answer(8); }
int GetCursorName(DrvHandle h, char *buf, uint32_t buflen, uint32_t *len) {
  note(9, " h=%08x buflen=%u len=%s", h, buflen, len ? "yes" : "none");
  strcpy(buf, "SQL_CUR1");
  return answer(9);
}
int SetCursorName(DrvHandle h, const char *name) {
  return note(10, " h=%08x name=%s", h, s(name)), answer(10);
}
int Prepare(DrvHandle h, const char *sql) { return note(11, " h=%08x sql=%s", h, s(sql)), answer(11); }
int SetParams(DrvHandle h, RowSet *params) {
  return note(12, " h=%08x params=%s", h, keep(params).c_str()), answer(12);
}
int Execute(DrvHandle h) {
  note(13, " h=%08x", h);
  std::lock_guard<std::mutex> g(mu);
  // Rewinds the 3-row result so each execution serves it from the first row again.
  rows_served = 0;
  return statuses[13];
}
int Reserved14(DrvHandle h, uint16_t a, uint16_t b, uint16_t *out) {
  note(14, " h=%08x a=%u b=%u", h, a, b);
  *out = static_cast<uint16_t>(a + b);
  return answer(14);
}
int DescribeCols(DrvHandle h, uint16_t *count, ColumnDescriptor **d) {
  note(15, " h=%08x", h);
  *d = descs({"C1", "C2"});
  *count = 2;
  return answer(15);
}
int DescribeParams(DrvHandle h, uint16_t *count, ColumnDescriptor **d) {
  note(16, " h=%08x", h);
  *d = descs({"P1"});
  *count = 1;
  return answer(16);
}
int NativeSql(DrvHandle h, const char *sql, char *buf, uint32_t buflen, uint32_t *len) {
  note(17, " h=%08x sql=%s buflen=%u len=%s", h, s(sql), buflen, len ? "yes" : "none");
  // snprintf bounds the output by buflen, truncating "native(...)" when it is too small.
  snprintf(buf, buflen, "native(%s)", s(sql));
  return answer(17);
}
int SetParamDescs(DrvHandle h, uint16_t n, const ParamDesc *d) {
  // Reports fields of the last descriptor only, or zeros when n is 0.
  note(18, " h=%08x n=%u last=%d/%d/%u/%u/%d", h, n, n ? d[n - 1].sql_type : 0,
       n ? d[n - 1].c_type : 0, n ? d[n - 1].size : 0, n ? d[n - 1].scale : 0,
       n ? d[n - 1].direction : 0);
  return answer(18);
}
int Fetch(DrvHandle h, uint16_t rows, RowSet *out) {
  note(19, " h=%08x rows=%u", h, rows);
  int32_t start, n;
  {
    std::lock_guard<std::mutex> g(mu);
    start = rows_served;
    // n = min(3 - start, rows). With rows=100, the first call serves 3 starting at 0; the next
    // gets n=0 and an empty one-column set.
    n = RESULT_ROWS - start < rows ? RESULT_ROWS - start : rows;
    rows_served += n;
  }
  fill_ints(out, n, 10, start);
  return answer(19);
}
int CloseCursor(DrvHandle h) { return note(20, " h=%08x", h), answer(20); }
int Commit(DrvHandle h) { return note(21, " h=%08x", h), answer(21); }
int Rollback(DrvHandle h) { return note(22, " h=%08x", h), answer(22); }
// Static rows handed out by pointer, neither kept nor freed.
const ClientTypeRow type_rows[2] = {{5, 1, 2}, {17, 3, 4}};
int GetTypeConversions(DrvHandle h, ClientTypeList *list) {
  note(23, " h=%08x kind=%u", h, list->kind);
  // Any other kind returns STATUS_NOT_CAPABLE regardless of the scripted status and leaves rows
  // untouched.
  if (list->kind != CLIENT_TYPE_LIST_KIND) return STATUS_NOT_CAPABLE;
  list->rows.items = const_cast<ClientTypeRow *>(type_rows);
  list->rows.count = 2;
  return answer(23);
}
int MoreResults(DrvHandle h) { return note(24, " h=%08x", h), answer(24); }
int DDColumnPrivileges(DrvHandle h, const DDColumnPrivilegesParams *p) {
  note(25, " h=%08x %s/%s/%s/%s", h, s(p->qualifier), s(p->owner), s(p->table), s(p->column));
  return answer(25);
}
int DDColumns(DrvHandle h, const DDColumnsParams *p) {
  note(26, " h=%08x %s/%s/%s/%s", h, s(p->qualifier), s(p->owner), s(p->table), s(p->column));
  return answer(26);
}
int DDForeignKeys(DrvHandle h, const DDForeignKeysParams *p) {
  note(27, " h=%08x %s/%s/%s %s/%s/%s", h, s(p->pk_qualifier), s(p->pk_owner), s(p->pk_table),
       s(p->fk_qualifier), s(p->fk_owner), s(p->fk_table));
  return answer(27);
}
int DDPrimaryKeys(DrvHandle h, const DDPrimaryKeysParams *p) {
  note(28, " h=%08x %s/%s/%s", h, s(p->qualifier), s(p->owner), s(p->table));
  return answer(28);
}
int DDProcedureColumns(DrvHandle h, const DDProcedureColumnsParams *p) {
  note(29, " h=%08x %s/%s/%s/%s", h, s(p->qualifier), s(p->owner), s(p->procedure),
       s(p->column));
  return answer(29);
}
int DDProcedures(DrvHandle h, const DDProceduresParams *p) {
  note(30, " h=%08x %s/%s/%s", h, s(p->qualifier), s(p->owner), s(p->procedure));
  return answer(30);
}
int DDSpecialColumns(DrvHandle h, const DDSpecialColumnsParams *p) {
  note(31, " h=%08x %s/%s/%s %u/%u/%u", h, s(p->qualifier), s(p->owner), s(p->table),
       p->identifier_type, p->scope, p->nullable);
  return answer(31);
}
int DDStatistics(DrvHandle h, const DDStatisticsParams *p) {
  note(32, " h=%08x %s/%s/%s %u/%u", h, s(p->qualifier), s(p->owner), s(p->table), p->unique,
       p->accuracy);
  return answer(32);
}
int DDTablePrivileges(DrvHandle h, const DDTablePrivilegesParams *p) {
  note(33, " h=%08x %s/%s/%s", h, s(p->qualifier), s(p->owner), s(p->table));
  return answer(33);
}
int DDTables(DrvHandle h, const DDTablesParams *p) {
  note(34, " h=%08x %s/%s/%s/%s", h, s(p->qualifier), s(p->owner), s(p->table),
       s(p->table_types));
  return answer(34);
}
int DDTypeInfo(DrvHandle h, int16_t type) { return note(35, " h=%08x type=%d", h, type), answer(35); }
int ScrollFetch(DrvHandle h, StatusRowSet **out, int32_t row, uint32_t *fetched, int32_t *size) {
  note(36, " h=%08x row=%d", h, row);
  canned_status_rows(out, fetched, size);
  return answer(36);
}
int SetPos(DrvHandle h, int32_t row, uint16_t op, uint16_t lock, uint16_t **st, uint32_t *count,
           RowSet *values, uint16_t *cols, uint16_t ncols) {
  // Both inputs are kept before the note is written. The two-entry status array (0, 2) passes to
  // the caller untracked.
  std::string v = keep(values), c = keep_columns(cols, ncols);
  note(37, " h=%08x row=%d op=%u lock=%u values=%s cols=%s", h, row, op, lock, v.c_str(),
       c.c_str());
  *st = static_cast<uint16_t *>(calloc(2, sizeof(uint16_t)));
  (*st)[0] = 0;
  (*st)[1] = 2;
  *count = 2;
  return answer(37);
}
int Reserved38(DrvHandle h, int32_t *a, int32_t *b, uint16_t **values, uint32_t *count) {
  note(38, " h=%08x", h);
  *a = 1;
  *b = 2;
  *values = static_cast<uint16_t *>(calloc(1, sizeof(uint16_t)));
  (*values)[0] = 7;
  *count = 1;
  return answer(38);
}
int PutData(DrvHandle h, int32_t type, int16_t ind, const void *value, uint32_t size) {
  // %.*s limits printing to size bytes, so value need not be NUL-terminated; a null value prints
  // as empty.
  note(39, " h=%08x type=%d ind=%d size=%u bytes=%.*s", h, type, ind, size,
       static_cast<int>(size), value ? static_cast<const char *>(value) : "");
  return answer(39);
}
// Shared by GetData (slot 40, "abc") and GetLongData (slot 48, "long"). The value is a strdup'd
// copy, and size and length both equal its strlen.
int data_value(int slot, DrvHandle h, int32_t col, int32_t type, uint32_t buflen, void **value,
               uint32_t *size, int32_t *out_type, int32_t *length, const char *text) {
  note(slot, " h=%08x col=%d type=%d buflen=%u", h, col, type, buflen);
  *value = strdup(text);
  *size = static_cast<uint32_t>(strlen(text));
  *out_type = 1;
  *length = static_cast<int32_t>(*size);
  return answer(slot);
}
int GetData(DrvHandle h, int32_t col, int32_t type, uint32_t buflen, void **value, uint32_t *size,
            int32_t *out_type, int32_t *length) {
  return data_value(40, h, col, type, buflen, value, size, out_type, length, "abc");
}
int ExtendedFetch(DrvHandle h, StatusRowSet **out, int32_t row, uint32_t *fetched, int32_t *size,
                  int32_t orientation) {
  note(41, " h=%08x row=%d orientation=%d", h, row, orientation);
  canned_status_rows(out, fetched, size);
  return answer(41);
}
int BulkOperations(DrvHandle h, uint16_t op, const uint32_t *books, uint16_t nbooks,
                   RowSet *values, uint16_t *cols, uint16_t further, uint16_t **st,
                   uint16_t *rows, StatusRowSet **out) {
  std::string b;
  // Bookmark numbers are joined with commas, or shown as "-" when there are none.
  for (uint16_t i = 0; i < nbooks; i++) b += (i ? "," : "") + std::to_string(books[i]);
  std::string v = keep(values), c = keep_columns(cols, further);
  note(42, " h=%08x op=%u books=%s values=%s further=%u cols=%s", h, op, b.empty() ? "-" : b.c_str(),
       v.c_str(), further, c.c_str());
  *st = nbooks ? static_cast<uint16_t *>(calloc(nbooks, sizeof(uint16_t))) : nullptr;
  // The statuses are 1 to nbooks, one per bookmark; with none, the array is null and rows is 0.
  for (uint16_t i = 0; i < nbooks; i++) (*st)[i] = static_cast<uint16_t>(i + 1);
  *rows = nbooks;
  *out = nullptr;
  return answer(42);
}
int PrepareExecute(DrvHandle h, const char *sql, RowSet *params, uint16_t n, const ParamDesc *) {
  return note(43, " h=%08x sql=%s params=%s n=%u", h, s(sql), keep(params).c_str(), n),
         answer(43);
}
int PrepExecDescribe(DrvHandle h, const char *sql, RowSet *params, uint16_t n, const ParamDesc *,
                     int32_t *rowset_size, uint16_t *ncols, ColumnDescriptor **cols,
                     uint16_t *nparams, ColumnDescriptor **pd, int32_t *value) {
  note(44, " h=%08x sql=%s params=%s n=%u rowset=%d", h, s(sql), keep(params).c_str(), n,
       *rowset_size);
  *rowset_size += 1;
  *cols = descs({"C1"});
  *ncols = 1;
  *pd = descs({"P1", "P2"});
  *nparams = 2;
  *value = 99;
  return answer(44);
}
int AllocPrepare(DrvHandle h, const char *sql, int32_t type, int32_t conc, DrvHandle *stmt) {
  note(45, " h=%08x sql=%s cursor_type=%d concurrency=%d", h, s(sql), type, conc);
  *stmt = SCRIPTED_PREPARED_STMT;
  return answer(45);
}
int GetColTypes(DrvHandle h, uint16_t *count, ColumnDescriptor **d, RowSet *rows) {
  note(46, " h=%08x", h);
  *d = descs({"C1"});
  *count = 1;
  fill_ints(rows, 1, 5);
  return answer(46);
}
int FetchSplitLong(DrvHandle h, StatusRowSet **out, int32_t row, uint32_t *fetched, int32_t *size,
                   int32_t orientation) {
  note(47, " h=%08x row=%d orientation=%d", h, row, orientation);
  canned_status_rows(out, fetched, size);
  return answer(47);
}
int GetLongData(DrvHandle h, int32_t col, int32_t type, uint32_t buflen, void **value,
                uint32_t *size, int32_t *out_type, int32_t *length) {
  return data_value(48, h, col, type, buflen, value, size, out_type, length, "long");
}
int ExecBatch(DrvHandle h, uint16_t n, SqlBatchItem *items, uint16_t *count, int32_t **counts) {
  std::string list;
  for (uint16_t i = 0; i < n; i++)
    list += std::string(i ? "|" : "") + s(items[i].sql) + "[" +
            std::to_string(items[i].descs.count) + "," + keep(items[i].params) + "]";
  note(49, " h=%08x n=%u items=%s", h, n, list.c_str());
  *counts = n ? static_cast<int32_t *>(calloc(n, sizeof(int32_t))) : nullptr;
  // The counts are 1 to n, one per item.
  for (uint16_t i = 0; i < n; i++) (*counts)[i] = i + 1;
  *count = n;
  return answer(49);
}
int Reserved50(DrvHandle h, int32_t value, const char *text) {
  return note(50, " h=%08x value=%d text=%s", h, value, s(text)), answer(50);
}
int ColAttributes(DrvHandle h, uint16_t *ncols, uint16_t *nattrs, ColumnDescriptor **cols,
                  ColumnAttr **attrs) {
  note(51, " h=%08x", h);
  *cols = descs({"C1"});
  *ncols = 1;
  *attrs = static_cast<ColumnAttr *>(calloc(1, sizeof(ColumnAttr)));
  (*attrs)[0].column = 1;
  (*attrs)[0].attribute = 2;
  (*attrs)[0].kind = COLATTR_I32;
  (*attrs)[0].value.i32 = 5;
  *nattrs = 1;
  return answer(51);
}
int PrepExecDescribeEx(DrvHandle h, const char *sql, RowSet *params, uint16_t n, const ParamDesc *,
                       int32_t *rowset_size, uint16_t *ncols, ColumnDescriptor **cols,
                       uint16_t *nparams, ColumnDescriptor **pd, uint16_t *nattrs,
                       ColumnAttr **attrs, int32_t *value) {
  note(52, " h=%08x sql=%s params=%s n=%u rowset=%d", h, s(sql), keep(params).c_str(), n,
       *rowset_size);
  *rowset_size += 1;
  *cols = descs({"C1"});
  *ncols = 1;
  *pd = nullptr;
  *nparams = 0;
  *attrs = static_cast<ColumnAttr *>(calloc(1, sizeof(ColumnAttr)));
  (*attrs)[0].column = 0;
  (*attrs)[0].attribute = 3;
  (*attrs)[0].kind = COLATTR_U32;
  (*attrs)[0].value.u32 = 8;
  *nattrs = 1;
  *value = 98;
  return answer(52);
}
int CheckStmtHandle(DrvHandle h) {
  note(53, " h=%08x", h);
  // Only handles whose top 16 bits are 0xCCCC pass, e.g. cccc0001 passes and aaaa0001 fails. The
  // scripted status is never consulted.
  return (h >> 16) == 0xCCCC ? 0 : STATUS_INVALID_ARGUMENT;
}
int PrepareExecuteNamed(DrvHandle h, const char *sql, RowSet *params, uint16_t n,
                        const NamedParamDesc *d) {
  return note(54, " h=%08x sql=%s params=%s n=%u first=%s", h, s(sql), keep(params).c_str(), n,
              n ? s(d[0].name) : "-"),
         answer(54);
}
int XaClose(DrvHandle h, const char *info, int32_t rmid, int32_t flags) {
  return note(55, " h=%08x info=%s rmid=%d flags=%d", h, s(info), rmid, flags), answer(55);
}
// Shared by XaCommit, XaEnd, XaForget, XaPrepare, XaRollback and XaStart, which differ only in
// slot number.
int xa_xid(int slot, DrvHandle h, const XID *x, int32_t rmid, int32_t flags) {
  note(slot, " h=%08x %s rmid=%d flags=%d", h, xid_text(x).c_str(), rmid, flags);
  return answer(slot);
}
int XaCommit(DrvHandle h, const XID *x, int32_t r, int32_t f) { return xa_xid(56, h, x, r, f); }
int XaComplete(DrvHandle h, int32_t *handle, int32_t *retval, int32_t rmid, int32_t flags) {
  // retval is noted as an input and then overwritten with 5.
  note(57, " h=%08x handle=%s retval_in=%d rmid=%d flags=%d", h,
       handle ? std::to_string(*handle).c_str() : "none", *retval, rmid, flags);
  *retval = 5;
  return answer(57);
}
int XaEnd(DrvHandle h, const XID *x, int32_t r, int32_t f) { return xa_xid(58, h, x, r, f); }
int XaForget(DrvHandle h, const XID *x, int32_t r, int32_t f) { return xa_xid(59, h, x, r, f); }
int XaOpen(DrvHandle h, int32_t worker, const char *info, int32_t rmid, int32_t flags) {
  return note(60, " h=%08x worker=%d info=%s rmid=%d flags=%d", h, worker, s(info), rmid, flags),
         answer(60);
}
int XaPrepare(DrvHandle h, const XID *x, int32_t r, int32_t f) { return xa_xid(61, h, x, r, f); }
int XaRecover(DrvHandle h, XID *xids, int32_t capacity, int32_t rmid, int32_t flags) {
  note(62, " h=%08x capacity=%d rmid=%d flags=%d", h, capacity, rmid, flags);
  // At most 2 entries fill the caller's array, e.g. capacity 1 fills one entry and returns 1
  // unless slot 62 is scripted.
  int found = capacity < 2 ? capacity : 2;
  for (int i = 0; i < found; i++) {
    xids[i].formatID = i + 1;
    xids[i].gtrid_length = 1;
    xids[i].data[0] = static_cast<char>(0x80 + i);
  }
  std::lock_guard<std::mutex> g(mu);
  return status_set[62] ? statuses[62] : found;
}
int XaRollback(DrvHandle h, const XID *x, int32_t r, int32_t f) { return xa_xid(63, h, x, r, f); }
int XaStart(DrvHandle h, const XID *x, int32_t r, int32_t f) { return xa_xid(64, h, x, r, f); }
int SetNamedParamDescs(DrvHandle h, uint16_t n, const NamedParamDesc *d) {
  return note(65, " h=%08x n=%u first=%s", h, n, n ? s(d[0].name) : "-"), answer(65);
}

}  // namespace

// DRV_SLOT_LIST expands to one designated initializer per slot, binding DRV_<name> to the function
// of the same name above.
const DRV_Entries scripted_entries = {
#define SCRIPTED_SLOT(n, name) .DRV_##name = name,
    DRV_SLOT_LIST(SCRIPTED_SLOT)
#undef SCRIPTED_SLOT
};

// Destroys kept row sets and frees kept arrays. It then returns every slot to answering 0 and
// rewinds the fetch counter.
void scripted_reset(void) {
  std::lock_guard<std::mutex> g(mu);
  notes.clear();
  for (RowSet *rs : kept_rowsets) rs_destroy(&rs);
  kept_rowsets.clear();
  for (void *p : kept_arrays) free(p);
  kept_arrays.clear();
  pending.clear();
  memset(statuses, 0, sizeof statuses);
  memset(status_set, 0, sizeof status_set);
  last_owner = 0;
  owners.clear();
  rows_served = 0;
}

// slot must be below DRV_SLOT_COUNT. A scripted slot also switches XaRecover from its found count
// to this status.
void scripted_set_status(int slot, int status) {
  std::lock_guard<std::mutex> g(mu);
  statuses[slot] = status;
  status_set[slot] = true;
}

void scripted_post_message(const std::string &text) {
  std::lock_guard<std::mutex> g(mu);
  pending.push_back(text);
}

size_t scripted_pending_messages(void) {
  std::lock_guard<std::mutex> g(mu);
  return pending.size();
}

// Returns a copy made under the lock, so callers can inspect it while slots keep appending.
std::vector<std::string> scripted_notes(void) {
  std::lock_guard<std::mutex> g(mu);
  return notes;
}

// The pointers stay owned here and are destroyed at the next scripted_reset.
std::vector<RowSet *> scripted_kept_rowsets(void) {
  std::lock_guard<std::mutex> g(mu);
  return kept_rowsets;
}

uintptr_t scripted_last_owner(void) {
  std::lock_guard<std::mutex> g(mu);
  return last_owner;
}

size_t scripted_owner_count(void) {
  std::lock_guard<std::mutex> g(mu);
  return owners.size();
}
