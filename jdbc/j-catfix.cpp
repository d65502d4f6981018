/* Catalog result fix-ups: JDBC codes, layouts and type names of catalog rows
 * turned into ODBC ones as the fetch hands each row set over; the type
 * information descriptors and the fixed type information of Presto. Hooks
 * touch only columns the row set has, never write past a slot, and compute
 * sizes in 64 bits clamped to 32. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "agent/rowset.h"
#include "jdbc/j-bridge.h"
#include "jdbc/j-call.h"
#include "support/sql_types.h"
#include "jdbc/j-common.h"
#include "jdbc/j-cat.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-wrappers.h"

/* ---- Descriptors --------------------------------------------------------- */

int cat_set_desc(ColumnDescriptor *d, const char *name, int kind, int nullable, int utf8) {
  memset(d, 0, sizeof *d);
  strncpy(d->name, name, COLDESC_NAME_MAX);
  d->column = strdup(name);
  if (!d->column) return STATUS_NO_MEMORY;
  bool wide = utf8 == JMODE_UTF8;
  int32_t type = 0, wire = 0;
  uint32_t size = 0, disp = 0, buf = 0;
  switch (kind) {
    case CATK_V128:
    case CATK_V254:
      size = disp = kind == CATK_V128 ? 128 : 254;
      buf = size + 1;
      type = wide ? -9 : 12;
      wire = wide ? RST_WSTRING : RST_STRING;
      break;
    case CATK_N128: /* plain VARCHAR(128) in every mode */
      size = disp = 128;
      buf = 129;
      type = 12;
      wire = RST_STRING;
      break;
    case CATK_A1:
      size = disp = 1;
      buf = 2;
      type = 12;
      wire = RST_STRING;
      break;
    case CATK_S:
      type = 5, size = 5, disp = 6, buf = 2, wire = RST_SHORT;
      break;
    case CATK_I:
    default:
      type = 4, size = 10, disp = 11, buf = 4, wire = RST_LONG;
      break;
  }
  d->sql_type_desc = static_cast<int16_t>(type);
  d->sql_type = type;
  d->flags = (nullable & COLDESC_NULLABLE_MASK) | (COLDESC_UPDATABLE_UNKNOWN << COLDESC_UPDATABLE_SHIFT);
  d->col_size = size;
  d->scale = 0;
  d->display_size = disp;
  d->wire_type = wire;
  d->buffer_len = buf;
  return 0;
}

int cat_build_descs(JStmt *stmt, const CatCol *cols, int n, int utf8) {
  ColumnDescriptor *d = coldescs_alloc(static_cast<size_t>(n));
  if (!d) return STATUS_NO_MEMORY;
  for (int i = 0; i < n; i++) {
    if (cat_set_desc(&d[i], cols[i].name, cols[i].kind, cols[i].nullable, utf8)) {
      coldescs_free(d, static_cast<size_t>(n));
      return STATUS_NO_MEMORY;
    }
    if (cols[i].kind == CATK_V128 && stmt->catalog_name_size > 128) {
      d[i].col_size = d[i].display_size = stmt->catalog_name_size;
      d[i].buffer_len = stmt->catalog_name_size + 1u;
    }
  }
  coldescs_free(stmt->cols, stmt->ncols);
  stmt->cols = d;
  stmt->ncols = static_cast<uint16_t>(n);
  stmt->flags |= JSTMT_DESCRIBED;
  return 0;
}

void cat_bool_column(ColumnDescriptor *d) {
  d->wire_type = RST_UTINYINT;
  d->buffer_len = 1;
}

int cat_driver_col_type(JStmt *stmt, int col, int driver_cols, int *type) {
  *type = 5;
  if (col > driver_cols || !stmt->result_md || !stmt->jenv) return 0;
  JWrapCtx ctx;
  jstmt_ctx(stmt, &ctx);
  ctx.msgs = nullptr;
  if (ResultSetMetaData_getColumnType(&ctx, stmt->result_md, col, type)) {
    *type = 5;
    return 0;
  }
  return 1;
}

static const CatCol kTypeInfoCols[] = {
    {"TYPE_NAME", CATK_V128, 0},         {"DATA_TYPE", CATK_S, 0},
    {"COLUMN_SIZE", CATK_I, 1},          {"LITERAL_PREFIX", CATK_N128, 1},
    {"LITERAL_SUFFIX", CATK_N128, 1},    {"CREATE_PARAMS", CATK_V128, 1},
    {"NULLABLE", CATK_S, 0},             {"CASE_SENSITIVE", CATK_S, 0},
    {"SEARCHABLE", CATK_S, 0},           {"UNSIGNED_ATTRIBUTE", CATK_S, 1},
    {"FIXED_PREC_SCALE", CATK_S, 0},     {"AUTO_UNIQUE_VALUE", CATK_S, 1},
    {"LOCAL_TYPE_NAME", CATK_V128, 1},   {"MINIMUM_SCALE", CATK_S, 1},
    {"MAXIMUM_SCALE", CATK_S, 1},        {"SQL_DATA_TYPE", CATK_S, 0},
    {"SQL_DATETIME_SUB", CATK_S, 1},     {"NUM_PREC_RADIX", CATK_S, 1},
    {"INTERVAL_PRECISION", CATK_S, 1},
};
static_assert(sizeof kTypeInfoCols / sizeof kTypeInfoCols[0] == 19, "19 type-information columns");

