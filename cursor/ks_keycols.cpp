/* Key-column choice: for every table of an analysed SELECT, columns whose
 * values identify a row, taken from the driver's catalog in a fixed order
 * of sources (best row identifier, first unique index, primary key) and
 * typed from the columns catalog; remembered per connection. Catalog rows
 * count only when they name the requested table, owner and column exactly,
 * so a pattern character in a name never matches another object. */
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/ks.h"
#include "cursor/scs.h"
#include "jdbc/j-layer.h"
#include "support/hash.h"
#include "support/log.h"
#include "support/md5.h"

#define SRC "ks"

namespace {

enum Source { SOURCE_SPECIAL, SOURCE_STATISTICS, SOURCE_PRIMARY };

/* The name without a surrounding pair of quote characters (a doubled quote
 * inside becomes one). */
std::string unquoted(const char *name, char quote) {
  size_t n = strlen(name);
  if (!quote || n < 2 || name[0] != quote || name[n - 1] != quote) return name;
  std::string out;
  for (size_t i = 1; i + 1 < n; i++) {
    out += name[i];
    if (name[i] == quote && i + 2 < n && name[i + 1] == quote) i++;
  }
  return out;
}

/* The name between quote characters with every quote inside doubled; the
 * name as it is without a quote character. Cut to 508 bytes. */
void quoted_into(char *buf, const std::string &name, char quote) {
  std::string q;
  if (quote) {
    q += quote;
    for (char c : name) {
      q += c;
      if (c == quote) q += quote;
    }
    q += quote;
  } else {
    q = name;
  }
  if (q.size() > SCR_NAME_MAX) q.resize(SCR_NAME_MAX);
  memcpy(buf, q.c_str(), q.size() + 1);
}

void copy_name(char *buf, const char *text) {
  size_t n = strnlen(text, SCR_NAME_MAX);
  memcpy(buf, text, n);
  buf[n] = 0;
}

/* One key ColumnRef of table tn named by the catalog's name. */
ColumnRef key_ref(const TableName &tn, const std::string &name, char quote) {
  ColumnRef c{};
  quoted_into(c.column, name, quote);
  copy_name(c.table, tn.table);
  copy_name(c.alias, tn.alias);
  copy_name(c.owner, tn.owner);
  copy_name(c.qualifier, tn.qualifier);
  c.itemKind = SCR_ITEM_COLUMN;
  return c;
}

struct CatalogNames {
  std::string qualifier, owner, table;
};

CatalogNames names_of(const ScrollState *s, const TableName &tn) {
  return {unquoted(tn.qualifier, s->quote_char), unquoted(tn.owner, s->quote_char),
          unquoted(tn.table, s->quote_char)};
}

char *opt(std::string &s) { return s.empty() ? nullptr : s.data(); }

/* Whether a catalog row names the table asked for (owner and table exactly,
 * where the result carries them). */
bool row_names_table(const ScrollState *s, const RowSet *rows, int32_t r, const CatalogNames &n) {
  char owner[SCS_NAME_BUF], table[SCS_NAME_BUF];
  bool n1 = true, n2 = true;
  if (scs_p_CatalogName(s, rows, r, 1, owner, &n1) || scs_p_CatalogName(s, rows, r, 2, table, &n2))
    return false;
  if (!n2 && n.table != table) return false;
  if (!n1 && !n.owner.empty() && n.owner != owner) return false;
  return true;
}

/* The names of the table's columns (exact), for checking index columns. */
int table_column_names(ScrollState *s, const TableName &tn, std::string *names) {
  ItemArray *cols = ARR_New(sizeof(ColumnRef));
  if (!cols) return STATUS_NO_MEMORY;
  int st = scs_p_GetTblColDescs(s, &tn, 1, 0, cols);
  names->clear();
  for (uint32_t i = 0; !st && i < cols->count; i++) {
    const ColumnRef *c = static_cast<const ColumnRef *>(ARR_At(cols, i));
    *names += '\x01' + unquoted(c->column, s->quote_char) + '\x01';
  }
  ARR_Free(&cols, nullptr);
  return st;
}

/* Whether the catalog row's type name (column col) makes a key column of
 * that SQL type a UUID read as text. */
bool type_named_uuid(const ScrollState *s, const RowSet *rows, int32_t r, uint16_t col, int32_t sql_type) {
  char name[SCS_NAME_BUF];
  bool is_null = true;
  if (rows->cols_used <= col || scs_p_CatalogName(s, rows, r, col, name, &is_null) != 0 || is_null) return false;
  return scs_p_UuidAsText(s, sql_type, name);
}

/* Asks one source for every table not yet marked. A table left unmarked
 * (no rows, or no usable name) makes the answer 84, so the next source is
 * asked for it. */
int read_source(ScrollState *s, Source source, const TableName *tables, int count, uint8_t *marks,
                ItemArray *keys) {
  if (count <= 0) return STATUS_NO_KEYS;
  static const char *const call_failed[] = {"KS_GetKeyColDescs_SpCols: DRV_DDSpecialColumns failed.",
                                            "KS_GetKeyColDescs_Stats: DRV_DDStatistics failed.",
                                            "KS_GetKeyColDescs_PKeys: DRV_DDPrimaryKeys failed."};
  static const char *const fetch_failed[] = {
      "KS_GetKeyColDescs_SpCols: Couldn't fetch column descriptors.",
      "KS_GetKeyColDescs_Stats: Couldn't fetch column descriptors.",
      "KS_GetKeyColDescs_PKeys: Couldn't fetch column descriptors."};
  const DRV_Entries *drv = scs_drv(s);
  int answer = 0;
  for (int t = 0; t < count; t++) {
    if (marks[t]) continue;
    const TableName &tn = tables[t];
    CatalogNames n = names_of(s, tn);
    int st;
    switch (source) {
      case SOURCE_SPECIAL: {
        DDSpecialColumnsParams p{opt(n.qualifier), opt(n.owner), n.table.data(), 1, 0, 0};
        st = drv->DRV_DDSpecialColumns(s->aux1, &p);
        break;
      }
      case SOURCE_STATISTICS: {
        DDStatisticsParams p{opt(n.qualifier), opt(n.owner), n.table.data(), 0, 1};
        st = drv->DRV_DDStatistics(s->aux1, &p);
        break;
      }
      default: {
        DDPrimaryKeysParams p{opt(n.qualifier), opt(n.owner), n.table.data()};
        st = drv->DRV_DDPrimaryKeys(s->aux1, &p);
        break;
      }
    }
    if (st) {
      log_msg(3, SRC, __LINE__, "%s", call_failed[source]);
      return st;
    }
    RowSet rows{};
    if (int fst = scs_p_FetchCatalog(s, s->aux1, &rows)) {
      log_msg(3, SRC, __LINE__, "%s", fetch_failed[source]);
      rs_free(&rows);
      return fst;
    }
    std::string columns;
    if (source == SOURCE_STATISTICS && rows.rows_filled > 0) {
      if (int cst = table_column_names(s, tn, &columns)) {
        rs_free(&rows);
        return cst;
      }
    }
    const uint32_t first_key = keys->count;
    bool index_bad = false; /* statistics: the index being read cannot serve */
    int st2 = 0;
    for (int32_t r = 0; r < rows.rows_filled && !st2; r++) {
      char name[SCS_NAME_BUF];
      bool is_null = false;
      if (source == SOURCE_SPECIAL) {
        if (scs_p_CatalogName(s, &rows, r, 1, name, &is_null)) {
          st2 = STATUS_GENERAL_ERROR;
          break;
        }
        if (is_null || !name[0]) continue;
        ColumnRef c = key_ref(tn, name, scs_p_CatalogInt(&rows, r, 7) == 2 ? 0 : s->quote_char);
        c.sqlType = static_cast<int16_t>(scs_p_CatalogInt(&rows, r, 2));
        c.columnSize = scs_p_CatalogInt(&rows, r, 4);
        c.decimalDigits = (c.sqlType == 2 || c.sqlType == 3)
                              ? static_cast<int16_t>(scs_p_CatalogInt(&rows, r, 6))
                              : 0;
        c.uuid_text = type_named_uuid(s, &rows, r, 3, c.sqlType) ? 1 : 0;
        if (!ARR_Append(keys, &c)) st2 = STATUS_NO_MEMORY;
        marks[t] = 1;
      } else if (source == SOURCE_STATISTICS) {
        if (!row_names_table(s, &rows, r, n)) continue;
        if (scs_p_CatalogName(s, &rows, r, 8, name, &is_null)) {
          st2 = STATUS_GENERAL_ERROR;
          break;
        }
        if (is_null) continue; /* the table-statistics row */
        const ColumnBuffer &ord = rows.cols[7];
        if (ord.type != RST_UTINYINT && ord.type != RST_STINYINT && ord.type != RST_SHORT &&
            ord.type != RST_USHORT && ord.type != RST_LONG && ord.type != RST_ULONG && ord.type != RST_BIT) {
          st2 = STATUS_GENERAL_ERROR;
          break;
        }
        const int32_t ordinal = scs_p_CatalogInt(&rows, r, 7);
        if (ordinal == 1) {
          if (keys->count > first_key && !index_bad) break; /* the next index: the first one serves */
          /* A new index starts: drop what an unusable earlier one left. */
          while (keys->count > first_key) ARR_Remove(keys, keys->count - 1, nullptr);
          index_bad = false;
        }
        if (index_bad) continue;
        /* A partial index, or one over an expression, does not identify rows. */
        char filter[SCS_NAME_BUF];
        bool no_filter = true;
        if (rows.cols_used > 12 && scs_p_CatalogName(s, &rows, r, 12, filter, &no_filter) == 0 &&
            !no_filter && filter[0]) {
          index_bad = true;
          continue;
        }
        if (columns.find('\x01' + std::string(name) + '\x01') == std::string::npos) {
          index_bad = true;
          continue;
        }
        ColumnRef c = key_ref(tn, name, s->quote_char);
        if (!ARR_Append(keys, &c)) st2 = STATUS_NO_MEMORY;
      } else {
        if (!row_names_table(s, &rows, r, n)) continue;
        if (scs_p_CatalogName(s, &rows, r, 3, name, &is_null)) {
          st2 = STATUS_GENERAL_ERROR;
          break;
        }
        if (is_null || !name[0]) continue;
        ColumnRef c = key_ref(tn, name, s->quote_char);
        if (!ARR_Append(keys, &c)) st2 = STATUS_NO_MEMORY;
        marks[t] = 1;
      }
    }
    if (source == SOURCE_STATISTICS) {
      if (index_bad)
        while (keys->count > first_key) ARR_Remove(keys, keys->count - 1, nullptr);
      if (keys->count > first_key) marks[t] = 1;
    }
    rs_free(&rows);
    if (st2) return st2;
    if (!marks[t]) answer = STATUS_NO_KEYS;
  }
  return answer;
}

/* Types every key column whose SQL type is still 0 from the columns catalog. */
int type_keys(ScrollState *s, ItemArray *keys) {
  const DRV_Entries *drv = scs_drv(s);
  for (uint32_t i = 0; i < keys->count; i++) {
    ColumnRef *k = static_cast<ColumnRef *>(ARR_At(keys, i));
    if (k->sqlType != 0) continue;
    std::string q = unquoted(k->qualifier, s->quote_char), o = unquoted(k->owner, s->quote_char),
                t = unquoted(k->table, s->quote_char), c = unquoted(k->column, s->quote_char);
    std::string owner = o.empty() ? "%" : o;
    DDColumnsParams p{opt(q), owner.data(), t.data(), c.data()};
    if (int st = drv->DRV_DDColumns(s->aux1, &p)) {
      log_msg(3, SRC, __LINE__, "KS_GetKeyColDescs: DRV_DDColumns failed.");
      return st;
    }
    RowSet rows{};
    if (int st = scs_p_FetchCatalog(s, s->aux1, &rows)) {
      log_msg(3, SRC, __LINE__, "KS_GetKeyColDescs: Couldn't fetch column descriptors.");
      rs_free(&rows);
      return st;
    }
    int32_t match = -1, matches = 0;
    for (int32_t r = 0; r < rows.rows_filled; r++) {
      char got_table[SCS_NAME_BUF], got_owner[SCS_NAME_BUF], got_col[SCS_NAME_BUF];
      bool n1, n2, n3;
      if (scs_p_CatalogName(s, &rows, r, 1, got_owner, &n1) ||
          scs_p_CatalogName(s, &rows, r, 2, got_table, &n2) ||
          scs_p_CatalogName(s, &rows, r, 3, got_col, &n3))
        continue;
      if (t != got_table || c != got_col || (!o.empty() && o != got_owner)) continue;
      if (match < 0) match = r;
      matches++;
    }
    if (matches != 1) {
      rs_free(&rows);
      log_msg(3, SRC, __LINE__, "KS_GetKeyColDescs: Too many column descriptors!");
      return STATUS_GENERAL_ERROR;
    }
    k->sqlType = static_cast<int16_t>(scs_p_CatalogInt(&rows, match, 4));
    k->columnSize = scs_p_CatalogInt(&rows, match, 6);
    k->decimalDigits = (k->sqlType == 2 || k->sqlType == 3)
                           ? static_cast<int16_t>(scs_p_CatalogInt(&rows, match, 8))
                           : 0;
    /* NULLABLE: 0 no NULLs; a nullable or unknown column may hold NULL
     * (a unique index lets NULL keys through), so generated conditions
     * must treat its NULL values apart. */
    k->nullable = scs_p_CatalogInt(&rows, match, 10) != 0 ? 1 : 0;
    k->uuid_text = type_named_uuid(s, &rows, match, 5, k->sqlType) ? 1 : 0;
    rs_free(&rows);
  }
  return 0;
}

/* The cache key: MD5 over every table's qualifier, owner, name and alias,
 * each part ended by a NUL byte so that parts cannot run into each other.
 * The keys of a join name their columns through the aliases of the
 * statement that chose them (x.ID), so the same tables under other aliases
 * choose theirs anew; a single table's keys are written unqualified. */
void cache_key(const TableName *tables, uint32_t count, unsigned char key[16]) {
  Md5Context ctx;
  md5_init(&ctx);
  for (uint32_t i = 0; i < count; i++) {
    const char *parts[] = {tables[i].qualifier, tables[i].owner, tables[i].table, count > 1 ? tables[i].alias : ""};
    for (const char *part : parts) {
      const char *p = part ? part : "";
      md5_update(&ctx, p, static_cast<uint32_t>(strlen(p)) + 1);
    }
  }
  md5_final(key, &ctx);
}

}  // namespace

