/* Parameter values as literals of the statement text, for drivers that take
 * no bound parameters (Presto). Invariant: a text never becomes SQL text
 * except as a quoted literal or a validated number. */
#include <jni.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/protocol.h"
#include "jdbc/j-bridge.h"
#include "support/sql_types.h"
#include "jdbc/j-common.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-info.h"
#include "jdbc/j-wrap-conv.h"
#include "support/log.h"
#include "support/unicode.h"

/* ---- Presto literals -------------------------------------------------------- */

static void quoted(const char *text, size_t len, std::string *out) {
  // Each single quote is doubled inside the quotes, so the text O'Brien becomes 'O''Brien' and can
  // never close the literal early.
  out->push_back('\'');
  for (size_t i = 0; i < len; i++) {
    if (text[i] == '\'') out->push_back('\'');
    out->push_back(text[i]);
  }
  out->push_back('\'');
}

// An undescribed parameter is always quoted; a described one is quoted only for character, date
// and time targets, so every other target gets a text spliced unquoted and checked as a number.
static bool quote_target(int described, int t) {
  if (!described) return true;
  switch (t) {
    case SQLTYPE_WLONGVARCHAR: case SQLTYPE_WVARCHAR: case SQLTYPE_WCHAR: case SQLTYPE_LONGVARCHAR: case SQLTYPE_CHAR: case SQLTYPE_DATE: case SQLTYPE_TIME: case SQLTYPE_TIMESTAMP: case SQLTYPE_VARCHAR:
    case SQLTYPE_TYPE_DATE: case SQLTYPE_TYPE_TIME: case SQLTYPE_TYPE_TIMESTAMP:
      return true;
    default: return false;
  }
}

int jexec_literal(const JParamValue *v, int /*utf8*/, int described, int target, int precision,
                  int scale, std::string *out) {
  // For a NUMERIC or DECIMAL target, commas are dropped from texts and doubles are printed to the
  // described precision and scale.
  bool numeric_target = described && (target == SQLTYPE_NUMERIC || target == SQLTYPE_DECIMAL);
  char buf[512];
  switch (v->wire_type) {
    case RST_CHAR: case RST_STRING: case RST_LONGCHAR:
    case RST_VARCHAR8: case RST_VARCHAR16: case RST_VARCHAR32: {
      std::string t(v->text, v->len);
      // Grouping commas go before the number check or quoting: "1,234.50" becomes 1234.50.
      if (numeric_target) {
        std::string k;
        for (char ch : t) if (ch != ',') k.push_back(ch);
        t.swap(k);
      }
      if (quote_target(described, target)) {
        quoted(t.data(), t.size(), out);
        return 0;
      }
      /* Spliced as it is: only a number may stand there. */
      char num[128];
      // A text that the trimmed copy or the numeric check refuses gives STATUS_BAD_CAST and
      // appends nothing, so no unchecked text reaches the statement.
      if (!jexec_trimmed_copy(t.data(), t.size(), num, sizeof num) || !jexec_numeric_literal(num)) return STATUS_BAD_CAST;
      out->append(num);
      return 0;
    }
    // This wire type is written as a boolean literal: any nonzero value gives true.
    case RST_UTINYINT: out->append(v->u ? "true" : "false"); return 0;
    case RST_STINYINT: case RST_SHORT: case RST_LONG:
      snprintf(buf, sizeof buf, "%ld", static_cast<long>(v->i));
      out->append(buf);
      return 0;
    case RST_BIT: case RST_USHORT: case RST_ULONG:
      snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(v->u));
      out->append(buf);
      return 0;
    case RST_FLOAT: case RST_DOUBLE: {
      if (!std::isfinite(v->d)) return STATUS_BAD_CAST;
      int n;
      if (numeric_target) {
        // The width is precision plus 2 for sign and point, and the places are the scale; either
        // is set to 0 outside 0 to 100. With precision 5 and scale 2, 3.14159 prints as "%7.2f",
        // giving "   3.14".
        int w = precision + 2, p = scale;
        if (w < 0 || w > 100) w = 0;
        if (p < 0 || p > 100) p = 0;
        n = snprintf(buf, sizeof buf, "%*.*f", w, p, v->d);
      } else {
        n = snprintf(buf, sizeof buf, v->wire_type == RST_FLOAT ? "%.10g" : "%.15g", v->d);
      }
      // A failed or cut print is refused, not spliced.
      if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return STATUS_BAD_CAST;
      // A locale's decimal comma becomes a point, so 2,5 is written as 2.5.
      for (char *p = buf; *p; p++)
        if (*p == ',') *p = '.';
      out->append(buf);
      return 0;
    }
    case RST_DATE:
      // A negative year puts its sign before the zero-padded absolute value: year -44 gives DATE
      // '-0044-…'.
      snprintf(buf, sizeof buf, "DATE '%s%04d-%02u-%02u'", v->ts.year < 0 ? "-" : "", std::abs(v->ts.year),
               v->ts.month, v->ts.day);
      out->append(buf);
      return 0;
    case RST_TIME:
      snprintf(buf, sizeof buf, "TIME '%02u:%02u:%02u'", v->ts.hour, v->ts.minute, v->ts.second);
      out->append(buf);
      return 0;
    case RST_TIMESTAMP:
      // The fraction divided by 1000000 keeps three digits: 123456789 gives .123.
      snprintf(buf, sizeof buf, "TIMESTAMP '%s%04d-%02u-%02u %02u:%02u:%02u.%03lu'",
               v->ts.year < 0 ? "-" : "", std::abs(v->ts.year), v->ts.month, v->ts.day,
               v->ts.hour, v->ts.minute, v->ts.second,
               static_cast<unsigned long>(v->ts.fraction / 1000000));
      out->append(buf);
      return 0;
    case RST_BINARY: case RST_LONGBINARY: case RST_VARBIN8: case RST_VARBIN16: case RST_VARBIN32: {
      static const char hex[] = "0123456789abcdef";
      // Bytes are written as lowercase hex pairs: 0x0A 0xFF gives from_hex('0aff').
      out->append("from_hex('");
      for (size_t i = 0; i < v->len; i++) {
        unsigned char b = static_cast<unsigned char>(v->text[i]);
        out->push_back(hex[b >> 4]);
        out->push_back(hex[b & 15]);
      }
      out->append("')");
      return 0;
    }
    case RST_WCHAR: case RST_WSTRING: case RST_WVARCHAR32:
      quoted(v->text, v->len, out);
      return 0;
    default: return STATUS_NOT_CAPABLE;
  }
}