int cat_TypeInfoColDescs(JStmt *stmt, int driver_cols, int kind) {
  /* The built-in rows are plain bytes whatever the statement's mode. */
  int utf8 = kind == JCAT_BUILTIN_TYPE_INFO ? JMODE_PLATFORM : stmt->utf8;
  if (cat_build_descs(stmt, kTypeInfoCols, 19, utf8)) return STATUS_NO_MEMORY;
  /* Columns JDBC delivers as booleans travel as one byte. */
  static const int bool_cols[] = {8, 10, 11, 12};
  for (int c : bool_cols) {
    int t = 5;
    if (cat_driver_col_type(stmt, c, driver_cols, &t) && t != 5) cat_bool_column(&stmt->cols[c - 1]);
  }
  return 0;
}

/* ---- Cell access ------------------------------------------------------------ */

namespace {

bool is_wide(const ColumnBuffer *c) {
  return c->type == RST_WCHAR || c->type == RST_WSTRING || c->type == RST_WVARCHAR32;
}

int64_t get_int(const ColumnBuffer *c, int r) {
  const unsigned char *p = rs_slot(c, r);
  switch (c->type) {
    case RST_UTINYINT: case RST_BIT: return p[0];
    case RST_STINYINT: return static_cast<int8_t>(p[0]);
    case RST_SHORT: { int16_t v; memcpy(&v, p, 2); return v; }
    case RST_USHORT: { uint16_t v; memcpy(&v, p, 2); return v; }
    case RST_LONG: { int32_t v; memcpy(&v, p, 4); return v; }
    case RST_ULONG: { uint32_t v; memcpy(&v, p, 4); return v; }
    default: return 0;
  }
}

/* Writes v with the column's width and marks it present. A value the
 * mapping writes is a value even when it is -1 (SQL_LONGVARCHAR); only
 * put_none leaves the "no value" marker. */
void put_int(ColumnBuffer *c, int r, int64_t v) {
  unsigned char *p = rs_slot(c, r);
  switch (c->type) {
    case RST_UTINYINT: case RST_BIT: case RST_STINYINT: p[0] = static_cast<unsigned char>(v); break;
    case RST_SHORT: case RST_USHORT: { int16_t x = static_cast<int16_t>(v); memcpy(p, &x, 2); break; }
    case RST_LONG: case RST_ULONG: { int32_t x = static_cast<int32_t>(v); memcpy(p, &x, 4); break; }
    default: return;
  }
  c->ind[r] = 0;
}

/* The value -1, marked NULL. */
void put_none(ColumnBuffer *c, int r) {
  put_int(c, r, -1);
  c->ind[r] = -1;
}

bool null_at(const ColumnBuffer *c, int r) { return c->ind[r] == -1; }

void mark_if_set(ColumnBuffer *c, int r) {
  if (get_int(c, r) != -1) c->ind[r] = 0;
}

int32_t clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

/* Writes an ASCII text into a text slot, cut to what the slot holds. */
void put_text(ColumnBuffer *c, int r, const char *s) {
  unsigned char *p = rs_slot(c, r);
  size_t n = strlen(s);
  size_t el = c->elem_len;
  if (is_wide(c)) {
    size_t hdr = c->type == RST_WVARCHAR32 ? 4 : 0;
    if (el < hdr) return;
    size_t cap = (el - hdr) / 4;
    bool term = c->type == RST_WSTRING;
    if (term && cap) cap--;
    size_t k = n < cap ? n : cap;
    for (size_t i = 0; i < k; i++) {
      uint32_t ch = static_cast<unsigned char>(s[i]);
      memcpy(p + hdr + 4 * i, &ch, 4);
    }
    if (term || c->type == RST_WCHAR)
      memset(p + hdr + 4 * k, 0, el - hdr - 4 * k);
    if (hdr) {
      uint32_t cnt = static_cast<uint32_t>(k);
      memcpy(p, &cnt, 4);
    }
  } else if (c->type == RST_VARCHAR32) {
    if (el < 4) return;
    size_t k = n < el - 4 ? n : el - 4;
    memcpy(p + 4, s, k);
    uint32_t cnt = static_cast<uint32_t>(k);
    memcpy(p, &cnt, 4);
  } else {
    if (el == 0) return;
    size_t k = n < el - 1 ? n : el - 1;
    memcpy(p, s, k);
    memset(p + k, 0, el - k);
  }
  c->ind[r] = 0;
}

/* The text of a slot as ASCII bytes (wide characters above 0x7F become
 * 0xFF so they never match an ASCII name); at most cap - 1 bytes. */
void get_text(const ColumnBuffer *c, int r, char *out, size_t cap) {
  const unsigned char *p = rs_slot(c, r);
  size_t el = c->elem_len, k = 0;
  if (is_wide(c)) {
    size_t hdr = c->type == RST_WVARCHAR32 ? 4 : 0;
    size_t n = el >= hdr ? (el - hdr) / 4 : 0;
    if (hdr && el >= 4) {
      uint32_t cnt;
      memcpy(&cnt, p, 4);
      if (cnt < n) n = cnt;
    }
    for (size_t i = 0; i < n && k + 1 < cap; i++) {
      uint32_t ch;
      memcpy(&ch, p + hdr + 4 * i, 4);
      if (ch == 0) break;
      out[k++] = ch < 0x80 ? static_cast<char>(ch) : '\xFF';
    }
  } else if (c->type == RST_VARCHAR32) {
    uint32_t cnt = 0;
    if (el >= 4) memcpy(&cnt, p, 4);
    size_t n = el >= 4 ? el - 4 : 0;
    if (cnt < n) n = cnt;
    for (size_t i = 0; i < n && k + 1 < cap; i++) out[k++] = static_cast<char>(p[4 + i]);
  } else {
    for (size_t i = 0; i < el && p[i] && k + 1 < cap; i++) out[k++] = static_cast<char>(p[i]);
  }
  out[k] = '\0';
}

/* Positions of the columns the DATA_TYPE mapping reads and writes; -1 for
 * a column the result does not have. */
struct MapCols {
  int data_type, type_name, column_size, buffer_length, sql_data_type, datetime_sub, octet;
  bool type_info; /* the type-information differences */
};

/* SQL_DATA_TYPE of every date, time and timestamp type. */
constexpr int64_t kDatetimeCode = 9;

/* What the mapping does with one driver DATA_TYPE. */
struct MapRule {
  int64_t data_type = 0;     /* the ODBC DATA_TYPE */
  int64_t sql_data_type = 0; /* = data_type, or 9 for the datetime types */
  int64_t sub = -2;          /* SQL_DATETIME_SUB; -2: not set */
  int64_t presto_size = -1;  /* COLUMN_SIZE on Presto; -1: kept */
  bool fill = false;         /* BUFFER_LENGTH := COLUMN_SIZE + 2 when it is -1 */
  bool decimal_name = false; /* TYPE_NAME "decimal" */
  bool size_always = false;  /* the size is set whatever the type-information rule */
};

/* The rule for driver type `type` (a java.sql.Types value). other_unsized:
 * an OTHER column of size 0 (not asked for type information); name: the
 * TYPE_NAME, read only for OTHER on Presto. */
MapRule rule_for(const CatTraits &t, int64_t type, bool type_info, bool other_unsized, const char *name) {
  MapRule m;
  m.data_type = type;
  bool datetime_sdt = false;
  const bool W = t.wide, J = t.jet_fix, P = t.presto, V3 = t.v3;
  auto datetime = [&](int64_t v2, int64_t v3, int64_t code, int64_t size) {
    m.data_type = V3 ? v3 : v2;
    datetime_sdt = true;
    m.sub = code;
    m.presto_size = size;
  };
  switch (type) {
    case SQLTYPE_BIGINT:
      m.data_type = J ? SQLTYPE_DECIMAL : SQLTYPE_BIGINT;
      m.presto_size = 19;
      m.fill = true;
      m.decimal_name = J;
      break;
    case SQLTYPE_NUMERIC:
      m.data_type = J ? SQLTYPE_DECIMAL : SQLTYPE_NUMERIC;
      m.fill = true;
      m.decimal_name = J;
      break;
    case SQLTYPE_DECIMAL:
      m.fill = true;
      break;
    case SQLTYPE_LONGVARBINARY: case SQLTYPE_VARBINARY: case SQLTYPE_BINARY: case SQLTYPE_LONGVARCHAR: case SQLTYPE_CHAR: case SQLTYPE_VARCHAR:
      m.presto_size = 0x3FFFFFFF;
      break;
    case SQLTYPE_BIT: case SQLTYPE_TINYINT: case SQLTYPE_INTEGER: case SQLTYPE_SMALLINT: case SQLTYPE_FLOAT: case SQLTYPE_REAL:
      break;
    case SQLTYPE_DOUBLE:
      m.presto_size = 17;
      break;
    case JDBCTYPE_BOOLEAN:
      m.data_type = SQLTYPE_BIT;
      m.presto_size = 1;
      break;
    case SQLTYPE_DATE: case SQLTYPE_TYPE_DATE: datetime(SQLTYPE_DATE, SQLTYPE_TYPE_DATE, 1, 10); break;
    case SQLTYPE_TIME: case SQLTYPE_TYPE_TIME: datetime(SQLTYPE_TIME, SQLTYPE_TYPE_TIME, 2, 8); break;
    case SQLTYPE_TIMESTAMP: case SQLTYPE_TYPE_TIMESTAMP: datetime(SQLTYPE_TIMESTAMP, SQLTYPE_TYPE_TIMESTAMP, 3, 27); break;
    case JDBCTYPE_NCHAR:
      m.data_type = W ? SQLTYPE_WCHAR : SQLTYPE_CHAR;
      m.presto_size = 0x3FFFFFFF;
      break;
    case JDBCTYPE_NVARCHAR:
      m.data_type = W ? SQLTYPE_WVARCHAR : SQLTYPE_VARCHAR;
      m.presto_size = 0x3FFFFFFF;
      break;
    case JDBCTYPE_LONGNVARCHAR:
      if (P) {
        m.data_type = W ? SQLTYPE_WVARCHAR : SQLTYPE_VARCHAR;
        m.presto_size = 0x3FFFFFFF;
      } else {
        m.data_type = W ? SQLTYPE_WLONGVARCHAR : SQLTYPE_LONGVARCHAR;
      }
      break;
    case SQLTYPE_WLONGVARCHAR:
      if (P) {
        m.data_type = SQLTYPE_WVARCHAR;
        m.presto_size = 0x3FFFFFFF;
      }
      break;
    case JDBCTYPE_ROWID: case JDBCTYPE_VARIANT: m.data_type = SQLTYPE_BINARY; break;
    case JDBCTYPE_DATETIME_OFFSET: m.data_type = SQLTYPE_VARCHAR; break;
    case JDBCTYPE_DATALINK: m.data_type = SQLTYPE_VARCHAR; break;
    case JDBCTYPE_BLOB: m.data_type = SQLTYPE_LONGVARBINARY; break;
    case JDBCTYPE_CLOB: case JDBCTYPE_SQLXML: case JDBCTYPE_NCLOB: m.data_type = W ? SQLTYPE_WLONGVARCHAR : SQLTYPE_LONGVARCHAR; break;
    case JDBCTYPE_OTHER:
      if (!P) {
        if (type_info || !other_unsized) m.data_type = W ? SQLTYPE_WVARCHAR : SQLTYPE_VARCHAR;
        else m.data_type = W ? SQLTYPE_WLONGVARCHAR : SQLTYPE_LONGVARCHAR;
      } else {
        const char *n = name ? name : "";
        m.size_always = true;
        if (strcmp(n, "date") == 0) datetime(SQLTYPE_DATE, SQLTYPE_TYPE_DATE, 1, 10);
        else if (strncmp(n, "timestamp", 9) == 0 || strncmp(n, "interval ", 9) == 0)
          datetime(SQLTYPE_TIMESTAMP, SQLTYPE_TYPE_TIMESTAMP, 3, 27);
        else if (strncmp(n, "time", 4) == 0) datetime(SQLTYPE_TIME, SQLTYPE_TYPE_TIME, 2, 8);
        else {
          m.data_type = SQLTYPE_LONGVARBINARY;
          m.presto_size = 0x3FFFFFFF;
        }
      }
      break;
    default:
      m.data_type = 0;
      break;
  }
  /* SQL_DATA_TYPE is never NULL: the DATA_TYPE itself, but the one
   * datetime code for the date and time types. */
  m.sql_data_type = datetime_sdt ? kDatetimeCode : m.data_type;
  return m;
}

/* How CHAR_OCTET_LENGTH counts an ODBC type: bytes per character of a
 * character type, 1 for a binary type, 0 for a type without one. */
int octets_per_unit(const CatTraits &t, int64_t data_type) {
  switch (data_type) {
    case SQLTYPE_CHAR: case SQLTYPE_VARCHAR: case SQLTYPE_LONGVARCHAR:
    case SQLTYPE_WCHAR: case SQLTYPE_WVARCHAR: case SQLTYPE_WLONGVARCHAR:
      return t.char_bytes;
    case SQLTYPE_BINARY: case SQLTYPE_VARBINARY: case SQLTYPE_LONGVARBINARY:
      return 1;
    default:
      return 0;
  }
}

/* Maps row r. The CHAR_OCTET_LENGTH column, when the result has it, holds
 * the driver's value or NULL on entry. */
void map_row(const CatTraits &t, RowSet *rs, int r, const MapCols &m) {
  auto col = [&](int i) -> ColumnBuffer * { return i >= 0 && i < rs->cols_used ? &rs->cols[i] : nullptr; };
  ColumnBuffer *dt = col(m.data_type), *tn = col(m.type_name), *cs = col(m.column_size),
               *bl = col(m.buffer_length), *sdt = col(m.sql_data_type), *sub = col(m.datetime_sub),
               *oct = col(m.octet);
  if (!dt) return;
  const int64_t type = get_int(dt, r);
  char name[64] = "";
  if (type == JDBCTYPE_OTHER && t.presto && tn) get_text(tn, r, name, sizeof name);
  const bool other_unsized = cs && get_int(cs, r) == 0;
  const MapRule rule = rule_for(t, type, m.type_info, other_unsized, name);
  put_int(dt, r, rule.data_type);
  if (sdt) put_int(sdt, r, rule.sql_data_type);
  if (sub && rule.sub != -2) put_int(sub, r, rule.sub);
  if (cs && t.presto && rule.presto_size >= 0 && (!m.type_info || rule.size_always))
    put_int(cs, r, rule.presto_size);
  if (rule.decimal_name && tn) put_text(tn, r, "decimal");
  if (rule.fill && bl && cs && get_int(bl, r) == -1) put_int(bl, r, clamp32(get_int(cs, r) + int64_t{2}));
  /* The driver's octet length stands; without one, a character or binary
   * column's is its size in the bytes the agent delivers it in. */
  if (oct && null_at(oct, r)) {
    const int per = octets_per_unit(t, rule.data_type);
    if (per && cs && !null_at(cs, r) && get_int(cs, r) >= 0) put_int(oct, r, clamp32(get_int(cs, r) * per));
    else put_none(oct, r);
  }
}

}  // namespace

