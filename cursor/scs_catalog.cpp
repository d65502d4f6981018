/* Identifiers and the driver's catalog: names normalised and compared
 * the way the driver stores them, catalog values read as names and
 * integers, and the tables a SELECT reads and their columns, resolved
 * through the catalog on auxiliary statement 1. */
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/ks.h"
#include "cursor/rv.h"
#include "cursor/scs.h"
#include "cursor/ss.h"
#include "jdbc/j-layer.h"
#include "sql/sqltree.h"
#include "support/log.h"
#include "support/sql_types.h"
#include "support/strutil.h"
#include "support/utf8.h"

#define SRC "scs"

/* Copies at most 508 bytes of text into buf. */
void scs_p_PutName(char *buf, const char *text, size_t n) {
  if (n > SCR_NAME_MAX) n = SCR_NAME_MAX;
  memcpy(buf, text, n);
  buf[n] = 0;
}

namespace {

const char kNameTooLong[] = "A table or column name is longer than 508 bytes";

bool ascii_only(const char *p) {
  for (; *p; p++)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

/* Case rule 1 (upper) or 2 (lower) on a name: ASCII letters here, a name
 * with any other character as the database folds it. 0, 43 when that is
 * not known, 19 when the folded name does not fit, or the bridge's
 * failure. */
int fold_case(const ScrollState *s, char *buf, int rule, bool quoted) {
  if (rule != 1 && rule != 2) return 0;
  if (ascii_only(buf)) {
    for (char *p = buf; *p; p++) {
      if (rule == 1 && *p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
      if (rule == 2 && *p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    }
    return 0;
  }
  /* The bridge knows how the database folds unquoted names; a database
   * that also folds quoted ones does so by a rule no driver tells. */
  if (quoted) return STATUS_NOT_CAPABLE;
  char out[SCS_NAME_BUF];
  if (int st = jdbc_fold_identifier(s->stmt, buf, out, SCS_NAME_BUF)) return st;
  scs_p_PutName(buf, out, strlen(out));
  return 0;
}

/* buf without a surrounding pair of quote characters. */
void strip_quotes(char *buf, char quote) {
  size_t n = strlen(buf);
  if (quote && n >= 2 && buf[0] == quote && buf[n - 1] == quote) {
    memmove(buf, buf + 1, n - 2);
    buf[n - 2] = 0;
  }
}

/* The name between quote characters, every quote inside doubled; cut to
 * what fits the name buffer. Without a quote character the name as it is. */
void quote_name(char *buf, const char *name, char quote) {
  if (!quote) {
    scs_p_PutName(buf, name, strlen(name));
    return;
  }
  std::string q(1, quote);
  for (const char *p = name; *p; p++) {
    q += *p;
    if (*p == quote) q += quote;
  }
  q += quote;
  if (q.size() > SCR_NAME_MAX) return scs_p_PutName(buf, name, strlen(name));
  scs_p_PutName(buf, q.c_str(), q.size());
}

/* A catalog result's value as a UTF-8 name in buf ("" for NULL). 0 or 15. */
int catalog_name(const ScrollState *s, const RowSet *rs, int32_t row, uint16_t col, char *buf,
                 bool *is_null) {
  buf[0] = 0;
  *is_null = true;
  if (col >= rs->cols_used || row >= rs->rows_filled) return STATUS_GENERAL_ERROR;
  const ColumnBuffer &c = rs->cols[col];
  if (c.ind[row] != 0) return 0;
  *is_null = false;
  const char *narrow = nullptr;
  const wchar_t *wide = nullptr;
  size_t len = 0;
  if (scs_p_CatalogValueToStr(rs_slot(&c, row), c.type, c.elem_len, &narrow, &wide, &len))
    return STATUS_GENERAL_ERROR;
  if (narrow) {
    /* The bridge hands narrow text in the statement's mode, the form of the
     * names in the user's text: UTF-8 in UTF-8 mode whatever the process's
     * locale, so nothing is converted. */
    scs_p_PutName(buf, narrow, len);
  } else {
    char out[SCS_NAME_BUF];
    uint16_t done = 0;
    long n = ucs4n_to_utf8(wide, static_cast<long>(len), out, SCR_NAME_MAX, &done);
    if (n < 0) n = 0;
    if (done < len) {
      /* Longer in UTF-8 than the analysis holds: cut, it would name nothing. */
      log_msg(3, SRC, __LINE__, "catalog_name: a catalog name is longer than %d bytes", SCR_NAME_MAX);
      setErrorMsg(&s->stmt->messages, kNameTooLong, STATUS_GENERAL_ERROR);
      return STATUS_GENERAL_ERROR;
    }
    out[n] = 0;
    scs_p_PutName(buf, out, static_cast<size_t>(n));
  }
  return 0;
}

/* A 16- or 32-bit integer catalog value; 0 for NULL. */
int32_t catalog_int(const RowSet *rs, int32_t row, uint16_t col) {
  if (col >= rs->cols_used || row >= rs->rows_filled) return 0;
  const ColumnBuffer &c = rs->cols[col];
  if (c.ind[row] != 0) return 0;
  const unsigned char *p = rs_slot(&c, row);
  switch (c.type) {
    case RST_UTINYINT: case RST_BIT: return *p;
    case RST_STINYINT: return static_cast<int8_t>(*p);
    case RST_SHORT: { int16_t v; memcpy(&v, p, 2); return v; }
    case RST_USHORT: { uint16_t v; memcpy(&v, p, 2); return v; }
    case RST_LONG: case RST_ULONG: { int32_t v; memcpy(&v, p, 4); return v; }
    case RST_STRING: return atoi(reinterpret_cast<const char *>(p));
    default: return 0;
  }
}

/* Reads every row of the catalog result on aux into rows, batch by batch
 * of 10. */
int fetch_catalog(ScrollState *s, DrvHandle aux, RowSet *rows) {
  const DRV_Entries *drv = scs_drv(s);
  rs_free(rows);
  for (;;) {
    RowSet batch{};
    int st = drv->DRV_Fetch(aux, 10, &batch);
    if (st == STATUS_TRUNCATED) {
      /* A name longer than any the analysis holds: cut, it names nothing. */
      rs_free(&batch);
      log_msg(3, SRC, __LINE__, "fetch_catalog: a catalog name is longer than %d bytes", SCR_NAME_MAX);
      if (JStmt *a = scs_stmt(aux)) {
        clearErrors(&a->messages);
        setErrorMsg(&a->messages, kNameTooLong, STATUS_GENERAL_ERROR);
      }
      return STATUS_GENERAL_ERROR;
    }
    if (st) {
      rs_free(&batch);
      return st;
    }
    const int32_t got = batch.rows_filled;
    if (got > 0) {
      if (rows->cols_used == 0) {
        *rows = batch;
        batch = RowSet{};
      } else if (rs_append_rows(rows, &batch) != STATUS_OK) {
        rs_free(&batch);
        return STATUS_NO_MEMORY;
      }
    }
    rs_free(&batch);
    if (got < 10) return 0;
  }
}

}  // namespace

/* ---- identifiers -------------------------------------------------------------- */

int scs_p_FoldName(ScrollState *s, char *buf, int rule, bool quoted) {
  const int st = fold_case(s, buf, rule, quoted);
  if (st == 0) return 0;
  /* While a positioned or bulk operation runs, its messages are those of
   * auxiliary statement 1, which the user statement takes at its end. */
  MsgList *msgs = &s->stmt->messages;
  if (JStmt *a = scs_stmt(s->aux1))
    if (a->messages.keep) msgs = &a->messages;
  if (st == STATUS_NOT_CAPABLE) {
    /* Another folding could name another table: no cursor over it. */
    log_msg(3, SRC, __LINE__, "scs_p_FoldName: the database's folding of the name %s is not known", buf);
    std::string text = std::string(quoted ? "Quoted" : "Unquoted") + " name " + buf +
                       ": how the database folds its characters is not known, so a scrollable cursor "
                       "cannot tell which object it names" +
                       (quoted ? "" : "; write it quoted as the database stores it");
    setErrorMsg(msgs, text.c_str(), STATUS_GENERAL_ERROR);
  } else if (st == STATUS_TRUNCATED) {
    log_msg(3, SRC, __LINE__, "scs_p_FoldName: the folded name %s is longer than %d bytes", buf, SCR_NAME_MAX);
    setErrorMsg(msgs, kNameTooLong, STATUS_GENERAL_ERROR);
  }
  return st == STATUS_NO_MEMORY ? st : STATUS_GENERAL_ERROR;
}

int scs_p_IdentNormalise(ScrollState *s, char *buf, int requote) {
  if (!buf[0]) return 0;
  const char quote = s->quote_char;
  const int quoted_case = s->quoted_ident_case, ident_case = s->ident_case;
  bool was_quoted = quote && buf[0] == quote;
  if (was_quoted) strip_quotes(buf, quote);
  if (int st = scs_p_FoldName(s, buf, was_quoted ? quoted_case : ident_case, was_quoted)) return st;
  const bool pair_clash = (quoted_case == 1 && ident_case == 2) || (quoted_case == 2 && ident_case == 1);
  if (quote && requote && (was_quoted || ident_case != 3 || ident_case == quoted_case) && !pair_clash) {
    char tmp[SCS_NAME_BUF];
    scs_p_PutName(tmp, buf, strlen(buf));
    quote_name(buf, tmp, quote);
  }
  return 0;
}

int scs_p_IdentEqual(ScrollState *s, const char *a, const char *b) {
  if (!a || !b || !a[0] || !b[0]) return 0;
  /* A quoted name names exactly what it spells, whatever case the driver
   * says it stores such names in (a driver answering "mixed" for quoted
   * names would have them folded, and a name beyond ASCII, whose folding
   * no driver tells, would then equal none, itself included). */
  auto norm = [&](const char *in, char *out) {
    scs_p_PutName(out, in, strlen(in));
    if (s->quote_char && out[0] == s->quote_char) {
      strip_quotes(out, s->quote_char);
      return true;
    }
    const int rule = s->ident_case;
    return fold_case(s, out, rule == 4 ? 1 : rule, false) == 0;
  };
  char x[SCS_NAME_BUF], y[SCS_NAME_BUF];
  if (!norm(a, x) || !norm(b, y)) return 0;
  return strcmp(x, y) == 0 ? 1 : 0;
}

const ColumnRef *scs_p_FindColumnRef(const ColumnRef *array, uint32_t count, const ColumnRef *sought,
                                     uint32_t *index) {
  for (uint32_t i = 0; i < count; i++) {
    const ColumnRef &c = array[i];
    if (strcmp(c.column, sought->column) != 0) continue;
    if (sought->table[0] && strcmp(c.table, sought->table) != 0) continue;
    if (sought->owner[0] && strcmp(c.owner, sought->owner) != 0) continue;
    if (index) *index = i;
    return &c;
  }
  return nullptr;
}

const ColumnRef *scs_p_TableColumnOf(ScrollState *s, const ColumnRef *sel, uint32_t *index) {
  if (!s->table_columns || !s->tables || sel->itemKind != SCR_ITEM_COLUMN || !sel->column[0]) return nullptr;
  /* names as written, compared under the identifier rules */
  ColumnRef want = *sel;
  if (s->tables->count == 1) want.table[0] = want.owner[0] = 0; /* its table part may be an alias */
  for (char *name : {want.column, want.table, want.owner})
    if (scs_p_IdentNormalise(s, name, 1) != 0) return nullptr;
  return scs_p_FindColumnRef(static_cast<const ColumnRef *>(s->table_columns->items), s->table_columns->count, &want,
                             index);
}

char *SCS_QualifyColName(int table_count, const ColumnRef *col) {
  std::string s;
  if (table_count > 1) {
    if (col->alias[0])
      s = std::string(col->alias) + ".";
    else if (col->owner[0])
      s = std::string(col->owner) + "." + col->table + ".";
    else if (col->table[0])
      s = std::string(col->table) + ".";
  }
  s += col->column;
  return strdup(s.c_str());
}

int scs_p_CatalogValueToStr(const void *value, uint32_t type, uint32_t elem_len,
                            const char **narrow, const wchar_t **wide, size_t *len) {
  *narrow = nullptr;
  *wide = nullptr;
  *len = 0;
  const unsigned char *p = static_cast<const unsigned char *>(value);
  auto cap = [](size_t n) { return n > SCR_NAME_MAX ? static_cast<size_t>(SCR_NAME_MAX) : n; };
  switch (type) {
    case RST_CHAR:
      *narrow = reinterpret_cast<const char *>(p);
      *len = cap(strnlen(*narrow, elem_len));
      return 0;
    case RST_LONGCHAR: {
      const LongValue *lv = reinterpret_cast<const LongValue *>(p);
      *narrow = lv->buf ? static_cast<const char *>(lv->buf) : "";
      *len = cap(lv->size);
      return 0;
    }
    case RST_STRING:
      *narrow = reinterpret_cast<const char *>(p);
      *len = cap(strnlen(*narrow, elem_len));
      return 0;
    case RST_VARCHAR8: *narrow = reinterpret_cast<const char *>(p + 1); *len = cap(p[0]); return 0;
    case RST_VARCHAR16: {
      uint16_t n;
      memcpy(&n, p, 2);
      *narrow = reinterpret_cast<const char *>(p + 2);
      *len = cap(n);
      return 0;
    }
    case RST_VARCHAR32: {
      uint32_t n;
      memcpy(&n, p, 4);
      *narrow = reinterpret_cast<const char *>(p + 4);
      *len = cap(n);
      return 0;
    }
    case RST_WCHAR:
      *wide = reinterpret_cast<const wchar_t *>(p);
      *len = elem_len >= 2032 ? static_cast<size_t>(SCR_NAME_MAX) : elem_len / 4;
      return 0;
    case RST_WSTRING: {
      *wide = reinterpret_cast<const wchar_t *>(p);
      size_t n = 0;
      while (n < elem_len / 4 && (*wide)[n]) n++;
      *len = cap(n);
      return 0;
    }
    case RST_LONGWCHAR: {
      const LongValue *lv = reinterpret_cast<const LongValue *>(p);
      static const wchar_t empty[1] = {0};
      *wide = lv->buf ? static_cast<const wchar_t *>(lv->buf) : empty;
      *len = cap(lv->size);
      return 0;
    }
    case RST_WVARCHAR32: {
      uint32_t n;
      memcpy(&n, p, 4);
      *wide = reinterpret_cast<const wchar_t *>(p + 4);
      *len = cap(n);
      return 0;
    }
    default: return STATUS_GENERAL_ERROR;
  }
}

int scs_p_CatalogName(const ScrollState *s, const RowSet *rs, int32_t row, uint16_t col, char *buf,
                      bool *is_null) {
  return catalog_name(s, rs, row, col, buf, is_null);
}
int32_t scs_p_CatalogInt(const RowSet *rs, int32_t row, uint16_t col) {
  return catalog_int(rs, row, col);
}
int scs_p_FetchCatalog(ScrollState *s, DrvHandle aux, RowSet *rows) {
  return fetch_catalog(s, aux, rows);
}

/* ---- tables and columns ------------------------------------------------------------ */

/* One name part for a catalog call: quotes removed and its case rule
 * applied. 0, or 15 with a message when it cannot be folded. */
static int catalog_part(ScrollState *s, const char *name, char *out) {
  scs_p_PutName(out, name, strlen(name));
  const bool quoted = s->quote_char && out[0] == s->quote_char;
  if (quoted) strip_quotes(out, s->quote_char);
  return scs_p_FoldName(s, out, quoted ? s->quoted_ident_case : s->ident_case, quoted);
}

/* The connection's current schema, as the driver stores it; "" when the
 * driver has none or cannot tell. */
static void current_schema(const ScrollState *s, char out[SCS_NAME_BUF]) {
  char buf[4096];
  memset(buf, 0, sizeof buf);
  uint32_t len = 0;
  out[0] = '\0';
  if (scs_drv(s)->DRV_GetInfo(s->conn_handle, JDBC_CURRENT_SCHEMA_ITEM, buf, sizeof buf - 1, &len) != 0) return;
  scs_p_PutName(out, buf, strnlen(buf, sizeof buf - 1));
}

/* A table name listed in several schemas is looked for again in the
 * connection's current schema, then under the user name; found in neither,
 * it stays ambiguous (97). */
enum { TBL_AS_WRITTEN, TBL_CURRENT_SCHEMA, TBL_USER_NAME };

int scs_p_GetTblDescs(ScrollState *s, ItemArray *tables) {
  const DRV_Entries *drv = scs_drv(s);
  for (uint32_t t = 0; t < tables->count; t++) {
    TableName *tn = static_cast<TableName *>(ARR_At(tables, t));
    int attempt = TBL_AS_WRITTEN;
    char schema[SCS_NAME_BUF] = "";
    for (;;) {
      char owner[SCS_NAME_BUF], table[SCS_NAME_BUF], qual[SCS_NAME_BUF];
      if (attempt == TBL_CURRENT_SCHEMA) {
        strcpy(owner, schema);
      } else if (attempt == TBL_USER_NAME) {
        /* The user name as a schema: folded where the fold is known, else
         * looked for as it is (the catalog's answer must match it exactly). */
        scs_p_PutName(owner, s->user_name ? s->user_name : "", s->user_name ? strlen(s->user_name) : 0);
        char folded[SCS_NAME_BUF];
        scs_p_PutName(folded, owner, strlen(owner));
        if (fold_case(s, folded, s->ident_case, false) == 0) strcpy(owner, folded);
      } else if (!tn->owner || !tn->owner[0]) {
        strcpy(owner, "%");
      } else if (int st = catalog_part(s, tn->owner, owner)) {
        return st;
      }
      if (int st = catalog_part(s, tn->table ? tn->table : "", table)) return st;
      scs_p_PutName(qual, tn->qualifier ? tn->qualifier : "", tn->qualifier ? strlen(tn->qualifier) : 0);
      char empty[1] = "";
      DDTablesParams p{qual[0] ? qual : nullptr, owner, table, empty};
      if (int st = drv->DRV_DDTables(s->aux1, &p)) {
        log_msg(3, SRC, __LINE__, "scs_p_GetTblAttribs: DRV_DDTables failed (%s).", table);
        return st;
      }
      RowSet rows{};
      if (int st = fetch_catalog(s, s->aux1, &rows)) {
        log_msg(3, SRC, __LINE__, "scs_p_GetTblDescs: Couldn't fetch table descriptors.");
        rs_free(&rows);
        return st;
      }
      /* Only rows naming the requested table (and owner) exactly: a pattern
       * character in a name must not match other tables. */
      int32_t match = -1, matches = 0;
      for (int32_t r = 0; r < rows.rows_filled; r++) {
        char got_owner[SCS_NAME_BUF], got_table[SCS_NAME_BUF];
        bool n1, n2;
        if (catalog_name(s, &rows, r, 1, got_owner, &n1) || catalog_name(s, &rows, r, 2, got_table, &n2)) {
          rs_free(&rows);
          return STATUS_GENERAL_ERROR;
        }
        if (strcmp(got_table, table) != 0) continue;
        if (strcmp(owner, "%") != 0 && strcmp(got_owner, owner) != 0) continue;
        if (match < 0) match = r;
        matches++;
      }
      if (matches == 0 && attempt == TBL_AS_WRITTEN) {
        rs_free(&rows);
        setError(&s->stmt->messages, 10);
        log_msg(3, SRC, __LINE__, "scs_p_GetTblDescs: Table %s does not exist.", table);
        return 10;
      }
      if (matches != 1) {
        rs_free(&rows);
        if (matches > 1)
          log_msg(3, SRC, __LINE__,
                  "scs_p_GetTblDescs: Duplicate table name (%s).\n\tRequire owner qualifier to resolve.",
                  table);
        /* The table exists, in several schemas: none of the later
         * attempts finding it leaves it ambiguous, not missing. */
        if (attempt == TBL_AS_WRITTEN) {
          current_schema(s, schema);
          if (schema[0]) {
            log_msg(3, SRC, __LINE__, "Trying current schema (%s) as owner qualifier.", schema);
            attempt = TBL_CURRENT_SCHEMA;
            continue;
          }
        }
        if (attempt == TBL_USER_NAME) return STATUS_DUPLICATE_TABLE;
        log_msg(3, SRC, __LINE__, "Trying current username (%s) as owner qualifier.",
                s->user_name ? s->user_name : "");
        attempt = TBL_USER_NAME;
        continue;
      }
      char parts[3][SCS_NAME_BUF];
      bool nulls[3];
      for (uint16_t c = 0; c < 3; c++) {
        if (catalog_name(s, &rows, match, c, parts[c], &nulls[c])) {
          rs_free(&rows);
          return STATUS_GENERAL_ERROR;
        }
      }
      rs_free(&rows);
      char quoted[SCS_NAME_BUF];
      auto replace = [&](char **field, const char *value) -> bool {
        quote_name(quoted, value, s->quote_char);
        char *copy = strdup(quoted);
        if (!copy) return false;
        free(*field);
        *field = copy;
        return true;
      };
      if (!nulls[0] && parts[0][0] && !replace(&tn->qualifier, parts[0])) return STATUS_NO_MEMORY;
      if (!nulls[1] && parts[1][0] && !replace(&tn->owner, parts[1])) return STATUS_NO_MEMORY;
      if (!replace(&tn->table, parts[2])) return STATUS_NO_MEMORY;
      break;
    }
  }
  return 0;
}

namespace {

bool on_postgres(const ScrollState *s) { return s->dbms_name && text_casestr(s->dbms_name, "postgres"); }

}  // namespace

bool scs_p_UuidAsText(const ScrollState *s, int32_t sql_type, const char *type_name) {
  if (sql_type == SQLTYPE_BINARY || sql_type == SQLTYPE_VARBINARY || sql_type == SQLTYPE_LONGVARBINARY) return false;
  return on_postgres(s) && type_name && text_casecmp(type_name, "uuid") == 0;
}

int scs_p_GetTblColDescs(ScrollState *s, const TableName *tables, uint32_t count, int skip_long,
                         ItemArray *out) {
  const DRV_Entries *drv = scs_drv(s);
  for (uint32_t t = 0; t < count; t++) {
    const TableName &tn = tables[t];
    char qual[SCS_NAME_BUF], owner[SCS_NAME_BUF], table[SCS_NAME_BUF];
    scs_p_PutName(qual, tn.qualifier, strlen(tn.qualifier));
    strip_quotes(qual, s->quote_char);
    scs_p_PutName(owner, tn.owner, strlen(tn.owner));
    strip_quotes(owner, s->quote_char);
    if (!owner[0]) strcpy(owner, "%");
    scs_p_PutName(table, tn.table, strlen(tn.table));
    strip_quotes(table, s->quote_char);
    if (!table[0]) strcpy(table, "%");
    char all[2] = "%";
    DDColumnsParams p{qual[0] ? qual : nullptr, owner, table, all};
    if (int st = drv->DRV_DDColumns(s->aux1, &p)) {
      log_msg(3, SRC, __LINE__, "scs_p_GetTblColDescs: DRV_DDColumns failed.");
      return st;
    }
    RowSet rows{};
    const JStmt *cat = scs_stmt(s->aux1);
    if (int st = fetch_catalog(s, s->aux1, &rows)) {
      log_msg(3, SRC, __LINE__, "scs_p_GetTblColDescs: Couldn't fetch column descriptors.");
      rs_free(&rows);
      return st;
    }
    if (rows.rows_filled == 0) {
      rs_free(&rows);
      return STATUS_GENERAL_ERROR;
    }
    for (int32_t r = 0; r < rows.rows_filled; r++) {
      char got_owner[SCS_NAME_BUF], got_table[SCS_NAME_BUF], name[SCS_NAME_BUF];
      bool n1, n2, n3;
      if (catalog_name(s, &rows, r, 1, got_owner, &n1) || catalog_name(s, &rows, r, 2, got_table, &n2) ||
          catalog_name(s, &rows, r, 3, name, &n3)) {
        rs_free(&rows);
        return STATUS_GENERAL_ERROR;
      }
      /* Rows of other tables matched by a pattern character are not ours. */
      if (strcmp(got_table, table) != 0) continue;
      if (strcmp(owner, "%") != 0 && strcmp(got_owner, owner) != 0) continue;
      const int16_t type = static_cast<int16_t>(catalog_int(&rows, r, 4));
      if (skip_long && (type == SQLTYPE_WLONGVARCHAR || type == SQLTYPE_LONGVARBINARY || type == SQLTYPE_LONGVARCHAR)) continue;
      /* The catalog's DATA_TYPE is the client's type, into which several
       * of the driver's map; the driver's own tells them apart. */
      const int32_t driver_type = cat && r < cat->catalog_driver_ntypes ? cat->catalog_driver_types[r] : type;
      ColumnRef c{};
      quote_name(c.column, name, s->quote_char);
      scs_p_PutName(c.table, tn.table, strlen(tn.table));
      scs_p_PutName(c.alias, tn.alias, strlen(tn.alias));
      scs_p_PutName(c.owner, tn.owner, strlen(tn.owner));
      scs_p_PutName(c.qualifier, tn.qualifier, strlen(tn.qualifier));
      c.sqlType = type;
      c.columnSize = catalog_int(&rows, r, 6);
      c.decimalDigits = (type == SQLTYPE_NUMERIC || type == SQLTYPE_DECIMAL) ? static_cast<int16_t>(catalog_int(&rows, r, 8)) : 0;
      c.itemKind = SCR_ITEM_COLUMN;
      char type_name[SCS_NAME_BUF];
      bool no_name = true;
      if (catalog_name(s, &rows, r, 5, type_name, &no_name) != 0) no_name = true;
      c.driverType = driver_type;
      if (!no_name) {
        uint32_t h = 2166136261u;
        for (const unsigned char *q = reinterpret_cast<const unsigned char *>(type_name); *q; q++)
          h = (h ^ *q) * 16777619u;
        c.typeNameHash = h;
      }
      c.cmp_form = scs_p_CandidateForm(driver_type, c.columnSize, catalog_int(&rows, r, 8));
      c.uuid_text = !no_name && scs_p_UuidAsText(s, type, type_name) ? 1 : 0;
      if (!ARR_Append(out, &c)) {
        rs_free(&rows);
        return STATUS_NO_MEMORY;
      }
    }
    rs_free(&rows);
  }
  return 0;
}

int scs_p_SelectColsGet(ScrollState *s, ItemArray *out) { return scs_p_SelectColsOf(s, &s->user_analysis, out); }

int scs_p_SelectColsOf(ScrollState *s, ScrStatement *analysis, ItemArray *out) {
  ItemArray *raw = ARR_New(sizeof(ColumnRef));
  if (!raw) return STATUS_NO_MEMORY;
  int st = SCR_SelectColsGet(analysis, raw);
  const TableName *tables = s->tables ? static_cast<const TableName *>(s->tables->items) : nullptr;
  const uint32_t ntables = s->tables ? s->tables->count : 0;
  for (uint32_t i = 0; !st && i < raw->count; i++) {
    ColumnRef *c = static_cast<ColumnRef *>(ARR_At(raw, i));
    if (c->itemKind == SCR_ITEM_ALL) {
      st = scs_p_GetTblColDescs(s, tables, ntables, 0, out);
    } else if (c->itemKind == SCR_ITEM_TABLE_ALL) {
      const TableName *found = nullptr;
      for (uint32_t t = 0; t < ntables && !found; t++)
        if (tables[t].alias[0] && strcmp(tables[t].alias, c->table) == 0) found = &tables[t];
      if (!found) {
        char want[SCS_NAME_BUF];
        scs_p_PutName(want, c->table, strlen(c->table));
        if ((st = scs_p_IdentNormalise(s, want, 1)) != 0) break;
        for (uint32_t t = 0; t < ntables && !found; t++)
          if (strcmp(tables[t].table, want) == 0) found = &tables[t];
      }
      if (!found) {
        log_msg(7, SRC, __LINE__, "scs_p_SelectColsGet: Unable to find descriptor for table/alias %s",
                c->table);
        st = STATUS_GENERAL_ERROR;
      } else {
        st = scs_p_GetTblColDescs(s, found, 1, 0, out);
      }
    } else if (!ARR_Append(out, c)) {
      st = STATUS_NO_MEMORY;
    }
  }
  ARR_Free(&raw, nullptr);
  return st;
}
