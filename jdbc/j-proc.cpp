/* Output values of a procedure call: a copy of the statement's parameter
 * rows with the output and input-output parameters read back from the
 * CallableStatement into row 0. Each parameter is read with the getter of
 * the SQL type it was registered as (drivers refuse the others) and
 * converted here to the client's slot type; a number the slot's type cannot
 * hold answers 58. Dates and times are read as the database's own fields
 * (java.time values) where the driver gives them. Every value is cut to its
 * slot, a text after its last whole character that fits (the fetch then
 * answers 19); long values of the copy own their buffers, and the
 * statement's rows are never changed. */
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent/protocol.h"
#include "jdbc/j-bridge.h"
#include "jdbc/j-common.h"
#include "jdbc/j-cat.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-fetch.h"
#include "jdbc/j-wrap-conv.h"
#include "jdbc/j-wrappers.h"
#include "support/log.h"
#include "support/sql_types.h"

namespace {

/* Bytes of a long value's buffer: its size (characters x 4 for type 26)
 * plus a terminator unit for the text types. */
size_t long_bytes(uint32_t type, uint32_t size) {
  if (type == RST_LONGWCHAR) return static_cast<size_t>(size) * 4 + 4;
  if (type == RST_LONGCHAR) return static_cast<size_t>(size) + 1;
  return static_cast<size_t>(size) + 1;
}

int copy_layout(const RowSet *src, RowSet *out) {
  rs_free(out);
  if (int st = rs_init(out, src->cols_used)) return st;
  for (uint16_t c = 0; c < src->cols_used; c++) {
    out->cols[c].type = src->cols[c].type;
    out->cols[c].elem_len = src->cols[c].elem_len;
  }
  out->cols_used = src->cols_used;
  int32_t rows = src->rows_filled > 0 ? src->rows_filled : 0;
  if (int st = rs_alloc_rows(out, rows)) {
    rs_free(out);
    return st;
  }
  for (uint16_t c = 0; c < src->cols_used; c++) {
    const ColumnBuffer *s = &src->cols[c];
    ColumnBuffer *d = &out->cols[c];
    if (rows) memcpy(d->ind, s->ind, sizeof(int16_t) * static_cast<size_t>(rows));
    if (!rs_is_long_type(s->type)) {
      if (rows) memcpy(d->data, s->data, static_cast<size_t>(rows) * s->elem_len);
      continue;
    }
    for (int32_t r = 0; r < rows; r++) {
      LongValue lv;
      memcpy(&lv, rs_slot(s, r), sizeof lv);
      LongValue copy{lv.size, nullptr};
      if (lv.buf) {
        size_t n = long_bytes(s->type, lv.size);
        size_t have = s->type == RST_LONGWCHAR ? static_cast<size_t>(lv.size) * 4 : lv.size;
        copy.buf = calloc(1, n);
        if (!copy.buf) {
          out->rows_filled = 0;
          rs_free(out);
          return STATUS_NO_MEMORY;
        }
        memcpy(copy.buf, lv.buf, have);
      }
      memcpy(rs_slot(d, r), &copy, sizeof copy);
    }
  }
  out->rows_filled = rows;
  return 0;
}

/* How an output parameter is read: with the getter of the SQL type it was
 * registered as; OUT_SLOT: with the getter of the client's slot type. */
enum OutKind {
  OUT_SLOT,
  OUT_BOOLEAN,
  OUT_BYTE,
  OUT_SHORT,
  OUT_INT,
  OUT_LONG,
  OUT_REAL,
  OUT_DOUBLE,
  OUT_DECIMAL,
  OUT_TEXT,
  OUT_DATE,
  OUT_TIME,
  OUT_TIMESTAMP,
};

OutKind registered_kind(int sql_type) {
  switch (sql_type) {
    case SQLTYPE_BIT: case JDBCTYPE_BOOLEAN: return OUT_BOOLEAN;
    case SQLTYPE_TINYINT: return OUT_BYTE;
    case SQLTYPE_SMALLINT: return OUT_SHORT;
    case SQLTYPE_INTEGER: return OUT_INT;
    case SQLTYPE_BIGINT: return OUT_LONG;
    case SQLTYPE_REAL: return OUT_REAL;
    case SQLTYPE_FLOAT: case SQLTYPE_DOUBLE: return OUT_DOUBLE;
    case SQLTYPE_NUMERIC: case SQLTYPE_DECIMAL: return OUT_DECIMAL;
    case SQLTYPE_CHAR: case SQLTYPE_VARCHAR: case SQLTYPE_LONGVARCHAR: case SQLTYPE_WCHAR:
    case SQLTYPE_WVARCHAR: case SQLTYPE_WLONGVARCHAR: case JDBCTYPE_NCHAR: case JDBCTYPE_LONGNVARCHAR:
      return OUT_TEXT;
    case SQLTYPE_DATE: case SQLTYPE_TYPE_DATE: return OUT_DATE;
    case SQLTYPE_TIME: case SQLTYPE_TYPE_TIME: return OUT_TIME;
    case SQLTYPE_TIMESTAMP: case SQLTYPE_TYPE_TIMESTAMP: return OUT_TIMESTAMP;
    default: return OUT_SLOT;
  }
}

bool is_number_kind(OutKind k) { return k >= OUT_BOOLEAN && k <= OUT_DECIMAL; }

/* One output value read by its registered type. */
struct OutValue {
  bool exact;    /* an integer in i, else a number in d */
  int64_t i;
  long double d;
};

int post(JWrapCtx *ctx, int status) {
  setError(ctx->msgs, status);
  return status;
}

/* A number's text (a BigDecimal in plain notation, or a text parameter)
 * as a number: 121 (posted) when it is not one. */
int parse_number(JWrapCtx *ctx, jstring s, OutValue *v) {
  if (!s) {
    *v = OutValue{true, 0, 0};
    return 0;
  }
  char *bytes = nullptr;
  size_t n = 0;
  if (jw_string_bytes(ctx->env, s, JMODE_UTF8, &bytes, &n) != 0) return jw_no_memory(ctx);
  char buf[128];
  bool fits = jexec_trimmed_copy(bytes, n, buf, sizeof buf);
  free(bytes);
  char *end = nullptr;
  long double d = fits && buf[0] ? strtold(buf, &end) : 0;
  if (!fits || !buf[0] || *end || std::isnan(d)) return post(ctx, STATUS_BAD_CAST);
  *v = OutValue{false, 0, d};
  return 0;
}

/* The value of an output parameter registered as a number (kind k). */
int read_number(JWrapCtx *ctx, jobject cs, int index, OutKind k, OutValue *v) {
  *v = OutValue{true, 0, 0};
  int st = 0;
  switch (k) {
    case OUT_BOOLEAN: {
      int b = 0;
      st = CallableStatement_getBoolean(ctx, cs, index, &b);
      v->i = b ? 1 : 0;
      break;
    }
    case OUT_BYTE: {
      int8_t x = 0;
      st = CallableStatement_getByte(ctx, cs, index, &x);
      v->i = x;
      break;
    }
    case OUT_SHORT: {
      int16_t x = 0;
      st = CallableStatement_getShort(ctx, cs, index, &x);
      v->i = x;
      break;
    }
    case OUT_INT: {
      int32_t x = 0;
      st = CallableStatement_getInt(ctx, cs, index, &x);
      v->i = x;
      break;
    }
    case OUT_LONG: st = CallableStatement_getLong(ctx, cs, index, &v->i); break;
    case OUT_REAL: {
      float x = 0;
      st = CallableStatement_getFloat(ctx, cs, index, &x);
      *v = OutValue{false, 0, x};
      break;
    }
    case OUT_DOUBLE: {
      double x = 0;
      st = CallableStatement_getDouble(ctx, cs, index, &x);
      *v = OutValue{false, 0, x};
      break;
    }
    case OUT_DECIMAL:
    case OUT_TEXT: {
      jobject o = nullptr;
      st = k == OUT_DECIMAL ? CallableStatement_getBigDecimal(ctx, cs, index, &o)
                            : CallableStatement_getStringObject(ctx, cs, index, &o);
      if (st) break;
      JwLocal hold(ctx->env, o);
      jobject text = nullptr;
      if (o && k == OUT_DECIMAL && (st = jw_object(ctx, o, "toPlainString", "()Ljava/lang/String;", &text)))
        break;
      JwLocal hold_text(ctx->env, text);
      st = parse_number(ctx, static_cast<jstring>(k == OUT_DECIMAL ? text : o), v);
      break;
    }
    default: st = STATUS_GENERAL_ERROR; break;
  }
  return st;
}

/* A number into a numeric slot, converted to the slot's type: 58 (posted)
 * when that type cannot hold it (an integer type takes the value truncated
 * toward zero; type 2 holds 1 for any nonzero value). */
int store_number(JWrapCtx *ctx, uint32_t type, unsigned char *slot, const OutValue &v) {
  if (type == RST_UTINYINT) {
    slot[0] = (v.exact ? v.i != 0 : v.d != 0) ? 1 : 0;
    return 0;
  }
  if (type == RST_FLOAT || type == RST_DOUBLE) {
    long double d = v.exact ? static_cast<long double>(v.i) : v.d;
    if (type == RST_DOUBLE) {
      double x = static_cast<double>(d);
      memcpy(slot, &x, 8);
      return 0;
    }
    if (std::isfinite(d) && (d > FLT_MAX || d < -FLT_MAX)) return post(ctx, STATUS_OUT_OF_RANGE);
    float x = static_cast<float>(d);
    memcpy(slot, &x, 4);
    return 0;
  }
  int64_t lo, hi;
  switch (type) {
    case RST_STINYINT: lo = INT8_MIN, hi = INT8_MAX; break;
    case RST_SHORT: lo = INT16_MIN, hi = INT16_MAX; break;
    case RST_LONG: lo = INT32_MIN, hi = INT32_MAX; break;
    case RST_BIT: lo = 0, hi = UINT8_MAX; break;
    case RST_USHORT: lo = 0, hi = UINT16_MAX; break;
    case RST_ULONG: lo = 0, hi = UINT32_MAX; break;
    default: return STATUS_GENERAL_ERROR;
  }
  int64_t x = v.i;
  if (!v.exact) {
    long double t = std::trunc(v.d);
    if (!(t >= static_cast<long double>(lo) && t <= static_cast<long double>(hi)))
      return post(ctx, STATUS_OUT_OF_RANGE);
    x = static_cast<int64_t>(t);
  }
  if (x < lo || x > hi) return post(ctx, STATUS_OUT_OF_RANGE);
  switch (type) {
    case RST_STINYINT: {
      int8_t y = static_cast<int8_t>(x);
      memcpy(slot, &y, 1);
      break;
    }
    case RST_SHORT: {
      int16_t y = static_cast<int16_t>(x);
      memcpy(slot, &y, 2);
      break;
    }
    case RST_LONG: {
      int32_t y = static_cast<int32_t>(x);
      memcpy(slot, &y, 4);
      break;
    }
    case RST_BIT: slot[0] = static_cast<uint8_t>(x); break;
    case RST_USHORT: {
      uint16_t y = static_cast<uint16_t>(x);
      memcpy(slot, &y, 2);
      break;
    }
    default: {
      uint32_t y = static_cast<uint32_t>(x);
      memcpy(slot, &y, 4);
      break;
    }
  }
  return 0;
}

/* The text of a number read by its registered type (kind k), as the
 * database's own text would be had it been read as one. */
int number_text(JWrapCtx *ctx, jobject cs, int index, OutKind k, jobject *out) {
  *out = nullptr;
  if (k == OUT_DECIMAL) {
    jobject dec = nullptr;
    if (int st = CallableStatement_getBigDecimal(ctx, cs, index, &dec)) return st;
    if (!dec) return 0;
    JwLocal hold(ctx->env, dec);
    return jw_object(ctx, dec, "toPlainString", "()Ljava/lang/String;", out);
  }
  OutValue v;
  if (int st = read_number(ctx, cs, index, k, &v)) return st;
  char buf[64];
  if (v.exact) {
    snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.i));
  } else {
    /* The shortest text that reads back as the same value. */
    double d = static_cast<double>(v.d);
    int digits = k == OUT_REAL ? 6 : 15;
    for (; digits <= 17; digits++) {
      snprintf(buf, sizeof buf, "%.*g", digits, d);
      if (k == OUT_REAL ? strtof(buf, nullptr) == static_cast<float>(d) : strtod(buf, nullptr) == d) break;
    }
  }
  *out = ctx->env->NewStringUTF(buf);
  if (!*out) return jw_fail(ctx);
  return 0;
}