CatTraits cat_traits(const JStmt *stmt) {
  CatTraits t{};
  t.wide = stmt->utf8 == JMODE_UTF8;
  /* As the result slots hold them: 32-bit characters in UTF-8 mode, else
   * the bytes of the charset narrow texts are read in. */
  t.char_bytes = t.wide ? 4 : jdesc_narrow_char_bytes(stmt->jenv);
  if (const JConn *c = stmt->conn) {
    t.jet_fix = c->jet_fix != 0;
    t.presto = c->presto != 0;
    t.v3 = c->odbc_version == 3;
  }
  return t;
}

/* ---- Hooks ----------------------------------------------------------------- */

/* The catalog (column 0) and schema (column 1) values of table, column and
 * statistics rows become NULL when the connection's settings drop them. */
static void drop_catalog_schema(JStmt *stmt, RowSet *rs, int nrows) {
  JConn *conn = stmt ? stmt->conn : nullptr;
  if (!conn || !rs) return;
  for (int r = 0; r < nrows && r < rs->rows_alloc; r++) {
    if (conn->drop_catalog && rs->cols_used > 0) rs->cols[0].ind[r] = -1;
    if (conn->drop_schema && rs->cols_used > 1) rs->cols[1].ind[r] = -1;
  }
}

static int fix_catalog_schema(JStmt *stmt, RowSet *rs, int nrows) {
  drop_catalog_schema(stmt, rs, nrows);
  return 0;
}

