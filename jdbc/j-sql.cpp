/* Statement text scanning: ODBC escape clauses ({...} and --*( ... --*)) are
 * translated innermost first, parameter markers are counted and written in
 * the connection's form, and the statement is classified. Quoted text and
 * comments pass through unchanged and never hold markers or escapes; every
 * growing text is a std::string, so no input length can overrun a buffer. */
#include "jdbc/j-sql.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/alloc.h"
#include "support/log.h"
#include "support/status.h"

const SqlMapRow PrestoFunctionMap[PRESTO_FUNCTION_ROWS] = {
    {"abs", "abs%"},
    {"acos", "acos%"},
    {"asin", "asin%"},
    {"atan", "atan%"},
    {"atan2", "atan2%"},
    {"ceiling", "ceiling%"},
    {"char", "chr%"},
    {"char_length", "length%"},
    {"character_length", "length%"},
    {"concat", "concat%"},
    {"cos", "cos%"},
    {"curdate", "current_date%"},
    {"current_date", "current_date%"},
    {"current_time", "current_time%"},
    {"current_timestamp", "current_timestamp%"},
    {"curtime", "current_time%"},
    {"day", "day%"},
    {"dayofmonth", "day_of_month%"},
    {"dayofweek", "day_of_week%"},
    {"dayofyear", "day_of_year%"},
    {"degrees", "degrees%"},
    {"exp", "exp%"},
    {"extract", "extract%"},
    {"floor", "floor%"},
    {"hour", "hour%"},
    {"lcase", "lower%"},
    {"length", "length%"},
    {"locate", "strpos%"},
    {"log", "log2%"},
    {"log10", "log10%"},
    {"ltrim", "ltrim%"},
    {"minute", "minute%"},
    {"mod", "mod%"},
    {"month", "month%"},
    {"now", "now()"},
    {"octet_length", "octet_length%"},
    {"pi", "pi()"},
    {"power", "pow%"},
    {"quarter", "quarter%"},
    {"radians", "radians%"},
    {"rand", "rand%"},
    {"replace", "replace%"},
    {"round", "round%"},
    {"rtrim", "rtrim%"},
    {"second", "second%"},
    {"sin", "sin%"},
    {"SQLTSIDAY", "'day'"},
    {"SQLTSIFRAC", "'millisecond'"},
    {"SQLTSIHOUR", "'hour'"},
    {"SQLTSIMINUTE", "'minute'"},
    {"SQLTSIMONTH", "'month'"},
    {"SQLTSIQUARTER", "'quarter'"},
    {"SQLTSISECOND", "'second'"},
    {"SQLTSIWEEK", "'week'"},
    {"SQLTSIYEAR", "'year'"},
    {"sqrt", "sqrt%"},
    {"substring", "substr%"},
    {"tan", "tan%"},
    {"timestampadd", "?date_add%"},
    {"timestampdiff", "?date_diff%"},
    {"ucase", "upper%"},
    {"week", "week(%,1)"},
    {"year", "year%"},
};

const SqlMapRow PrestoConvertMap[PRESTO_CONVERT_ROWS] = {
    {"SQL_BIGINT", "cast(% as BIGINT)"},
    {"SQL_BINARY", nullptr},
    {"SQL_BIT", "cast(% as BOOLEAN)"},
    {"SQL_CHAR", "cast(% as VARCHAR)"},
    {"SQL_DATE", "cast(% as DATE)"},
    {"SQL_DECIMAL", "cast(% as BIGINT)"},
    {"SQL_DOUBLE", "cast(% as DOUBLE)"},
    {"SQL_FLOAT", "cast(% as DOUBLE)"},
    {"SQL_INTEGER", "cast(% as BIGINT)"},
    {"SQL_LONGVARBINARY", "cast(% as VARBINARY)"},
    {"SQL_LONGVARCHAR", "cast(% as VARCHAR)"},
    {"SQL_NUMERIC", "cast(% as BIGINT)"},
    {"SQL_REAL", "cast(% as DOUBLE)"},
    {"SQL_SMALLINT", "cast(% as BIGINT)"},
    {"SQL_TIME", "cast(% as TIME)"},
    {"SQL_TIMESTAMP", "cast(% as TIMESTAMP)"},
    {"SQL_TINYINT", "cast(% as BIGINT)"},
    {"SQL_VARBINARY", "cast(% as VARBINARY)"},
    {"SQL_VARCHAR", "cast(% as VARCHAR)"},
    {"SQL_WCHAR", "cast(% as VARCHAR)"},
    {"SQL_WLONGVARCHAR", "cast(% as VARCHAR)"},
    {"SQL_WVARCHAR", "cast(% as VARCHAR)"},
};

