/* Compare forms of values concurrency: how a searched statement compares
 * each table column with the value read for it (ColumnRef::cmp_form), and
 * the one expression by which every reader of table-column values reads it
 * (scs_p_ReadItem). A form is decided on data, never on a type's name: the
 * driver's own type of the column says which form may serve (the
 * candidate), and the database's answer to a probe that prepares and runs
 * the compares (under WHERE 1 = 0: no row is read or locked) says whether
 * it does. A probe never widens what a failure undoes, nor touches what
 * the client holds open: inside an open transaction it runs under a
 * savepoint, rolled back to only after a failure that left the
 * transaction unable to go on (a rollback to a savepoint may close the
 * client's open results); where none can be taken, no probe runs, the
 * candidates stand and the casts' character type is the one the driver's
 * type information names.
 * A text form must tell every two values apart: an array's or a row's is
 * used only where the database's text of such values quotes what it holds,
 * which probes over values that differ only in what a text may lose show
 * once per connection; elsewhere an array is compared as the JSON array of
 * its elements' texts where that tells them apart, and a row, or an array
 * whose elements' texts do not, is not compared.
 * The connection keeps the forms the probes decided, by the table and its
 * columns' descriptions: a later analysis over the same columns runs none. */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/ks.h"
#include "cursor/scs.h"
#include "jdbc/j-layer.h"
#include "sql/items.h"
#include "support/hash.h"
#include "support/log.h"
#include "support/md5.h"
#include "support/sql_types.h"
#include "support/strutil.h"

#define SRC "scs_compare"

uint8_t scs_p_CandidateForm(int32_t driver_type, int32_t size, int32_t digits) {
  switch (driver_type) {
    /* a serialized object: no form compares it, and a cast of it fails
     * only when a row is read */
    case JDBCTYPE_JAVA_OBJECT: return SCR_CMP_NONE;
    /* (-8 and -9 are also the client's wide characters) */
    case SQLTYPE_CHAR: case SQLTYPE_VARCHAR: case JDBCTYPE_NCHAR: case JDBCTYPE_NVARCHAR: case JDBCTYPE_ROWID:
    case SQLTYPE_BINARY: case SQLTYPE_VARBINARY:
    case SQLTYPE_TINYINT: case SQLTYPE_SMALLINT: case SQLTYPE_INTEGER: case SQLTYPE_BIGINT:
    case SQLTYPE_NUMERIC: case SQLTYPE_DECIMAL: case SQLTYPE_REAL: case SQLTYPE_FLOAT: case SQLTYPE_DOUBLE:
    case SQLTYPE_DATE: case SQLTYPE_TYPE_DATE: case SQLTYPE_TIMESTAMP: case SQLTYPE_TYPE_TIMESTAMP:
    case JDBCTYPE_BOOLEAN:
      return SCR_CMP_NATIVE;
    /* one bit is a truth value; more are a string of bits */
    case SQLTYPE_BIT: return size <= 1 ? SCR_CMP_NATIVE : SCR_CMP_TEXT;
    /* a time travels in whole seconds: one with fractions (or a time zone,
     * which widens it) matches only as the database's text of it */
    case SQLTYPE_TIME: case SQLTYPE_TYPE_TIME: return size <= 8 && digits <= 0 ? SCR_CMP_NATIVE : SCR_CMP_TEXT;
    default: return SCR_CMP_TEXT;
  }
}