/* Keeps the driver's DATA_TYPE of a columns or type-information catalog
 * row before the mapping (JStmt::catalog_driver_types); a row it cannot
 * keep ends the list. */
static void keep_driver_type(JStmt *stmt, int64_t type) {
  if (stmt->catalog_driver_ntypes < 0) return;
  const int32_t n = stmt->catalog_driver_ntypes;
  /* The list's room doubles whenever its count reaches a power of two. */
  if (n == 0 || (n >= 16 && (n & (n - 1)) == 0)) {
    const size_t room = n == 0 ? 16 : static_cast<size_t>(n) * 2;
    int32_t *grown = static_cast<int32_t *>(realloc(stmt->catalog_driver_types, sizeof(int32_t) * room));
    if (!grown) {
      stmt->catalog_driver_ntypes = -1;
      return;
    }
    stmt->catalog_driver_types = grown;
  }
  stmt->catalog_driver_types[n] = static_cast<int32_t>(type);
  stmt->catalog_driver_ntypes = n + 1;
}

int cat_FixColumns(JStmt *stmt, RowSet *rs, int nrows) {
  drop_catalog_schema(stmt, rs, nrows);
  if (!rs || rs->cols_used < 18) return 0;
  CatTraits t = cat_traits(stmt);
  const MapCols m{4, 5, 6, 7, 13, 14, 15, false};
  ColumnBuffer *c = rs->cols;
  for (int r = 0; r < nrows && r < rs->rows_alloc; r++) {
    keep_driver_type(stmt, get_int(&c[4], r));
    if (null_at(&c[7], r)) put_none(&c[7], r);
    if (null_at(&c[13], r)) put_none(&c[13], r);
    if (t.presto) {
      int64_t n = get_int(&c[10], r);
      if (n == 11) put_int(&c[10], r, 1);
      else if (n == 22) put_int(&c[10], r, 2);
    }
    put_none(&c[14], r);
    if (null_at(&c[15], r)) put_none(&c[15], r);
    map_row(t, rs, r, m);
    for (int k : {7, 13, 14, 15}) mark_if_set(&c[k], r);
  }
  return 0;
}