// The old statement text is freed first, so after any failure stmt_text is null.
int inlineParamLiterals(JStmt *stmt, int row) {
  free(stmt->stmt_text);
  stmt->stmt_text = nullptr;
  const char *src = stmt->parsed.translated ? stmt->parsed.translated : "";
  if (stmt->parsed.markers <= 0) {
    stmt->stmt_text = strdup(src);
    return stmt->stmt_text ? 0 : STATUS_NO_MEMORY;
  }
  RowSet *rs = stmt->params;
  // The parameter rows must cover every marker, and row must be one of the filled rows.
  if (!rs || rs->cols_used < stmt->parsed.markers || row < 0 || row >= rs->rows_filled)
    return STATUS_PARAM_COUNT;
  std::string out;
  char *scratch = nullptr;
  uint16_t next = 0;
  int st = 0;
  bool bad_wide = false;
  // Markers take columns in order. The loop stops at the first nonzero status, leaving the partly
  // built text unused.
  for (const char *p = src; *p && !st; p++) {
    if (*p != SQL_PRESTO_MARKER) {
      out.push_back(*p);
      continue;
    }
    uint16_t c = next++;
    if (c >= rs->cols_used) {
      st = STATUS_PARAM_COUNT;
      break;
    }
    // A nonzero indicator writes NULL in place of reading the value.
    if (rs->cols[c].ind[row] != 0) {
      out.append("NULL");
      continue;
    }
    JParamValue v;
    st = jexec_read_param(rs, c, row, &v, &scratch);
    // A cast failure while reading is posted as an invalid wide text, with the 1-based parameter
    // number. The flag keeps the generic cast error from being posted on top of it.
    if (st == STATUS_BAD_CAST) {
      JWrapCtx ctx;
      jstmt_ctx(stmt, &ctx);
      st = jexec_invalid_wide(&ctx, c + 1); /* posted: not the cast's message below */
      bad_wide = true;
    }
    if (st) break;
    const ParamDesc *pd = jexec_param_desc(stmt, c);
    // Without a description, the target passed is 1 and the value is treated as undescribed, so
    // texts are quoted.
    st = jexec_literal(&v, stmt->utf8, pd != nullptr, pd ? pd->sql_type : 1,
                       pd ? static_cast<int>(pd->size) : 0, pd ? pd->scale : 0, &out);
  }
  free(scratch);
  if (st) {
    if (st == STATUS_BAD_CAST && !bad_wide) setError(&stmt->messages, st);
    return st;
  }
  // A failed copy returns STATUS_NO_MEMORY and leaves stmt_text null.
  stmt->stmt_text = strdup(out.c_str());
  return stmt->stmt_text ? 0 : STATUS_NO_MEMORY;
}