int KS_GetKeyColDescs(ScrollState *s, ItemArray *tables) {
  if (!s || !s->keyset || !tables) return STATUS_GENERAL_ERROR;
  KeySet *ks = s->keyset;
  const uint32_t count = tables->count;
  ks->table_count = static_cast<uint8_t>(count > 255 ? 255 : count);
  JConn *conn = s->stmt ? s->stmt->conn : nullptr;
  HashTable *cache = conn ? conn->scs.key_cache : nullptr;
  const TableName *tv = static_cast<const TableName *>(tables->items);
  unsigned char key[16];
  cache_key(tv, count, key);
  ARR_Free(&ks->key_columns, nullptr);
  ks->key_columns = ARR_New(sizeof(ColumnRef));
  if (!ks->key_columns) return STATUS_NO_MEMORY;
  if (cache) {
    if (ItemArray *hit = static_cast<ItemArray *>(hash_get(cache, key)))
      return ARR_AppendAll(ks->key_columns, hit) ? 0 : STATUS_NO_MEMORY;
  }
  if (count == 0) return STATUS_NO_KEYS;
  uint8_t *marks = static_cast<uint8_t *>(calloc(count, 1));
  if (!marks) return STATUS_NO_MEMORY;
  const int n = static_cast<int>(count);
  int st = read_source(s, SOURCE_SPECIAL, tv, n, marks, ks->key_columns);
  bool typing = false;
  if (st == STATUS_NOT_CAPABLE || st == STATUS_NO_KEYS) {
    st = read_source(s, SOURCE_STATISTICS, tv, n, marks, ks->key_columns);
    if (st == STATUS_NOT_CAPABLE || st == STATUS_NO_KEYS)
      st = read_source(s, SOURCE_PRIMARY, tv, n, marks, ks->key_columns);
    typing = st == 0;
  }
  free(marks);
  if (st) return st;
  if (typing)
    if (int t = type_keys(s, ks->key_columns)) return t;
  for (uint32_t i = 0; i < ks->key_columns->count; i++)
    static_cast<ColumnRef *>(ARR_At(ks->key_columns, i))->sortPosition = 0;
  if (cache) {
    ItemArray *copy = ARR_New(sizeof(ColumnRef));
    if (copy && ARR_AppendAll(copy, ks->key_columns) && hash_put(cache, key, copy)) return 0;
    ARR_Free(&copy, nullptr);
  }
  return 0;
}