/* The kept procedure name and counter of the ORDINAL_POSITION numbering
 * live in the statement's catalog buffer: a 32-bit counter, the name's
 * length in bytes (size_t), then the name's bytes as the slot held them.
 * A procedure's return value (COLUMN_TYPE 5) is position 0; its parameters
 * are numbered from 1 in the order they come. */
static void number_ordinal(JStmt *stmt, RowSet *rs, int r) {
  enum { PROCEDURE_COLUMN_RETURN = 5 };
  ColumnBuffer *name = &rs->cols[2], *ord = &rs->cols[17];
  const unsigned char *p = rs_slot(name, r);
  size_t el = name->elem_len, len = 0;
  if (is_wide(name)) {
    while (len + 4 <= el) {
      uint32_t ch;
      memcpy(&ch, p + len, 4);
      if (!ch) break;
      len += 4;
    }
  } else {
    while (len < el && p[len]) len++;
  }
  const size_t hdr = 4 + sizeof(size_t);
  char *kept = stmt->catalog_buf;
  bool same = false;
  if (kept) {
    size_t klen;
    memcpy(&klen, kept + 4, sizeof klen);
    same = klen == len && memcmp(kept + hdr, p, len) == 0;
  }
  if (!same) {
    char *fresh = static_cast<char *>(calloc(1, hdr + len + 1));
    if (!fresh) {
      put_int(ord, r, 0);
      return;
    }
    const int32_t first = 1;
    memcpy(fresh, &first, 4);
    memcpy(fresh + 4, &len, sizeof len);
    memcpy(fresh + hdr, p, len);
    free(stmt->catalog_buf);
    stmt->catalog_buf = kept = fresh;
  }
  if (!null_at(&rs->cols[4], r) && get_int(&rs->cols[4], r) == PROCEDURE_COLUMN_RETURN) {
    put_int(ord, r, 0);
    return;
  }
  int32_t counter;
  memcpy(&counter, kept, 4);
  put_int(ord, r, counter);
  ord->ind[r] = 0;
  counter++;
  memcpy(kept, &counter, 4);
}

int cat_FixProcedureColumns(JStmt *stmt, RowSet *rs, int nrows) {
  if (!rs || rs->cols_used < 19) return 0;
  CatTraits t = cat_traits(stmt);
  const MapCols m{5, 6, 7, 8, 14, 15, 16, false};
  /* CHAR_OCTET_LENGTH holds the driver's value when its column was read. */
  const bool driver_octets = stmt->fetch_col_count < 0 || stmt->fetch_col_count >= 17;
  ColumnBuffer *c = rs->cols;
  for (int r = 0; r < nrows && r < rs->rows_alloc; r++) {
    put_text(&c[18], r, "");
    c[13].ind[r] = -1;
    c[14].ind[r] = 0;
    number_ordinal(stmt, rs, r);
    if (null_at(&c[8], r)) put_none(&c[8], r);
    put_none(&c[15], r);
    if (!driver_octets || null_at(&c[16], r)) put_none(&c[16], r);
    map_row(t, rs, r, m);
    for (int k : {8, 14, 15, 16}) mark_if_set(&c[k], r);
  }
  return 0;
}