/* The number kind whose getter reads a numeric slot of type t. */
OutKind slot_number_kind(uint32_t t) {
  switch (t) {
    case RST_UTINYINT: return OUT_BOOLEAN;
    case RST_STINYINT: return OUT_BYTE;
    case RST_SHORT: case RST_BIT: return OUT_SHORT;
    case RST_LONG: case RST_USHORT: return OUT_INT;
    case RST_ULONG: return OUT_LONG;
    case RST_FLOAT: return OUT_REAL;
    default: return OUT_DOUBLE;
  }
}

/* A date, time or timestamp read as kind k (its own fields, or the
 * java.sql getter's when the driver refuses java.time values) into v. */
int read_temporal(JWrapCtx *ctx, jobject cs, int index, OutKind k, int v[7]) {
  if (k == OUT_DATE) {
    RsDate d{};
    int st = CallableStatement_getLocalDate(ctx, cs, index, &d);
    if (st == STATUS_NOT_CAPABLE) st = CallableStatement_getDate(ctx, cs, index, &d);
    v[0] = d.year, v[1] = d.month, v[2] = d.day;
    return st;
  }
  if (k == OUT_TIME) {
    RsTime t{};
    int st = CallableStatement_getLocalTime(ctx, cs, index, &t);
    if (st == STATUS_NOT_CAPABLE) st = CallableStatement_getTime(ctx, cs, index, &t);
    v[3] = t.hour, v[4] = t.minute, v[5] = t.second;
    return st;
  }
  RsTimestamp t{};
  int st = CallableStatement_getLocalDateTime(ctx, cs, index, &t);
  if (st == STATUS_NOT_CAPABLE) st = CallableStatement_getTimestamp(ctx, cs, index, &t);
  v[0] = t.year, v[1] = t.month, v[2] = t.day, v[3] = t.hour, v[4] = t.minute, v[5] = t.second;
  v[6] = static_cast<int>(t.fraction);
  return st;
}