namespace {

/* Bit of the translation flags: the escape was rebuilt and must be
 * translated again. */
constexpr int kRetranslate = 4;
/* Rebuilt escapes are translated again at most this many times. */
constexpr int kMaxRetranslations = 8;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/* The keyword (lower case) at text, case-insensitive, as a whole word. */
bool word_at(const char *text, const char *keyword) {
  size_t n = std::strlen(keyword);
  for (size_t i = 0; i < n; i++)
    if (lower(text[i]) != keyword[i]) return false;  // a NUL in text stops here too
  return !is_word_char(text[n]);
}

bool ci_equal(const std::string &s, size_t at, size_t len, const char *lit) {
  if (std::strlen(lit) != len) return false;
  for (size_t i = 0; i < len; i++)
    if (lower(s[at + i]) != lower(lit[i])) return false;
  return true;
}

/* End of a comment that starts at i ("--" or "/ *"); both run to the text's
 * end when left open. A line comment ends before its CR or LF. */
size_t comment_end(const char *text, size_t len, size_t i) {
  if (text[i + 1] == '-') {
    size_t j = i + 2;
    while (j < len && text[j] != '\n' && text[j] != '\r') j++;
    return j;
  }
  for (size_t j = i + 2; j + 1 < len; j++)
    if (text[j] == '*' && text[j + 1] == '/') return j + 2;
  return len;
}

/* "--*(" or "--*)" at i: the vendor form of an escape clause. */
bool vendor_mark(const char *text, size_t len, size_t i) {
  return len - i >= 4 && text[i] == '-' && text[i + 1] == '-' && text[i + 2] == '*' &&
         (text[i + 3] == '(' || text[i + 3] == ')');
}

bool comment_starts(const char *text, size_t len, size_t i) {
  if (i + 1 >= len) return false;
  return (text[i] == '-' && text[i + 1] == '-') || (text[i] == '/' && text[i + 1] == '*');
}

struct Scan {
  const SqlConnTraits *conn;
  int status;           /* sticky failure of any nested scan */
  long markers;         /* markers seen by every scan of the statement */
};

int scanEscapes(Scan &ctx, const char *text, size_t len, std::string &out, bool rescan);

void append_template(std::string &out, const char *tmpl, const std::string &fill) {
  const char *pct = std::strchr(tmpl, '%');
  if (!pct) {
    out += tmpl;
    return;
  }
  out.append(tmpl, static_cast<size_t>(pct - tmpl));
  out += fill;
  out += pct + 1;
}

std::string trimmed(const std::string &s, size_t from, size_t to) {
  while (from < to && is_space(s[from])) from++;
  while (to > from && is_space(s[to - 1])) to--;
  return s.substr(from, to - from);
}

/* {fn name tail}: body starts at b in content. May rebuild pool and set
 * kRetranslate instead of writing. */
void translate_function(Scan &ctx, std::string &out, std::string &pool, const std::string &content,
                        size_t b, int &flags) {
  size_t name_end = b;
  while (name_end < content.size() && is_word_char(content[name_end])) name_end++;
  const std::string name = content.substr(b, name_end - b);
  const std::string tail = content.substr(name_end);
  const bool presto = ctx.conn && ctx.conn->presto;

  if (presto) {
    const SqlMapRow *row = sqlMapFind(PrestoFunctionMap, PRESTO_FUNCTION_ROWS, name.data(), name.size());
    if (row && row->tmpl[0] != '?') {
      out += ' ';
      append_template(out, row->tmpl, tail);
      return;
    }
    if (row) {
      // Interval function: the unit is turned into its quoted name by an
      // inner escape, then the whole escape is translated again.
      size_t unit = content.find("SQL_TSI_", b);
      if (unit != std::string::npos) {
        size_t comma = content.find(',', unit + 8);
        if (comma == std::string::npos) return;  // malformed: the escape vanishes
        std::string rebuilt = "fn ";
        rebuilt.append(content, b, unit - b);
        rebuilt += "{fn SQLTSI";
        rebuilt.append(content, unit + 8, comma - (unit + 8));
        rebuilt += "} , ";
        rebuilt.append(content, comma + 1, std::string::npos);
        pool = std::move(rebuilt);
        flags |= kRetranslate;
        return;
      }
      out += ' ';
      append_template(out, row->tmpl + 1, tail);
      return;
    }
  }

  if (ci_equal(name, 0, name.size(), "convert")) {
    const std::string t = trimmed(tail, 0, tail.size());
    if (t.size() < 2 || t.front() != '(' || t.back() != ')') return;
    const std::string inner = t.substr(1, t.size() - 2);
    size_t comma = inner.rfind(',');
    if (comma == std::string::npos) return;
    const std::string type = trimmed(inner, comma + 1, inner.size());
    if (type.empty()) return;
    const std::string expr = inner.substr(0, comma);
    const SqlMapRow *row =
        presto ? sqlMapFind(PrestoConvertMap, PRESTO_CONVERT_ROWS, type.data(), type.size()) : nullptr;
    if (row && row->tmpl)
      append_template(out, row->tmpl, expr);
    else
      out += expr;
    return;
  }

  out += ' ';
  out.append(content, b, std::string::npos);
  log_msg(4, "j-sql.c", __LINE__, "unknown escape function %s called", name.c_str());
}

/* Appends the translation of the escape whose content pool holds and
 * empties pool, unless the escape was rebuilt for another round
 * (kRetranslate set in flags; pool then holds the rebuilt escape). */
void translateEscape(Scan &ctx, std::string &out, std::string &pool, bool vendor, int &flags,
                      bool rescan) {
  std::string content;
  // Inner escapes first; an inner clause left open only loses its own text.
  (void)scanEscapes(ctx, pool.data(), pool.size(), content, rescan);
  pool.clear();
  const bool presto = ctx.conn && ctx.conn->presto;

  size_t p = 0;
  while (p < content.size() && is_space(content[p])) p++;
  if (vendor && content.size() - p >= 6 && ci_equal(content, p, 6, "vendor")) {
    size_t c1 = content.find(',', p);
    size_t c2 = c1 == std::string::npos ? c1 : content.find(',', c1 + 1);
    if (c2 != std::string::npos) {
      p = c2 + 1;
      while (p < content.size() && is_space(content[p])) p++;
    }
  }
  size_t kend = p;
  while (kend < content.size() && !is_space(content[kend])) kend++;
  size_t body = kend;
  while (body < content.size() && is_space(content[body])) body++;
  const size_t klen = kend - p;
  const char k0 = klen ? lower(content[p]) : '\0';
  const char k1 = klen > 1 ? lower(content[p + 1]) : '\0';

  switch (k0) {
    case 'f':
      // Only "fn" followed by white space is a function escape; any other
      // F-word drops the escape.
      if (klen == 2 && k1 == 'n' && kend < content.size())
        translate_function(ctx, out, pool, content, body, flags);
      return;
    case 't':
      if (!presto) break;
      out += k1 == 's' ? "TIMESTAMP " : "TIME ";
      out.append(content, body, std::string::npos);
      return;
    case 'd':
      if (!presto) break;
      out += k1 == 't' ? "TIMESTAMP " : "DATE ";
      out.append(content, body, std::string::npos);
      return;
    case 'o':
      // An outer join runs on Presto as the join itself; "oj" is no SQL.
      if (presto && ci_equal(content, p, klen, "oj")) {
        out.append(content, body, std::string::npos);
        return;
      }
      break;
    default:
      break;
  }
  out.append(content, p, std::string::npos);
}

void close_escape(Scan &ctx, std::string &out, std::string &pool, bool vendor, bool rescan) {
  int flags = 0;
  translateEscape(ctx, out, pool, vendor, flags, rescan);
  for (int round = 0; (flags & kRetranslate) && round < kMaxRetranslations; round++) {
    flags &= ~kRetranslate;
    // The rebuilt escape holds text that was scanned already: its markers
    // are counted and in their final form.
    translateEscape(ctx, out, pool, false, flags, true);
  }
  pool.clear();
}

/* Appends comment text at depth 0: line ends become LF, other control
 * characters blanks, so no marker byte can hide in a comment. */
void copy_comment(std::string &out, const char *text, size_t from, size_t to) {
  for (size_t i = from; i < to; i++) {
    char c = text[i];
    if (c == '\r' || c == '\n')
      out += '\n';
    else if (static_cast<unsigned char>(c) < 0x20)
      out += ' ';
    else
      out += c;
  }
}

/* One pass over text (the statement, or the content of an escape clause).
 * rescan: the text is translated already (a rebuilt escape); markers are
 * neither counted nor converted again and 0x01 bytes are kept. Answers 68
 * when a clause is left open at the end (or nests too deep), else 0. */
int scanEscapes(Scan &ctx, const char *text, size_t len, std::string &out, bool rescan) {
  const bool presto = ctx.conn && ctx.conn->presto;
  bool vendor_level[SQL_ESCAPE_MAX_DEPTH];
  int depth = 0;
  char quote = 0;
  std::string pool;
  size_t i = 0;
  while (i < len) {
    const char c = text[i];
    std::string &dst = depth ? pool : out;
    if (quote) {
      if (depth == 0 && presto && !rescan && c == SQL_PRESTO_MARKER) ctx.status = STATUS_SYNTAX_ERROR;
      dst += c;
      i++;
      if (c == quote) {
        if (i < len && text[i] == quote) {
          dst += text[i];
          i++;
        } else {
          quote = 0;
        }
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      dst += c;
      quote = c;
      i++;
      continue;
    }
    if (vendor_mark(text, len, i)) {
      if (text[i + 3] == '(') {
        if (depth == SQL_ESCAPE_MAX_DEPTH) {
          ctx.status = STATUS_SYNTAX_ERROR;
          return STATUS_SYNTAX_ERROR;
        }
        if (depth) pool.append(text + i, 4);
        vendor_level[depth++] = true;
        i += 4;
        continue;
      }
      if (depth && vendor_level[depth - 1]) {
        if (--depth == 0)
          close_escape(ctx, out, pool, true, rescan);
        else
          pool.append(text + i, 4);
        i += 4;
        continue;
      }
      if (depth) {
        pool.append(text + i, 4);
        i += 4;
        continue;
      }
    }
    if (comment_starts(text, len, i)) {
      size_t end = comment_end(text, len, i);
      if (depth)
        pool.append(text + i, end - i);
      else
        copy_comment(out, text, i, end);
      i = end;
      continue;
    }
    if (c == '{') {
      if (depth == SQL_ESCAPE_MAX_DEPTH) {
        ctx.status = STATUS_SYNTAX_ERROR;
        return STATUS_SYNTAX_ERROR;
      }
      if (depth) pool += c;
      vendor_level[depth++] = false;
      i++;
      continue;
    }
    if (c == '}' && depth && !vendor_level[depth - 1]) {
      if (--depth == 0)
        close_escape(ctx, out, pool, false, rescan);
      else
        pool += c;
      i++;
      continue;
    }
    if (depth) {
      pool += c;
      i++;
      continue;
    }
    if (c == ';') {
      size_t j = i + 1;
      while (j < len && is_space(text[j])) j++;
      if (j < len) out += ";\n";
      i = j;  // the next word is scanned like any other text
      continue;
    }
    if (c == '\r' || c == '\n') {
      out += '\n';
    } else if (c == SQL_PRESTO_MARKER && rescan) {
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else if (c == '?' && !rescan) {
      out += presto ? static_cast<char>(SQL_PRESTO_MARKER) : '?';
      ctx.markers++;
    } else {
      out += c;
    }
    i++;
  }
  return depth ? 68 : 0;
}

/* {fn null}, {fn (null)}, {fn ()} and the like at text[at]: the index of
 * the closing brace, or 0 when the clause is something else. */
size_t null_function_end(const char *text, size_t at) {
  size_t i = at + 1;
  while (is_space(text[i])) i++;
  if (lower(text[i]) != 'f' || lower(text[i + 1]) != 'n') return 0;
  i += 2;
  while (is_space(text[i])) i++;
  if (std::strncmp(text + i, "null", 4) == 0)
    i += 4;
  else if (std::strncmp(text + i, "(null)", 6) == 0)
    i += 6;
  else if (std::strncmp(text + i, "()", 2) == 0)
    i += 2;
  else
    return 0;
  while (is_space(text[i]) || text[i] == '(' || text[i] == ')') i++;
  return text[i] == '}' ? i : 0;
}

/* Overwrites each null-function escape outside quotes and comments by
 * "null" and blanks, keeping the text's length. */
void blank_null_functions(char *text) {
  const size_t len = std::strlen(text);
  char quote = 0;
  size_t i = 0;
  while (i < len) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;  // a doubled quote closes and reopens
      i++;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      i++;
      continue;
    }
    if (vendor_mark(text, len, i)) {
      i += 4;
      continue;
    }
    if (comment_starts(text, len, i)) {
      i = comment_end(text, len, i);
      continue;
    }
    if (c == '{') {
      size_t end = null_function_end(text, i);
      if (end) {
        std::memset(text + i, ' ', end - i + 1);
        std::memcpy(text + i, "null", 4);  // a clause is at least 6 bytes long
        i = end + 1;
        continue;
      }
    }
    i++;
  }
}

int16_t statement_kind(const char *text) {
  const char *p = text;
  while (*p == '(' || is_space(*p)) p++;
  if (word_at(p, "select")) return SQL_KIND_SELECT;
  if (word_at(text, "insert") || word_at(text, "delete") || word_at(text, "update")) return SQL_KIND_DML;
  return SQL_KIND_OTHER;
}

/* {call ...}, {? = call ...}, {?=call ...} */
bool is_call_escape(const char *text) {
  const char *p = text;
  if (*p++ != '{') return false;
  while (is_space(*p)) p++;
  if (*p == '?') {
    p++;
    while (is_space(*p)) p++;
    if (*p++ != '=') return false;
    while (is_space(*p)) p++;
  }
  return word_at(p, "call");
}

char *dup_string(const std::string &s) {
  char *copy = static_cast<char *>(s_alloc(s.size() + 1, 1));
  std::memcpy(copy, s.data(), s.size());
  return copy;
}

/* A word of tokenizeSql equal to the keyword (upper case), ignoring case. */
bool word_is(const char *w, int n, const char *keyword) {
  if (static_cast<size_t>(n) != std::strlen(keyword)) return false;
  for (int i = 0; i < n; i++)
    if (lower(w[i]) != lower(keyword[i])) return false;
  return true;
}

bool ends_select_clause(const char *w, int n) {
  static const char *const words[] = {"HAVING", "ORDER", "LIMIT", "PROCEDURE", "UNION", "COMPUTE", "OPTION", "FOR"};
  for (const char *k : words)
    if (word_is(w, n, k)) return true;
  return false;
}

}  // namespace