int cat_FixSpecialColumns(JStmt *stmt, RowSet *rs, int nrows) {
  if (!rs || rs->cols_used < 8) return 0;
  CatTraits t = cat_traits(stmt);
  const MapCols m{2, 3, 4, 5, -1, -1, -1, false};
  ColumnBuffer *c = rs->cols;
  for (int r = 0; r < nrows && r < rs->rows_alloc; r++) {
    if (null_at(&c[5], r)) put_none(&c[5], r);
    map_row(t, rs, r, m);
    mark_if_set(&c[5], r);
  }
  return 0;
}

int cat_FixTypeInfo(JStmt *stmt, RowSet *rs, int nrows) {
  if (!rs || rs->cols_used < 17) return 0;
  CatTraits t = cat_traits(stmt);
  const MapCols m{1, 0, 2, -1, 15, 16, -1, true};
  ColumnBuffer *c = rs->cols;
  for (int r = 0; r < nrows && r < rs->rows_alloc; r++) {
    keep_driver_type(stmt, get_int(&c[1], r));
    put_none(&c[16], r);
    map_row(t, rs, r, m);
    mark_if_set(&c[16], r);
  }
  return 0;
}

int cat_FixStatistics(JStmt *stmt, RowSet *rs, int nrows) {
  drop_catalog_schema(stmt, rs, nrows);
  if (!rs || rs->cols_used < 7) return 0;
  ColumnBuffer *q = &rs->cols[4], *type = &rs->cols[6];
  for (int r = 0; r < nrows && r < rs->rows_alloc; r++) {
    const unsigned char *p = rs_slot(q, r);
    if (q->elem_len >= 2 && p[0] == 0 && p[1] == 0) {
      q->ind[r] = -1;
    } else if (q->ind[r] == -1) {
      q->ind[r] = 0;
      put_int(type, r, 1);
    }
  }
  return 0;
}

void cat_MapBaseTableType(void *buf, size_t buflen, bool wide) {
  static const struct {
    const char *from, *to;
  } map[] = {{"BASE TABLE", "TABLE"}, {"BASE VIEW", "VIEW"}};
  if (!buf || buflen == 0) return;
  unsigned char *p = static_cast<unsigned char *>(buf);
  size_t chars = wide ? buflen / 4 : buflen;
  if (chars == 0) return;
  for (const auto &e : map) {
    size_t n = strlen(e.from);
    bool match = true;
    size_t i = 0;
    for (; i < n && match; i++) {
      if (i >= chars) {
        match = false;
        break;
      }
      uint32_t ch;
      if (wide) memcpy(&ch, p + 4 * i, 4);
      else ch = p[i];
      match = ch == static_cast<unsigned char>(e.from[i]);
    }
    if (!match) continue;
    /* The value ends at the terminator or the end of the buffer. */
    if (n < chars) {
      uint32_t ch;
      if (wide) memcpy(&ch, p + 4 * n, 4);
      else ch = p[n];
      if (ch != 0) continue;
    }
    size_t k = strlen(e.to);
    if (k > chars - 1) k = chars - 1;
    for (size_t j = 0; j < chars; j++) {
      uint32_t ch = j < k ? static_cast<unsigned char>(e.to[j]) : 0;
      if (wide) memcpy(p + 4 * j, &ch, 4);
      else p[j] = static_cast<unsigned char>(ch);
    }
    return;
  }
}

int cat_FixTables(JStmt *stmt, RowSet *rs, int nrows) {
  drop_catalog_schema(stmt, rs, nrows);
  if (!rs || rs->cols_used < 4) return 0;
  ColumnBuffer *c = &rs->cols[3];
  bool utf8 = stmt && stmt->conn && stmt->conn->utf8 == JMODE_UTF8;
  bool wide = c->type == RST_WSTRING || c->type == RST_WCHAR;
  bool narrow = c->type == RST_STRING || c->type == RST_CHAR;
  if (!(narrow || (wide && utf8))) return 0;
  for (int r = 0; r < nrows && r < rs->rows_alloc; r++)
    if (c->ind[r] != -1) cat_MapBaseTableType(rs_slot(c, r), c->elem_len, wide);
  return 0;
}

/* Statistics when the connection turns them off: no rows. */
static bool statistics_more(JStmt *stmt) { return !(stmt->conn && stmt->conn->statistics_off); }

/* Type information for one SQL type: the rows of the whole list whose
 * DATA_TYPE, as the mapping makes it (the 3.x date and time numbers taken
 * as their 2.x ones), is the type asked for; the others are passed over. */
static int type_info_skip(JStmt *stmt, jobject rs, bool *skip) {
  *skip = false;
  if (!stmt->type_filter) return 0;
  JNIEnv *env = stmt->jenv;
  jmethodID get_short = JGetMethodID(env, JFindClass(env, "java/sql/ResultSet"), "getShort", "(I)S");
  if (!get_short) return CheckException(env, stmt->utf8, &stmt->messages);
  jshort t = env->CallShortMethod(rs, get_short, 2);
  if (env->ExceptionCheck()) return CheckException(env, stmt->utf8, &stmt->messages);
  int64_t mapped = rule_for(cat_traits(stmt), t, true, false, nullptr).data_type;
  if (mapped == SQLTYPE_TYPE_DATE) mapped = SQLTYPE_DATE;
  else if (mapped == SQLTYPE_TYPE_TIME) mapped = SQLTYPE_TIME;
  else if (mapped == SQLTYPE_TYPE_TIMESTAMP) mapped = SQLTYPE_TIMESTAMP;
  *skip = mapped != stmt->type_filter;
  return 0;
}