/* The kind a date or time slot is read as: the registered one when the
 * slot's fields are among its fields (a timestamp for a date or time, a
 * date for a timestamp), else the slot's own. */
OutKind temporal_kind(uint32_t slot_type, OutKind registered) {
  OutKind own = slot_type == RST_DATE ? OUT_DATE : slot_type == RST_TIME ? OUT_TIME : OUT_TIMESTAMP;
  bool fits = registered == own || registered == OUT_TIMESTAMP ||
              (slot_type == RST_TIMESTAMP && registered == OUT_DATE);
  return fits ? registered : own;
}

/* Reads parameter `index` (registered as sql_type) into row 0 of column
 * col; *cut when a text did not fit its slot whole. */
int read_output(JWrapCtx *ctx, jobject cs, int index, int sql_type, ColumnBuffer *col, bool *cut) {
  unsigned char *slot = rs_slot(col, 0);
  size_t el = col->elem_len;
  OutKind reg = registered_kind(sql_type);
  int st = 0;
  switch (col->type) {
    case RST_CHAR:
    case RST_STRING:
    case RST_VARCHAR8:
    case RST_VARCHAR16:
    case RST_VARCHAR32:
    case RST_WCHAR:
    case RST_WSTRING:
    case RST_WVARCHAR32: {
      jfetch::SlotShape sh;
      if (!jfetch::slot_shape(col->type, el, &sh)) return STATUS_GENERAL_ERROR;
      jobject s = nullptr;
      st = is_number_kind(reg) ? number_text(ctx, cs, index, reg, &s)
                               : CallableStatement_getStringObject(ctx, cs, index, &s);
      if (st) break;
      JwLocal hold(ctx->env, s);
      memset(slot, 0, el);
      jfetch::NarrowText nt = jfetch::narrow_text(ctx->env, ctx->utf8);
      if (jfetch::put_string(ctx->env, static_cast<jstring>(s), nt, slot, sh, cut)) st = jw_no_memory(ctx);
      break;
    }
    case RST_UTINYINT:
    case RST_STINYINT:
    case RST_SHORT:
    case RST_LONG:
    case RST_BIT:
    case RST_USHORT:
    case RST_ULONG:
    case RST_FLOAT:
    case RST_DOUBLE: {
      OutValue v{true, 0, 0};
      /* A text is read as a number, but for a slot of type 2, whose
       * getBoolean reads "true" and the like. */
      if (is_number_kind(reg) || (reg == OUT_TEXT && col->type != RST_UTINYINT)) {
        st = read_number(ctx, cs, index, reg, &v);
        if (!st) st = store_number(ctx, col->type, slot, v);
        break;
      }
      /* Registered as no number: the getter of the slot's type. */
      st = read_number(ctx, cs, index, slot_number_kind(col->type), &v);
      if (!st) st = store_number(ctx, col->type, slot, v);
      break;
    }
    case RST_DATE:
    case RST_TIME:
    case RST_TIMESTAMP: {
      int v[7] = {0, 0, 0, 0, 0, 0, 0};
      st = read_temporal(ctx, cs, index, temporal_kind(col->type, reg), v);
      if (!st) jfetch::put_datetime(col->type, slot, v);
      break;
    }
    case RST_BINARY: {
      long len = 0;
      st = CallableStatement_getBytes(ctx, cs, index, slot, el, &len);
      break;
    }
    case RST_VARBIN8:
    case RST_VARBIN16:
    case RST_VARBIN32: {
      size_t hdr = col->type == RST_VARBIN8 ? 1 : col->type == RST_VARBIN16 ? 2 : 4;
      size_t max = col->type == RST_VARBIN8 ? 0xFF : col->type == RST_VARBIN16 ? 0xFFFF : 0xFFFFFFFFu;
      if (el < hdr) return STATUS_GENERAL_ERROR;
      size_t room = el - hdr < max ? el - hdr : max;
      long len = 0;
      st = CallableStatement_getBytes(ctx, cs, index, slot + hdr, room, &len);
      if (st) break;
      size_t n = static_cast<size_t>(len);
      if (hdr == 1) slot[0] = static_cast<unsigned char>(n);
      else if (hdr == 2) { uint16_t v = static_cast<uint16_t>(n); memcpy(slot, &v, 2); }
      else { uint32_t v = static_cast<uint32_t>(n); memcpy(slot, &v, 4); }
      break;
    }
    case RST_LONGCHAR:
    case RST_LONGBINARY:
    case RST_LONGWCHAR: {
      /* The copy of the client's value is replaced by the procedure's. */
      LongValue old;
      memcpy(&old, slot, sizeof old);
      LongValue lv{0, nullptr};
      if (col->type == RST_LONGCHAR) st = CallableStatement_getStringLong(ctx, cs, index, &lv);
      else if (col->type == RST_LONGBINARY) st = CallableStatement_getBytesLong(ctx, cs, index, &lv);
      else st = CallableStatement_getStringLongW(ctx, cs, index, &lv);
      if (st) {
        free(lv.buf);
        break;
      }
      free(old.buf);
      memcpy(slot, &lv, sizeof lv);
      break;
    }
    default:
      log_msg(3, __FILE__, __LINE__, "Unknown type = %d in fetchCallProc", static_cast<int>(col->type));
      return STATUS_GENERAL_ERROR;
  }
  return st;
}

}  // namespace