int sqlNameCompare(const char *a, size_t alen, const char *b, size_t blen) {
  size_t n = alen < blen ? alen : blen;
  for (size_t i = 0; i < n; i++) {
    int d = static_cast<unsigned char>(lower(a[i])) - static_cast<unsigned char>(lower(b[i]));
    if (d) return d;
  }
  return alen < blen ? -1 : (alen > blen ? 1 : 0);
}

const SqlMapRow *sqlMapFind(const SqlMapRow *map, size_t rows, const char *name, size_t len) {
  size_t lo = 0, hi = rows;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int d = sqlNameCompare(name, len, map[mid].name, std::strlen(map[mid].name));
    if (d == 0) return &map[mid];
    if (d < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}

void parsedStatementClear(ParsedStatement *rec) {
  std::free(rec->text);
  std::free(rec->translated);
  *rec = ParsedStatement{};
}

int parseStatement(const SqlConnTraits *conn, ParsedStatement *rec, const char *sql) {
  parsedStatementClear(rec);
  const char *s = sql ? sql : "";
  while (is_space(*s)) s++;
  rec->text = s_strdup(s);

  Scan ctx{conn, 0, 0};
  std::string out;
  int status = scanEscapes(ctx, s, std::strlen(s), out, false);
  rec->translated = dup_string(out);
  if (ctx.status) status = ctx.status;
  if (status) return status;

  long markers = ctx.markers;
  if (conn && conn->presto) {
    // What the literal splicing sees: every 0x01 of the translated text.
    markers = 0;
    for (char c : out)
      if (c == SQL_PRESTO_MARKER) markers++;
  }
  if (markers > INT16_MAX) return STATUS_PARAM_COUNT;
  rec->markers = static_cast<int16_t>(markers);
  if (markers) rec->flags |= PARSED_HAS_MARKERS;
  if (is_call_escape(rec->text)) rec->flags |= PARSED_PROC_CALL;
  rec->kind = statement_kind(rec->text);
  blank_null_functions(rec->text);
  return 0;
}

const char *tokenizeSql(const char **cursor, int *length) {
  if (length) *length = 0;
  if (!cursor || !*cursor) return nullptr;
  const char *p = *cursor;
  while (is_space(*p)) p++;
  if (!*p) {
    *cursor = nullptr;
    return nullptr;
  }
  if (*p == ',') {
    if (length) *length = 1;
    *cursor = p + 1;
    return p;
  }
  const char *q = p;
  while (*q && !is_space(*q) && *q != ',') {
    char close = 0;
    if (*q == '\'' || *q == '"')
      close = *q;
    else if (*q == '(')
      close = ')';
    else if (*q == '{')
      close = '}';
    if (!close) {
      q++;
      continue;
    }
    const char *e = std::strchr(q + 1, close);
    q = e ? e + 1 : q + std::strlen(q);
  }
  size_t n = static_cast<size_t>(q - p);
  if (length) *length = n > INT_MAX ? INT_MAX : static_cast<int>(n);
  *cursor = *q ? q : nullptr;
  return p;
}

char *makeNoRowsSelect(const char *s) {
  if (!s) return s_strdup("");
  const char *cur = s;
  int n = 0;
  const char *first = tokenizeSql(&cur, &n);
  if (!first || !word_is(first, n, "SELECT")) return s_strdup(s);

  const char *from = nullptr, *cut = nullptr, *cond = nullptr, *group = nullptr, *stop = nullptr;
  while (const char *w = tokenizeSql(&cur, &n)) {
    if (word_is(w, n, "FROM")) {
      from = w;
      continue;
    }
    if (word_is(w, n, "WHERE")) {
      // A WHERE after GROUP BY belongs to no clause that can be cut here.
      if (!group) {
        cond = w + 5;
        cut = w;
        from = nullptr;
      }
      continue;
    }
    if (word_is(w, n, "GROUP")) {
      const char *after = cur;
      int bn = 0;
      const char *by = tokenizeSql(&after, &bn);
      if (by && word_is(by, bn, "BY")) {
        if (!cut) {
          cut = w;
          from = nullptr;
        }
        group = w;
        cur = after;
        if (!std::strchr(by, SQL_PRESTO_MARKER)) break;
        continue;
      }
    }
    if (!from && !group) continue;
    if (ends_select_clause(w, n)) {
      // Once a GROUP BY is kept the clause ends it; the cut never moves
      // behind a condition or group already taken (the pieces would repeat).
      if (!from || group) {
        stop = w;
        break;
      }
      if (!cut) cut = w;
      from = nullptr;
    }
  }

  const char *end = s + std::strlen(s);
  const char *group_end = stop ? stop : end;
  bool marker_in_cond = false;
  if (cond) {
    const char *cond_end = group ? group : end;
    marker_in_cond = std::memchr(cond, SQL_PRESTO_MARKER, static_cast<size_t>(cond_end - cond)) != nullptr;
  }
  std::string r;
  if (!cond || marker_in_cond) {
    const char *upto = cut ? cut : (group ? group : end);
    r.assign(s, upto);
    r += " WHERE 1=0 ";
    if (group) r.append(group, group_end);
  } else {
    r.assign(s, cut ? cut : cond);
    r += " WHERE 1=0 AND ";
    if (!group) {
      r.append(cond, end);
    } else {
      r.append(cond, group);
      r.append(group, group_end);
    }
  }
  r += " LIMIT 0 ";
  return dup_string(r);
}

int nativeSqlCopyOut(const char *answer, char *buffer, int length, uint16_t *out_length) {
  if (out_length) *out_length = 0;
  const char *a = answer ? answer : "";
  if (!buffer || length <= 0) return STATUS_TRUNCATED;
  const size_t size = length > 65535 ? 65535 : static_cast<size_t>(length);
  const size_t n = std::strlen(a);
  const size_t copied = n < size ? n : size - 1;
  std::memcpy(buffer, a, copied);
  buffer[copied] = '\0';
  if (out_length) *out_length = static_cast<uint16_t>(copied);
  return n < size ? 0 : STATUS_TRUNCATED;
}