const CatRowHooks cat_hooks_tables = {.fill = nullptr, .more = nullptr, .skip = nullptr, .fixup = fix_catalog_schema};
const CatRowHooks cat_hooks_presto_tables = {.fill = nullptr, .more = nullptr, .skip = nullptr, .fixup = cat_FixTables};
const CatRowHooks cat_hooks_columns = {.fill = nullptr, .more = nullptr, .skip = nullptr, .fixup = cat_FixColumns};
const CatRowHooks cat_hooks_proc_columns = {
    .fill = nullptr, .more = nullptr, .skip = nullptr, .fixup = cat_FixProcedureColumns};
const CatRowHooks cat_hooks_special_columns = {
    .fill = nullptr, .more = nullptr, .skip = nullptr, .fixup = cat_FixSpecialColumns};
const CatRowHooks cat_hooks_statistics = {
    .fill = nullptr, .more = statistics_more, .skip = nullptr, .fixup = cat_FixStatistics};
const CatRowHooks cat_hooks_type_info = {
    .fill = nullptr, .more = nullptr, .skip = type_info_skip, .fixup = cat_FixTypeInfo};
const CatRowHooks cat_hooks_builtin_type_info = {
    .fill = cat_FillBuiltinTypeInfo, .more = nullptr, .skip = nullptr, .fixup = nullptr};

char *cat_AddBaseTableTypes(const char *types) {
  bool has[4] = {false, false, false, false};
  static const char *const items[4] = {"'VIEW'", "'TABLE'", "'SYSTEM VIEW'", "'SYSTEM TABLE'"};
  static const char *const adds[4] = {",'VIEW','BASE VIEW'", ",'TABLE','BASE TABLE'", ",'SYSTEM VIEW'",
                                      ",'SYSTEM TABLE'"};
  const char *p = types ? types : "";
  while (*p) {
    const char *end = strchr(p, ',');
    if (!end) end = p + strlen(p);
    const char *a = p, *b = end;
    while (a < b && (*a == ' ' || *a == '\t')) a++;
    while (b > a && (b[-1] == ' ' || b[-1] == '\t')) b--;
    for (int i = 0; i < 4; i++)
      if (static_cast<size_t>(b - a) == strlen(items[i]) && memcmp(a, items[i], b - a) == 0) has[i] = true;
    p = *end ? end + 1 : end;
  }
  char buf[512];
  size_t n = 0;
  for (int i = 0; i < 4; i++) {
    if (!has[i]) continue;
    size_t k = strlen(adds[i]);
    if (n + k >= sizeof buf) break;
    memcpy(buf + n, adds[i], k);
    n += k;
  }
  buf[n] = '\0';
  return strdup(n ? buf + 1 : "");
}

/* ---- Built-in type information ---------------------------------------------- */

#define NT CAT_NULL_TEXT
#define NV CAT_NULL
const BuiltinTypeRecord BuiltinTypeInfo[BUILTIN_TYPE_COUNT] = {
    {"double", 8, 17, NT, NT, NT, 1, 0, 2, 0, 0, 0, "double", NV, NV, 8, NV, 2, NV},
    {"time", 92, 8, "'", "'", NT, 1, 0, 3, NV, 0, NV, "time", NV, NV, 9, 2, NV, NV},
    {"time", 10, 8, "'", "'", NT, 1, 0, 3, NV, 0, NV, "time", NV, NV, 9, 2, NV, NV},
    {"date", 91, 10, "'", "'", NT, 1, 0, 3, NV, 0, NV, "date", NV, NV, 9, 1, NV, NV},
    {"date", 9, 10, "'", "'", NT, 1, 0, 3, NV, 0, NV, "date", NV, NV, 9, 1, NV, NV},
    {"timestamp", 93, 27, "'", "'", NT, 1, 0, 3, NV, 0, NV, "timestamp", 0, 7, 9, 3, NV, NV},
    {"timestamp", 11, 27, "'", "'", NT, 1, 0, 3, NV, 0, NV, "timestamp", 0, 7, 9, 3, NV, NV},
    {"bigint", -5, 19, NT, NT, NT, 1, 0, 2, 0, 0, 0, "bigint", 0, 0, -5, NV, 10, NV},
    {"decimal", 3, 19, NT, NT, NT, 1, 0, 2, 0, 0, 0, "decimal", 0, 0, 3, NV, 10, NV},
    {"varbinary", -4, 2147483647, "0x", NT, NT, 1, 0, 2, 0, 0, 0, "varbinary", NV, NV, -3, NV, NV, NV},
    {"bit", -7, 1, NT, NT, NT, 1, 0, 2, 1, 0, 0, "bit", 0, 0, -7, NV, NV, NV},
    {"nvarchar", -10, 1073741823, "'", "'", NT, 1, 1, 3, NV, 0, NV, "nvarchar", NV, NV, -9, NV, NV, NV},
    {"varchar", -1, 1073741823, "'", "'", NT, 1, 1, 3, NV, 0, NV, "varchar", NV, NV, 12, NV, NV, NV},
};
#undef NT
#undef NV