int fetchCallProc(JStmt *stmt, RowSet *out) {
  if (!out) return STATUS_INVALID_ARGUMENT;
  const RowSet *params = stmt->params;
  if (!params || params->cols_used == 0) {
    rs_free(out);
    return 0;
  }
  if (int st = copy_layout(params, out)) {
    if (st == STATUS_NO_MEMORY) log_msg(3, __FILE__, __LINE__, "Memory allocation failure");
    return st;
  }
  if (out->rows_filled == 0) return 0;
  JWrapCtx ctx;
  jstmt_ctx(stmt, &ctx);
  bool truncated = false;
  for (uint16_t c = 0; c < out->cols_used; c++) {
    const ParamDesc *pd = c < stmt->nparam_descs ? &stmt->param_descs[c] : nullptr;
    int dir = pd ? pd->direction : 1;
    if (dir == 1 || dir == 0) continue;
    ColumnBuffer *col = &out->cols[c];
    int was_null = 0;
    bool cut = false;
    int st = read_output(&ctx, stmt->statement, c + 1, pd->sql_type, col, &cut);
    if (!st) st = CallableStatement_wasNull(&ctx, stmt->statement, &was_null);
    if (st) {
      /* Nothing half-read reaches the client. */
      rs_free(out);
      return st;
    }
    col->ind[0] = was_null ? -1 : 0;
    if (cut && !was_null) truncated = true;
    if (was_null && rs_is_long_type(col->type)) {
      /* A NULL long value holds no buffer. */
      LongValue lv;
      memcpy(&lv, rs_slot(col, 0), sizeof lv);
      free(lv.buf);
      lv = LongValue{0, nullptr};
      memcpy(rs_slot(col, 0), &lv, sizeof lv);
    }
  }
  if (truncated) {
    /* Every value is there; texts cut to their slots answer 19. */
    setError(&stmt->messages, STATUS_TRUNCATED);
    return STATUS_TRUNCATED;
  }
  return 0;
}
