/* Output values of a procedure call: a copy of the statement's parameter
 * rows with the output and input-output parameters read back from the
 * CallableStatement into row 0. Every value is cut to its slot; long values
 * of the copy own their buffers, and the statement's rows are never changed. */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent/protocol.h"
#include "jdbc/j-bridge.h"
#include "jdbc/j-common.h"
#include "jdbc/j-cat.h"
#include "jdbc/j-wrappers.h"
#include "support/log.h"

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

/* Reads parameter `index` into row 0 of column col. */
int read_output(JWrapCtx *ctx, jobject cs, int index, ColumnBuffer *col) {
  unsigned char *slot = rs_slot(col, 0);
  size_t el = col->elem_len;
  int st = 0;
  switch (col->type) {
    case RST_CHAR:
    case RST_STRING: {
      long len = 0;
      st = CallableStatement_getString(ctx, cs, index, reinterpret_cast<char *>(slot), el, &len);
      break;
    }
    case RST_VARCHAR8:
    case RST_VARCHAR16:
    case RST_VARCHAR32: {
      size_t hdr = col->type == RST_VARCHAR8 ? 1 : col->type == RST_VARCHAR16 ? 2 : 4;
      size_t max = col->type == RST_VARCHAR8 ? 0xFF : col->type == RST_VARCHAR16 ? 0xFFFF : 0xFFFFFFFFu;
      if (el < hdr) return STATUS_GENERAL_ERROR;
      size_t room = el - hdr < max ? el - hdr : max;
      std::vector<char> tmp(room + 1);
      long len = 0;
      st = CallableStatement_getString(ctx, cs, index, tmp.data(), tmp.size(), &len);
      if (st) break;
      size_t n = static_cast<size_t>(len);
      memcpy(slot + hdr, tmp.data(), n);
      if (hdr == 1) slot[0] = static_cast<unsigned char>(n);
      else if (hdr == 2) { uint16_t v = static_cast<uint16_t>(n); memcpy(slot, &v, 2); }
      else { uint32_t v = static_cast<uint32_t>(n); memcpy(slot, &v, 4); }
      break;
    }
    case RST_UTINYINT: {
      int v = 0;
      st = CallableStatement_getBoolean(ctx, cs, index, &v);
      slot[0] = v ? 1 : 0;
      break;
    }
    case RST_STINYINT: {
      int8_t v = 0;
      st = CallableStatement_getByte(ctx, cs, index, &v);
      memcpy(slot, &v, 1);
      break;
    }
    case RST_SHORT:
    case RST_BIT: {
      int16_t v = 0;
      st = CallableStatement_getShort(ctx, cs, index, &v);
      if (col->type == RST_SHORT) memcpy(slot, &v, 2);
      else slot[0] = static_cast<unsigned char>(v & 0xFF);
      break;
    }
    case RST_LONG:
    case RST_USHORT: {
      int32_t v = 0;
      st = CallableStatement_getInt(ctx, cs, index, &v);
      if (col->type == RST_LONG) memcpy(slot, &v, 4);
      else { uint16_t u = static_cast<uint16_t>(v); memcpy(slot, &u, 2); }
      break;
    }
    case RST_ULONG: {
      int64_t v = 0;
      st = CallableStatement_getLong(ctx, cs, index, &v);
      uint32_t u = static_cast<uint32_t>(v);
      memcpy(slot, &u, 4);
      break;
    }
    case RST_FLOAT: {
      float v = 0;
      st = CallableStatement_getFloat(ctx, cs, index, &v);
      memcpy(slot, &v, 4);
      break;
    }
    case RST_DOUBLE: {
      double v = 0;
      st = CallableStatement_getDouble(ctx, cs, index, &v);
      memcpy(slot, &v, 8);
      break;
    }
    case RST_DATE: {
      RsDate v{};
      st = CallableStatement_getDate(ctx, cs, index, &v);
      memcpy(slot, &v, sizeof v);
      break;
    }
    case RST_TIME: {
      RsTime v{};
      st = CallableStatement_getTime(ctx, cs, index, &v);
      memcpy(slot, &v, sizeof v);
      break;
    }
    case RST_TIMESTAMP: {
      RsTimestamp v{};
      st = CallableStatement_getTimestamp(ctx, cs, index, &v);
      memcpy(slot, &v, sizeof v);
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
    case RST_WCHAR:
    case RST_WSTRING: {
      size_t chars = el / 4;
      if (col->type == RST_WSTRING && chars) chars--; /* room for the terminator */
      std::vector<wchar_t> tmp(chars + 1);
      long len = 0;
      st = CallableStatement_getStringW(ctx, cs, index, tmp.data(), tmp.size(), &len);
      if (st) break;
      memset(slot, 0, el);
      memcpy(slot, tmp.data(), static_cast<size_t>(len) * 4);
      break;
    }
    case RST_WVARCHAR32: {
      if (el < 4) return STATUS_GENERAL_ERROR;
      size_t chars = (el - 4) / 4;
      std::vector<wchar_t> tmp(chars + 1);
      long len = 0;
      st = CallableStatement_getStringW(ctx, cs, index, tmp.data(), tmp.size(), &len);
      if (st) break;
      uint32_t n = static_cast<uint32_t>(len);
      memcpy(slot, &n, 4);
      memcpy(slot + 4, tmp.data(), static_cast<size_t>(n) * 4);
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
  for (uint16_t c = 0; c < out->cols_used; c++) {
    const ParamDesc *pd = c < stmt->nparam_descs ? &stmt->param_descs[c] : nullptr;
    int dir = pd ? pd->direction : 1;
    if (dir == 1 || dir == 0) continue;
    ColumnBuffer *col = &out->cols[c];
    int was_null = 0;
    int st = read_output(&ctx, stmt->statement, c + 1, col);
    if (!st) st = CallableStatement_wasNull(&ctx, stmt->statement, &was_null);
    if (st) {
      /* Nothing half-read reaches the client. */
      rs_free(out);
      return st;
    }
    col->ind[0] = was_null ? -1 : 0;
    if (was_null && rs_is_long_type(col->type)) {
      /* A NULL long value holds no buffer. */
      LongValue lv;
      memcpy(&lv, rs_slot(col, 0), sizeof lv);
      free(lv.buf);
      lv = LongValue{0, nullptr};
      memcpy(rs_slot(col, 0), &lv, sizeof lv);
    }
  }
  return 0;
}