namespace {

enum { BT_DOUBLE, BT_TIME3, BT_TIME2, BT_DATE3, BT_DATE2, BT_TS3, BT_TS2, BT_BIGINT, BT_DECIMAL,
       BT_VARBINARY, BT_BIT, BT_NVARCHAR, BT_VARCHAR };

/* The record for a filtered request, or -1 when the filter selects none.
 * The stored filter has 91-93 folded to 9-11, so those pick the records of
 * the connection's ODBC version, as the unfiltered list does. */
int builtin_for_filter(int f, bool v3) {
  switch (f) {
    case SQLTYPE_CHAR: case SQLTYPE_VARCHAR: case SQLTYPE_LONGVARCHAR: return BT_VARCHAR;
    case SQLTYPE_NUMERIC: case SQLTYPE_DECIMAL: return BT_DECIMAL;
    case SQLTYPE_DOUBLE: return BT_DOUBLE;
    case SQLTYPE_DATE: return v3 ? BT_DATE3 : BT_DATE2;
    case SQLTYPE_TIME: return v3 ? BT_TIME3 : BT_TIME2;
    case SQLTYPE_TIMESTAMP: return v3 ? BT_TS3 : BT_TS2;
    case SQLTYPE_TYPE_DATE: return BT_DATE3;
    case SQLTYPE_TYPE_TIME: return BT_TIME3;
    case SQLTYPE_TYPE_TIMESTAMP: return BT_TS3;
    case SQLTYPE_WLONGVARCHAR: case SQLTYPE_WVARCHAR: case SQLTYPE_WCHAR: return BT_NVARCHAR;
    case SQLTYPE_BIT: return BT_BIT;
    case SQLTYPE_BIGINT: return BT_BIGINT;
    case SQLTYPE_LONGVARBINARY: case SQLTYPE_VARBINARY: case SQLTYPE_BINARY: return BT_VARBINARY;
    default: return -1;
  }
}

/* The record at position *pos of the unfiltered list (advancing it), or -1
 * at the end. */
int builtin_at(int *pos, bool utf8_conn, bool v3) {
  int p = (*pos)++;
  switch (p) {
    case 0: return BT_VARCHAR;
    case 1:
      if (utf8_conn) return BT_NVARCHAR;
      *pos = 3;
      return BT_VARBINARY;
    case 2: return BT_VARBINARY;
    case 3: return BT_BIT;
    case 4: return BT_BIGINT;
    case 5: return BT_DOUBLE;
    case 6: return BT_DECIMAL;
    case 7: return v3 ? BT_TS3 : BT_TS2;
    case 8: return v3 ? BT_TIME3 : BT_TIME2;
    case 9: return v3 ? BT_DATE3 : BT_DATE2;
    default: return -1;
  }
}

void put_field_text(ColumnBuffer *c, int r, const char *s) {
  if (s == CAT_NULL_TEXT) c->ind[r] = -1;
  else put_text(c, r, s);
}

void put_field_int(ColumnBuffer *c, int r, int64_t v) {
  if (v == CAT_NULL) {
    c->ind[r] = -1;
    return;
  }
  put_int(c, r, v);
  c->ind[r] = 0;
}

void put_record(RowSet *rs, int r, const BuiltinTypeRecord &b) {
  ColumnBuffer *c = rs->cols;
  int n = rs->cols_used;
  auto text = [&](int i, const char *s) { if (i < n) put_field_text(&c[i], r, s); };
  auto num = [&](int i, int64_t v) { if (i < n) put_field_int(&c[i], r, v); };
  text(0, b.type_name);
  num(1, b.data_type);
  num(2, b.column_size);
  text(3, b.literal_prefix);
  text(4, b.literal_suffix);
  text(5, b.create_params);
  num(6, b.nullable);
  num(7, b.case_sensitive);
  num(8, b.searchable);
  num(9, b.unsigned_attribute);
  num(10, b.fixed_prec_scale);
  num(11, b.auto_unique_value);
  text(12, b.local_type_name);
  num(13, b.minimum_scale);
  num(14, b.maximum_scale);
  num(15, b.sql_data_type);
  num(16, b.sql_datetime_sub);
  num(17, b.num_prec_radix);
  num(18, b.interval_precision);
}

}  // namespace

int cat_FillBuiltinTypeInfo(JStmt *stmt, uint16_t n, RowSet *rows) {
  if (!rows) return STATUS_GENERAL_ERROR;
  if (n == 0) {
    rs_free(rows);
    return 0;
  }
  if (int st = rs_from_coldescs(stmt->cols, stmt->ncols, n, rows)) return st;
  rows->rows_filled = 0;
  bool utf8_conn = stmt->conn && stmt->conn->utf8 == JMODE_UTF8;
  bool v3 = stmt->conn && stmt->conn->odbc_version == 3;
  int filled = 0;
  while (filled < n) {
    int which;
    if (stmt->type_filter) {
      int p = stmt->builtin_type_pos++;
      which = p == 0 ? builtin_for_filter(stmt->type_filter, v3) : -1;
    } else {
      int p = stmt->builtin_type_pos;
      which = builtin_at(&p, utf8_conn, v3);
      stmt->builtin_type_pos = p;
    }
    if (which < 0) {
      stmt->flags |= JSTMT_NO_MORE;
      break;
    }
    put_record(rows, filled, BuiltinTypeInfo[which]);
    filled++;
  }
  rows->rows_filled = filled;
  stmt->row_count = filled;
  return 0;
}