namespace {

/* Whether a table column is named name (its quotes aside; ASCII letters in
 * any case). */
bool names_column(const ScrollState *s, const std::string &name) {
  for (uint32_t i = 0; s->table_columns && i < s->table_columns->count; i++) {
    std::string c = static_cast<const ColumnRef *>(ARR_At(s->table_columns, i))->column;
    if (s->quote_char && c.size() >= 2 && c.front() == s->quote_char && c.back() == s->quote_char)
      c = c.substr(1, c.size() - 2);
    if (c.size() == name.size() && text_casecmp(c.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

}  // namespace

namespace {

bool as_text(uint8_t form) { return form == SCR_CMP_TEXT || form == SCR_CMP_ELEMENTS; }

/* column (as generated text writes it) in form: itself, its text, or the
 * JSON array of its elements' texts. */
std::string form_expr(const char *text_type, const std::string &column, uint8_t form) {
  const std::string type = text_type;
  if (form == SCR_CMP_TEXT) return "CAST(" + column + " AS " + type + ")";
  if (form == SCR_CMP_ELEMENTS) return "CAST(CAST(CAST(" + column + " AS " + type + " ARRAY) AS JSON) AS " + type + ")";
  return column;
}

}  // namespace

std::string scs_p_ReadItem(const ScrollState *s, uint32_t i) {
  const ColumnRef *c = scs_p_CompareColumn(s, i);
  char *name = SCS_QualifyColName(s->keyset ? s->keyset->table_count : 1, c);
  if (!name) return std::string();
  std::string item = name;
  free(name);
  if (!as_text(c->cmp_form)) return item;
  /* A name of its own: a database that names a cast after its column
   * (PostgreSQL) would find a sort item of that name ambiguous. It is no
   * table column's name, so no sort item means it. */
  std::string alias = "QMRCMP" + std::to_string(i + 1);
  while (names_column(s, alias)) alias += "X";
  return form_expr(s->text_type, item, c->cmp_form) + " AS " + alias;
}

std::string scs_p_CompareItem(const ScrollState *s, const ColumnRef *c) {
  return form_expr(s->text_type, c->column, c->cmp_form);
}

ParamDesc scs_p_CompareDesc(const ColumnRef *c) {
  return as_text(c->cmp_form) ? scs_p_ParamDescOf(SQLTYPE_VARCHAR, 0, 0)
                              : scs_p_ParamDescOf(c->sqlType, c->columnSize, c->decimalDigits);
}

uint32_t scs_p_CompareCount(const ScrollState *s) { return s->compare_columns ? s->compare_columns->count : 0; }

const ColumnRef *scs_p_CompareColumn(const ScrollState *s, uint32_t i) {
  return static_cast<const ColumnRef *>(ARR_At(s->compare_columns, i));
}

namespace {

/* The character types a cast may name, in order: unbounded, then the
 * longest that HSQLDB (2^31 - 1) and Derby (32672) take, which need one. A
 * bound is the last resort: a text cut to it could hide a change. */
const char *const kTextTypes[] = {"VARCHAR", "VARCHAR(2147483647)", "VARCHAR(32672)"};

/* One column tried in a form. */
struct Trial {
  uint32_t col; /* of table_columns */
  uint8_t form;
};

/* What the database's text of arrays, or of rows, was found to do
 * (ScsConnAttachment::array_text, row_text): tell every two values apart;
 * (arrays) not, where the JSON array of the elements' texts does; neither. */
enum : uint8_t { TEXT_UNASKED = 0, TEXT_HOLDS = 1, TEXT_ELEMENTS = 2, TEXT_NEITHER = 3 };

/* Values of one kind that differ only in what a text of them may lose:
 * separators and quotes inside an element, NULL against 'null', an empty
 * element against none, blanks, a backslash, brackets. Each is a list of
 * elements (nullptr: NULL), written as SQL literals. */
using Elements = std::vector<const char *>;
const std::vector<Elements> kArrays = {
    {"'a'", "'b'"},         {"'a, b'"},       {"'a,b'"},      {},              {"''"},
    {nullptr},              {"'null'"},       {"'NULL'"},     {"'a'',''b'"},   {"'a'', ''b'"},
    {"'a\",\"b'"},          {"'a\", \"b'"},   {"' a'"},       {"'a'"},         {"'a '"},
    {"'a\\'"},              {"'a\\'", "'b'"}, {"'a\\\", \"b'"}, {"'a'", nullptr}, {nullptr, "'a'"},
    {"'[a]'"},              {"'{a}'"},        {"'(a)'"},
};
/* Arrays of arrays, and texts that look like one. */
const std::vector<std::vector<Elements>> kNestedArrays = {
    {{"'a'", "'b'"}}, {{"'a, b'"}}, {{"'a'"}, {"'b'"}}, {{nullptr}}, {{"'null'"}}, {{"''"}}, {{"'a'"}},
};
const std::vector<Elements> kNestedLookalikes = {{"'[a]'"}, {"'{a}'"}, {"'{{a}}'"}, {"'[[a]]'"}};
const std::vector<Elements> kRows = {
    {"'x, y'", "'z'"},   {"'x'", "'y, z'"},    {nullptr, "'z'"},      {"''", "'z'"},
    {"'null'", "'z'"},   {"'NULL'", "'z'"},    {"'a''b'", "'z'"},     {"'a'',''b'", "'z'"},
    {"'a\"b'", "'z'"},   {"'a\", \"b'", "'z'"}, {"'a\",\"b'", "'z'"}, {"' x'", "'z'"},
    {"'x'", "'z'"},      {"'(x)'", "'z'"},     {"'x\\'", "'z'"},
};

/* Whether values of the driver's type t are of a kind whose text is
 * settled by the database's text of rows: a structure, or a type the
 * driver does not name (OTHER and the like, as H2 types a row), which its
 * description then tells. Arrays apart. */
bool may_be_row(int32_t t) {
  switch (t) {
    case SQLTYPE_CHAR: case SQLTYPE_VARCHAR: case SQLTYPE_LONGVARCHAR: case JDBCTYPE_NCHAR: case JDBCTYPE_NVARCHAR:
    case JDBCTYPE_LONGNVARCHAR: case JDBCTYPE_CLOB: case JDBCTYPE_NCLOB: case JDBCTYPE_SQLXML: case JDBCTYPE_ROWID:
    case SQLTYPE_BINARY: case SQLTYPE_VARBINARY: case SQLTYPE_LONGVARBINARY: case JDBCTYPE_BLOB:
    case SQLTYPE_TINYINT: case SQLTYPE_SMALLINT: case SQLTYPE_INTEGER: case SQLTYPE_BIGINT:
    case SQLTYPE_NUMERIC: case SQLTYPE_DECIMAL: case SQLTYPE_REAL: case SQLTYPE_FLOAT: case SQLTYPE_DOUBLE:
    case SQLTYPE_BIT: case JDBCTYPE_BOOLEAN: case JDBCTYPE_DATALINK: case JDBCTYPE_DISTINCT: case JDBCTYPE_JAVA_OBJECT:
    case SQLTYPE_DATE: case SQLTYPE_TYPE_DATE: case SQLTYPE_TIME: case SQLTYPE_TYPE_TIME: case SQLTYPE_TIMESTAMP:
    case SQLTYPE_TYPE_TIMESTAMP: case JDBCTYPE_TIME_WITH_TIMEZONE: case JDBCTYPE_TIMESTAMP_WITH_TIMEZONE:
    case JDBCTYPE_DATETIME_OFFSET: case JDBCTYPE_ARRAY:
      return false;
    default:
      return true;
  }
}

/* Whether an array's element, of the driver's type t (a structure when
 * structure), has a text that tells every two apart: not an array or a
 * row (their text is the one in question), not bytes (a text reads them
 * as characters), not a Java object. */
bool element_has_own_text(int32_t t, bool structure) {
  switch (t) {
    case JDBCTYPE_ARRAY: case JDBCTYPE_STRUCT: case JDBCTYPE_JAVA_OBJECT:
    case SQLTYPE_BINARY: case SQLTYPE_VARBINARY: case SQLTYPE_LONGVARBINARY: case JDBCTYPE_BLOB:
      return false;
    default:
      return !structure;
  }
}

/* The probes of one decision: on auxiliary statement 1, under savepoint
 * when the connection is inside a transaction. */
struct Probe {
  ScrollState *s;
  std::string table;
  void *savepoint = nullptr;
  bool can_run = true;  /* false: no probe may run (or one failed that could not be undone) */
  int baseline = -1;    /* whether the table alone is taken: -1 not asked, 0 yes, 1 no */
  int failure_ends = -1; /* whether a failed probe left the transaction unable to go on: -1 not seen */

  ColumnRef *col(uint32_t i) const { return static_cast<ColumnRef *>(ARR_At(s->table_columns, i)); }

  /* Runs sql with a parameter per native compare of natives, and then
   * read() on its result when given: 0 when the database took it. A
   * failure is undone where it needs to be; one that cannot be undone ends
   * the probing. */
  int run(const std::string &sql, const std::vector<uint32_t> &natives,
          const std::function<int()> &read = nullptr) {
    if (!can_run) return STATUS_GENERAL_ERROR;
    const int st = execute(sql, natives, read);
    if (st) undo();
    return st;
  }

  int execute(const std::string &sql, const std::vector<uint32_t> &natives,
              const std::function<int()> &read = nullptr) {
    const DRV_Entries *drv = scs_drv(s);
    int st = drv->DRV_Prepare(s->aux1, sql.c_str());
    if (!st && !natives.empty()) {
      RowSet *p = nullptr;
      std::vector<ParamDesc> d;
      st = harmless_values(natives, &p, &d);
      if (!st) st = drv->DRV_SetParams(s->aux1, p);
      else rs_destroy(&p);
      if (!st && s->params_need_descs) st = drv->DRV_SetParamDescs(s->aux1, static_cast<uint16_t>(d.size()), d.data());
    }
    if (!st) st = drv->DRV_Execute(s->aux1);
    if (!st && read) st = read();
    (void)drv->DRV_CloseCursor(s->aux1);
    return st;
  }

  /* After a failed probe inside the client's transaction. Its savepoint is
   * rolled back to only where the failure left the transaction unable to
   * go on (PostgreSQL refuses every statement after a failure until then):
   * a rollback to a savepoint may close every result the client holds
   * open (Derby closes them all, whatever the kind of savepoint), while H2,
   * HSQLDB and Derby undo only the failed statement. The table alone asks
   * which, once a decision: refused after a failure, the savepoint is
   * rolled back to (also where the table alone is refused, the probing
   * then ending: the two cannot be told apart). */
  void undo() {
    if (!savepoint) return;
    if (failure_ends < 0) {
      failure_ends = execute("SELECT 1 FROM " + table + " WHERE 1 = 0", {}) ? 1 : 0;
      if (!failure_ends) baseline = 0;
    }
    if (failure_ends && jdbc_savepoint_rollback(s->conn_handle, &savepoint) != 0) {
      log_msg(3, SRC, __LINE__, "scs_p_DecideCompareForms: a failed probe could not be undone");
      can_run = false;
    }
  }

  /* One value per native compare, bound as the compare binds a value read
   * (the column's descriptor): a date or time as a time stamp, any other
   * as the text 0. */
  int harmless_values(const std::vector<uint32_t> &natives, RowSet **out, std::vector<ParamDesc> *descs) {
    RowSet *p = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
    if (!p || natives.size() > 0xFFFF || rs_init(p, static_cast<uint16_t>(natives.size())) != STATUS_OK) {
      free(p);
      return STATUS_NO_MEMORY;
    }
    *out = p;
    for (size_t i = 0; i < natives.size(); i++) {
      const ColumnRef *c = col(natives[i]);
      descs->push_back(scs_p_CompareDesc(c));
      bool when = false;
      switch (descs->back().sql_type) {
        case SQLTYPE_DATE: case SQLTYPE_TIME: case SQLTYPE_TIMESTAMP:
        case SQLTYPE_TYPE_DATE: case SQLTYPE_TYPE_TIME: case SQLTYPE_TYPE_TIMESTAMP:
          when = true;
          break;
        default: break;
      }
      p->cols[i].type = when ? RST_TIMESTAMP : RST_STRING;
      p->cols[i].elem_len = when ? sizeof(RsTimestamp) : 2;
    }
    p->cols_used = static_cast<uint16_t>(natives.size());
    if (rs_alloc_rows(p, 1) != STATUS_OK) return STATUS_NO_MEMORY;
    for (uint16_t i = 0; i < p->cols_used; i++) {
      p->cols[i].ind[0] = 0;
      if (p->cols[i].type == RST_TIMESTAMP) {
        const RsTimestamp ts{2000, 1, 1, 0, 0, 0, 0};
        memcpy(rs_slot(&p->cols[i], 0), &ts, sizeof ts);
      } else {
        memcpy(rs_slot(&p->cols[i], 0), "0", 2);
      }
    }
    p->rows_filled = 1;
    return 0;
  }

  /* The probe of trials: each text one read, each native one compared. */
  int run_trials(const std::vector<Trial> &trials) {
    std::string items;
    std::string where;
    std::vector<uint32_t> natives;
    for (const Trial &t : trials) {
      const ColumnRef *c = col(t.col);
      if (as_text(t.form)) {
        items += (items.empty() ? "" : ", ") + form_expr(s->text_type, c->column, t.form);
      } else {
        where += std::string(" AND ") + c->column + " = ?";
        natives.push_back(t.col);
      }
    }
    return run("SELECT " + (items.empty() ? std::string("1") : items) + " FROM " + table + " WHERE 1 = 0" + where,
               natives);
  }

  /* The trials the database refuses, found by halving: a set it takes
   * costs one probe. When the table alone is refused, nothing can be told:
   * the probing ends, the forms as they were. */
  void refused(const std::vector<Trial> &set, std::vector<Trial> *out) {
    if (set.empty() || !can_run || run_trials(set) == 0 || !can_run) return;
    if (baseline < 0) baseline = run("SELECT 1 FROM " + table + " WHERE 1 = 0", {}) ? 1 : 0;
    if (baseline) {
      can_run = false;
      return;
    }
    if (set.size() == 1) {
      out->push_back(set[0]);
      return;
    }
    const size_t half = set.size() / 2;
    refused(std::vector<Trial>(set.begin(), set.begin() + static_cast<std::ptrdiff_t>(half)), out);
    refused(std::vector<Trial>(set.begin() + static_cast<std::ptrdiff_t>(half), set.end()), out);
  }

  /* refused() over statements of at most the parameter limit of columns. */
  std::vector<Trial> refused_of(const std::vector<Trial> &all) {
    std::vector<Trial> out;
    const size_t chunk = s->param_limit > 0 ? static_cast<size_t>(s->param_limit) : 255;
    for (size_t i = 0; i < all.size() && can_run; i += chunk)
      refused(std::vector<Trial>(all.begin() + static_cast<std::ptrdiff_t>(i),
                                 all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), i + chunk))),
              &out);
    return out;
  }

  /* 1 when the database gives each of exprs (values of one kind, cast to
   * the character type) a text of its own, compared as the compares
   * compare them; 0 when two share one; -1 when it refuses them. */
  int tells_apart(const std::vector<std::string> &exprs) {
    std::string sql = "SELECT 1 FROM (VALUES ";
    for (size_t i = 0; i < exprs.size(); i++) sql += (i ? "), (" : "(") + exprs[i];
    sql += ")) AS QMRV(QMRT) GROUP BY QMRT HAVING COUNT(*) > 1";
    bool shared = false;
    const int st = run(sql, {}, [&] {
      RowSet rows{};
      const int f = scs_drv(s)->DRV_Fetch(s->aux1, 1, &rows);
      shared = rows.rows_filled > 0;
      rs_free(&rows);
      return f == STATUS_NO_DATA ? 0 : f;
    });
    return st ? -1 : shared ? 0 : 1;
  }

  /* The elements between open and close, a NULL one typed. */
  std::string list_of(const char *open, const Elements &e, const char *close) const {
    std::string l = open;
    for (size_t i = 0; i < e.size(); i++)
      l += (i ? ", " : "") + (e[i] ? std::string(e[i]) : std::string("CAST(NULL AS ") + s->text_type + ")");
    return l + close;
  }

  std::string array_of(const Elements &e) const {
    if (e.empty()) return std::string("CAST(ARRAY[] AS ") + s->text_type + " ARRAY)";
    return list_of("ARRAY[", e, "]");
  }

  std::string row_of(const Elements &e) const { return list_of("ROW(", e, ")"); }

  /* The connection's verdict on the database's text of arrays, found
   * now when no probe found it before: its own text (of arrays and of
   * arrays of arrays), else the JSON array of the elements' texts, else
   * neither. TEXT_UNASKED when no probe may run. */
  uint8_t array_text() {
    JConn *conn = jdbc_conn_lookup(s->conn_handle);
    if (!conn) return TEXT_UNASKED;
    if (conn->scs.array_text || !can_run) return conn->scs.array_text;
    std::vector<std::string> own, elements, nested;
    for (const Elements &e : kArrays) {
      own.push_back(form_expr(s->text_type, array_of(e), SCR_CMP_TEXT));
      elements.push_back(form_expr(s->text_type, array_of(e), SCR_CMP_ELEMENTS));
    }
    for (const std::vector<Elements> &outer : kNestedArrays) {
      std::string a = "ARRAY[";
      for (size_t i = 0; i < outer.size(); i++) a += (i ? ", " : "") + array_of(outer[i]);
      nested.push_back(form_expr(s->text_type, a + "]", SCR_CMP_TEXT));
    }
    for (const Elements &e : kNestedLookalikes) nested.push_back(form_expr(s->text_type, array_of(e), SCR_CMP_TEXT));
    uint8_t v = TEXT_NEITHER;
    if (tells_apart(own) == 1 && can_run && tells_apart(nested) == 1) v = TEXT_HOLDS;
    else if (can_run && tells_apart(elements) == 1) v = TEXT_ELEMENTS;
    if (!can_run) return TEXT_UNASKED;
    return conn->scs.array_text = v;
  }

  /* The connection's verdict on the database's text of rows, as
   * array_text(): its own text, or neither. */
  uint8_t row_text() {
    JConn *conn = jdbc_conn_lookup(s->conn_handle);
    if (!conn) return TEXT_UNASKED;
    if (conn->scs.row_text || !can_run) return conn->scs.row_text;
    std::vector<std::string> own;
    for (const Elements &e : kRows) own.push_back(form_expr(s->text_type, row_of(e), SCR_CMP_TEXT));
    const uint8_t v = tells_apart(own) == 1 ? TEXT_HOLDS : TEXT_NEITHER;
    if (!can_run) return TEXT_UNASKED;
    return conn->scs.row_text = v;
  }

  /* The driver's type of each of items in SELECT items FROM table WHERE
   * 1 = 0, and whether it gives it as a structure: false when the database
   * refuses the SELECT or the driver cannot tell. */
  bool describe(const std::vector<std::string> &items, std::vector<std::pair<int32_t, bool>> *out) {
    std::string list;
    for (const std::string &i : items) list += (list.empty() ? "" : ", ") + i;
    out->clear();
    const int st = run("SELECT " + list + " FROM " + table + " WHERE 1 = 0", {}, [&]() -> int {
      for (size_t i = 0; i < items.size(); i++) {
        int32_t type = 0;
        bool structure = false;
        if (i >= 0xFFFF || jdbc_result_column(s->aux1, static_cast<uint16_t>(i + 1), &type, &structure) != 0)
          return STATUS_GENERAL_ERROR;
        out->push_back({type, structure});
      }
      return 0;
    });
    return st == 0 && out->size() == items.size();
  }

  /* The text trials of arrays and of possible rows, settled by what the
   * database's text of such values tells apart: an array is tried as its
   * text, or as the JSON array of its elements' texts where those tell
   * them apart, else left out; a row is tried as its text or left out.
   * Columns left out on the database's answers are marked in settled;
   * those left out because it could not be asked, or a probe failed, are
   * not. */
  void settle_kinds(std::vector<Trial> *trials, std::vector<char> *settled) {
    std::vector<size_t> arrays, rows;
    for (size_t i = 0; i < trials->size(); i++) {
      const Trial &t = (*trials)[i];
      if (t.form != SCR_CMP_TEXT) continue;
      if (col(t.col)->driverType == JDBCTYPE_ARRAY) arrays.push_back(i);
      else if (may_be_row(col(t.col)->driverType)) rows.push_back(i);
    }
    const uint8_t arrays_text = arrays.empty() ? uint8_t{TEXT_HOLDS} : array_text();
    const uint8_t rows_text = rows.empty() ? uint8_t{TEXT_HOLDS} : row_text();
    std::vector<size_t> asked;    /* trials whose description tells */
    std::vector<std::string> items;
    for (size_t i : arrays) {
      if (arrays_text == TEXT_HOLDS) continue;
      if (arrays_text == TEXT_ELEMENTS) {
        asked.push_back(i);
        items.push_back(std::string(col((*trials)[i].col)->column) + "[1]");
      } else {
        leave_out((*trials)[i], arrays_text == TEXT_NEITHER, settled);
      }
    }
    for (size_t i : rows) {
      if (rows_text == TEXT_HOLDS) continue;
      if (col((*trials)[i].col)->driverType == JDBCTYPE_STRUCT || rows_text == TEXT_UNASKED) {
        leave_out((*trials)[i], rows_text == TEXT_NEITHER, settled);
        continue;
      }
      asked.push_back(i);
      items.push_back(col((*trials)[i].col)->column);
    }
    std::vector<std::pair<int32_t, bool>> kinds;
    const bool told = !items.empty() && can_run && describe(items, &kinds);
    for (size_t k = 0; k < asked.size(); k++) {
      Trial &t = (*trials)[asked[k]];
      if (!told) {
        leave_out(t, false, settled);
      } else if (col(t.col)->driverType == JDBCTYPE_ARRAY) {
        if (element_has_own_text(kinds[k].first, kinds[k].second)) t.form = SCR_CMP_ELEMENTS;
        else leave_out(t, true, settled);
      } else if (kinds[k].second || kinds[k].first == JDBCTYPE_STRUCT) {
        leave_out(t, true, settled);
      }
    }
    trials->erase(std::remove_if(trials->begin(), trials->end(), [](const Trial &t) { return t.form == SCR_CMP_NONE; }),
                  trials->end());
  }

  void leave_out(Trial &t, bool answered, std::vector<char> *settled) {
    t.form = SCR_CMP_NONE;
    col(t.col)->cmp_form = SCR_CMP_NONE;
    if (answered) (*settled)[t.col] = 1;
  }

  /* The character type to cast to: the connection's, once found; else the
   * first of kTextTypes the database takes or, where no probe may run, the
   * one its type information names. false when the database takes none. */
  bool text_type() {
    if (s->text_type[0]) return true;
    JConn *conn = jdbc_conn_lookup(s->conn_handle);
    if (conn && conn->scs.text_type[0]) {
      snprintf(s->text_type, sizeof s->text_type, "%s", conn->scs.text_type);
      return true;
    }
    std::string found;
    if (!can_run) {
      found = listed_text_type();
    } else {
      for (const char *t : kTextTypes)
        if (run(std::string("SELECT CAST('0' AS ") + t + ") FROM " + table + " WHERE 1 = 0", {}) == 0) {
          found = t;
          break;
        }
    }
    if (found.empty()) return false;
    snprintf(s->text_type, sizeof s->text_type, "%s", found.c_str());
    if (conn) snprintf(conn->scs.text_type, sizeof conn->scs.text_type, "%s", found.c_str());
    return true;
  }

  /* The character type of the casts read from the driver's type
   * information, which runs no statement that can fail: VARCHAR when one
   * of the database's VARCHAR types takes no length, else VARCHAR of the
   * longest length one takes (HSQLDB and Derby need one). VARCHAR when the
   * list cannot be read or names none. Only the rows of the driver's own
   * VARCHAR count: OTHER, which has no length, is listed with them. */
  std::string listed_text_type() {
    const DRV_Entries *drv = scs_drv(s);
    RowSet rows{};
    bool unbounded = false;
    int32_t longest = 0;
    if (drv->DRV_DDTypeInfo(s->aux1, SQLTYPE_VARCHAR) == 0 && scs_p_FetchCatalog(s, s->aux1, &rows) == 0) {
      const JStmt *cat = scs_stmt(s->aux1);
      for (int32_t r = 0; r < rows.rows_filled; r++) {
        const int32_t type = cat && r < cat->catalog_driver_ntypes ? cat->catalog_driver_types[r]
                                                                   : scs_p_CatalogInt(&rows, r, 1);
        if (type != SQLTYPE_VARCHAR) continue;
        char params[SCS_NAME_BUF];
        bool none = true;
        if (scs_p_CatalogName(s, &rows, r, 5, params, &none) != 0) continue;
        if (none || !params[0]) unbounded = true;
        else longest = std::max(longest, scs_p_CatalogInt(&rows, r, 2));
      }
    }
    rs_free(&rows);
    (void)drv->DRV_CloseCursor(s->aux1);
    if (unbounded || longest <= 0) return kTextTypes[0];
    return "VARCHAR(" + std::to_string(longest) + ")";
  }
};

/* The messages of the probes are the layer's own work: what they post on
 * auxiliary statement 1 and on the connection goes, what was pending
 * there stays. */
class OwnMessages {
 public:
  explicit OwnMessages(const ScrollState *s) : aux_(scs_stmt(s->aux1)), conn_(jdbc_conn_lookup(s->conn_handle)) {
    if (aux_) aux_head_ = aux_->messages.head, aux_->messages.head = nullptr;
    if (conn_) conn_head_ = conn_->messages.head, conn_->messages.head = nullptr;
  }
  ~OwnMessages() {
    if (aux_) clearErrors(&aux_->messages), aux_->messages.head = aux_head_;
    if (conn_) clearErrors(&conn_->messages), conn_->messages.head = conn_head_;
  }
  OwnMessages(const OwnMessages &) = delete;
  OwnMessages &operator=(const OwnMessages &) = delete;

 private:
  JStmt *aux_;
  JConn *conn_;
  MsgRecord *aux_head_ = nullptr, *conn_head_ = nullptr;
};

/* Whether the statement's rows carry compare values at all: values
 * concurrency, or a dynamic cursor's row versions, over one table that
 * can be updated. */
bool compares(const ScrollState *s) {
  if (!(s->concurrency == SCS_VALUES || (s->cursor_type == SCS_DYNAMIC && s->row_versions))) return false;
  return SCS_CheckUpdatable(s) == 0 && s->tables && s->tables->count == 1 && s->table_columns &&
         s->table_columns->count > 0;
}

/* The compare columns: every table column with a form, or, when the client
 * chose the select-list columns, those of them the select list names as
 * plain columns. */
int list_compare_columns(ScrollState *s) {
  s->compare_columns = ARR_New(sizeof(ColumnRef));
  if (!s->compare_columns) return STATUS_NO_MEMORY;
  const uint32_t n = s->table_columns->count;
  std::vector<char> named(n, s->optimistic_columns == 2 ? 0 : 1);
  if (s->optimistic_columns == 2 && s->select_columns) {
    for (uint32_t j = 0; j < s->select_columns->count; j++) {
      uint32_t i = 0;
      if (scs_p_TableColumnOf(s, static_cast<const ColumnRef *>(ARR_At(s->select_columns, j)), &i)) named[i] = 1;
    }
  }
  for (uint32_t i = 0; i < n; i++) {
    const ColumnRef *c = static_cast<const ColumnRef *>(ARR_At(s->table_columns, i));
    if (c->cmp_form != SCR_CMP_NONE && named[i] && !ARR_Append(s->compare_columns, c)) return STATUS_NO_MEMORY;
  }
  return 0;
}

/* The key of a table's decided forms: MD5 over the table's qualifier,
 * owner and name, then each column's name and what its candidate and its
 * probe were made from (the driver's type, the client's type, size and
 * digits, the candidate, the hash of the type's name, which tells apart
 * types the numbers describe alike), each part ended so that parts cannot run into
 * each other. A column added, dropped, renamed or given another type makes
 * another key, whose forms the database is asked again. */
void forms_key(const ScrollState *s, unsigned char key[16]) {
  Md5Context ctx;
  md5_init(&ctx);
  const TableName *t = static_cast<const TableName *>(ARR_At(s->tables, 0));
  for (const char *part : {t->qualifier, t->owner, t->table}) {
    const char *p = part ? part : "";
    md5_update(&ctx, p, static_cast<uint32_t>(strlen(p)) + 1);
  }
  for (uint32_t i = 0; i < s->table_columns->count; i++) {
    const ColumnRef *c = static_cast<const ColumnRef *>(ARR_At(s->table_columns, i));
    md5_update(&ctx, c->column, static_cast<uint32_t>(strlen(c->column)) + 1);
    const int32_t d[] = {c->driverType, c->sqlType, c->columnSize, c->decimalDigits, c->cmp_form,
                         static_cast<int32_t>(c->typeNameHash)};
    md5_update(&ctx, d, sizeof d);
  }
  md5_final(key, &ctx);
}

HashTable *form_cache(const ScrollState *s) {
  JConn *conn = jdbc_conn_lookup(s->conn_handle);
  return conn ? conn->scs.form_cache : nullptr;
}

/* Sets the forms the connection's probes decided for key: false when it
 * holds none (or lost the character type of its casts). */
bool cached_forms(ScrollState *s, const unsigned char key[16]) {
  const HashTable *cache = form_cache(s);
  const ItemArray *hit = cache ? static_cast<const ItemArray *>(hash_get(cache, key)) : nullptr;
  if (!hit || hit->count != s->table_columns->count) return false;
  const uint8_t *forms = static_cast<const uint8_t *>(hit->items);
  const JConn *conn = jdbc_conn_lookup(s->conn_handle);
  if (std::find_if(forms, forms + hit->count, as_text) != forms + hit->count) {
    if (!conn || !conn->scs.text_type[0]) return false;
    snprintf(s->text_type, sizeof s->text_type, "%s", conn->scs.text_type);
  }
  for (uint32_t i = 0; i < hit->count; i++)
    static_cast<ColumnRef *>(ARR_At(s->table_columns, i))->cmp_form = forms[i];
  return true;
}

/* Keeps the forms just decided under key (nothing when memory is short:
 * the next analysis asks again). */
void keep_forms(const ScrollState *s, const unsigned char key[16]) {
  HashTable *cache = form_cache(s);
  if (!cache) return;
  ItemArray *forms = ARR_New(sizeof(uint8_t));
  for (uint32_t i = 0; forms && i < s->table_columns->count; i++) {
    const ColumnRef *c = static_cast<const ColumnRef *>(ARR_At(s->table_columns, i));
    if (!ARR_Append(forms, &c->cmp_form)) ARR_Free(&forms, nullptr);
  }
  if (!forms) return;
  /* hash_put replaces the value of a key already held */
  ItemArray *old = static_cast<ItemArray *>(hash_get(cache, key));
  if (!hash_put(cache, key, forms)) {
    ARR_Free(&forms, nullptr);
    return;
  }
  ARR_Free(&old, nullptr);
}

/* Asks the database the form of each column whose candidate is one. true
 * when the forms can be kept for later analyses: every probe could run and
 * every such column has a form (a refusal, which a passing failure could
 * also have caused, leaves a column out only for this analysis). */
bool probe_forms(ScrollState *s) {
  Probe p{s, scs_p_TargetTable(s)};
  std::vector<Trial> trials;
  bool any_text = false;
  for (uint32_t i = 0; i < s->table_columns->count; i++) {
    const uint8_t form = p.col(i)->cmp_form;
    if (form == SCR_CMP_NONE) continue;
    trials.push_back(Trial{i, form});
    any_text = any_text || form == SCR_CMP_TEXT;
  }
  OwnMessages own(s);
  /* Inside a transaction, a failed probe must not end the client's work
   * (PostgreSQL aborts a transaction at any failure): the probes run under
   * a savepoint, or not at all. */
  const DRV_Entries *drv = scs_drv(s);
  int32_t autocommit = 1;
  uint32_t len = 0;
  if (drv->DRV_GetInfo(s->conn_handle, 0x22030000, &autocommit, 4, &len) != 0 || !autocommit) {
    if (jdbc_savepoint_set(s->conn_handle, &p.savepoint) != 0) {
      p.savepoint = nullptr;
      p.can_run = false;
      log_msg(3, SRC, __LINE__,
              "scs_p_DecideCompareForms: no savepoint in the open transaction: the compares are not probed");
    }
  }
  const bool have_text = !any_text || p.text_type();
  std::vector<Trial> tried;
  for (const Trial &t : trials)
    if (have_text || t.form != SCR_CMP_TEXT) tried.push_back(t);
    else p.col(t.col)->cmp_form = SCR_CMP_NONE;
  /* arrays and rows: the text of their kind must tell them apart */
  std::vector<char> settled(s->table_columns->count, 0);
  if (have_text && any_text) p.settle_kinds(&tried, &settled);
  for (const Trial &t : tried) p.col(t.col)->cmp_form = t.form;
  /* a refused native compare is tried as text; a refused text is none */
  std::vector<Trial> again;
  for (const Trial &t : p.refused_of(tried)) {
    p.col(t.col)->cmp_form = SCR_CMP_NONE;
    if (t.form == SCR_CMP_NATIVE) again.push_back(Trial{t.col, SCR_CMP_TEXT});
  }
  if (!again.empty() && p.can_run && p.text_type()) {
    for (const Trial &t : again) p.col(t.col)->cmp_form = SCR_CMP_TEXT;
    for (const Trial &t : p.refused_of(again)) p.col(t.col)->cmp_form = SCR_CMP_NONE;
  }
  if (p.savepoint && jdbc_savepoint_release(s->conn_handle, p.savepoint) != 0)
    log_msg(3, SRC, __LINE__, "scs_p_DecideCompareForms: the probes' savepoint was not released");
  bool all = p.can_run;
  for (const Trial &t : trials) all = all && (p.col(t.col)->cmp_form != SCR_CMP_NONE || settled[t.col]);
  return all;
}

}  // namespace

int scs_p_DecideCompareForms(ScrollState *s) {
  ARR_Free(&s->compare_columns, nullptr);
  s->text_type[0] = 0;
  if (!compares(s)) return 0;
  /* the key holds the candidates: it is made before the probes decide */
  unsigned char key[16];
  forms_key(s, key);
  if (!cached_forms(s, key) && probe_forms(s)) keep_forms(s, key);
  for (uint32_t i = 0; i < s->table_columns->count; i++) {
    const ColumnRef *c = static_cast<const ColumnRef *>(ARR_At(s->table_columns, i));
    if (c->cmp_form == SCR_CMP_NONE)
      log_msg(7, SRC, __LINE__, "scs_p_DecideCompareForms: column %s is not compared", c->column);
  }
  return list_compare_columns(s);
}
