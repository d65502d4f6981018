/* Result and parameter descriptions: maps each column's JDBC metadata onto
 * an ODBC column description (types, sizes, the wire type and buffer length
 * its values travel in), answers the describe slots and the extended
 * column attributes, and describes parameters by probe queries. Invariant:
 * a description never promises a buffer smaller than the values the fetch
 * stores for that wire type. */
#include <jni.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cursor/scroll_state.h"
#include "sql/sqlprobe.h"
#include "jdbc/j-bridge.h"
#include "support/sql_types.h"
#include "jdbc/j-common.h"
#include "jdbc/j-entries.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-layer.h"
#include "jdbc/j-wrap-conv.h"
#include "support/hash.h"
#include "support/log.h"

enum : uint32_t { LONG_SIZE = 2147483643u, LONG_WIDE_SIZE = 536870910u, WIDE_LIMIT = 60000 };

static uint32_t clamp_u32(int64_t v) {
  if (v < 0) return 0;
  if (v > UINT32_MAX) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

static int map_jdbc_type(int t, int precision, int u) {
  switch (t) {
    case SQLTYPE_CHAR: case JDBCTYPE_NCHAR: return u ? SQLTYPE_WCHAR : SQLTYPE_CHAR;
    case SQLTYPE_VARCHAR: case JDBCTYPE_NVARCHAR: return u ? SQLTYPE_WVARCHAR : SQLTYPE_VARCHAR;
    case SQLTYPE_LONGVARCHAR: case JDBCTYPE_LONGNVARCHAR: case JDBCTYPE_CLOB: case JDBCTYPE_SQLXML: case JDBCTYPE_NCLOB: return u ? SQLTYPE_WLONGVARCHAR : SQLTYPE_LONGVARCHAR;
    case JDBCTYPE_OTHER: return precision == 0 ? (u ? SQLTYPE_WLONGVARCHAR : SQLTYPE_LONGVARCHAR) : (u ? SQLTYPE_WVARCHAR : SQLTYPE_VARCHAR);
    case JDBCTYPE_BOOLEAN: return SQLTYPE_BIT;
    case JDBCTYPE_DATALINK: case JDBCTYPE_DATETIME_OFFSET: return SQLTYPE_VARCHAR;
    case JDBCTYPE_BLOB: return SQLTYPE_LONGVARBINARY;
    case JDBCTYPE_ROWID: case JDBCTYPE_VARIANT: return SQLTYPE_BINARY;
    default: return t;
  }
}

/* A BIT column of more than one bit, or of a bit-string type whose length
 * the driver does not tell, holds a string of bits, which the driver reads
 * as text but not as a boolean. */
static bool is_bit_string(const JColumnMeta *m) {
  if (m->jdbc_type != SQLTYPE_BIT) return false;
  if (m->precision > 1) return true;
  if (m->precision > 0 || !m->type_name) return false;
  return strcasecmp(m->type_name, "bit") == 0 || strcasecmp(m->type_name, "varbit") == 0 ||
         strcasecmp(m->type_name, "bit varying") == 0;
}

/* The JDBC type a column is described by: a bit string is a text of its
 * bits, of its length when that is known, else long. */
static int described_jdbc_type(const JColumnMeta *m, bool bits) {
  if (!bits) return m->jdbc_type;
  return m->precision > 1 ? SQLTYPE_VARCHAR : SQLTYPE_LONGVARCHAR;
}

int jdesc_from_meta(const JColumnMeta *m, const JDescTraits *t, ColumnDescriptor *out) {
  memset(out, 0, sizeof *out);
  const char *label = m->label ? m->label : "";
  strncpy(out->name, label, COLDESC_NAME_MAX);
  out->name[COLDESC_NAME_MAX] = '\0';
  out->column = strdup(m->name && m->name[0] ? m->name : label);
  if (!out->column) return STATUS_NO_MEMORY;
  const bool bits = is_bit_string(m);
  int type = map_jdbc_type(described_jdbc_type(m, bits), m->precision, t->utf8);
  out->sql_type_desc = static_cast<int16_t>(type);
  out->sql_type = type;
  int upd = m->read_only ? COLDESC_READ_ONLY : m->writable ? COLDESC_WRITABLE : COLDESC_UPDATABLE_UNKNOWN;
  out->flags = (m->nullable & COLDESC_NULLABLE_MASK) | (upd << COLDESC_UPDATABLE_SHIFT);
  int64_t p = m->precision, d = m->display_size;
  out->col_size = clamp_u32(p);
  out->scale = static_cast<uint16_t>(m->scale > 0 && m->scale < 65536 ? m->scale : 0);
  auto fixed = [&](uint32_t disp, int32_t wire, uint32_t buf) {
    out->display_size = disp;
    out->wire_type = wire;
    out->buffer_len = buf;
  };
  switch (type) {
    case SQLTYPE_CHAR: case SQLTYPE_VARCHAR: case SQLTYPE_WCHAR: case SQLTYPE_WVARCHAR: {
      if (d == 0) d = t->patch_null_size;
      int64_t L = (p <= 0 || p < d) ? d : p;
      uint32_t l = clamp_u32(L);
      bool narrow = type == SQLTYPE_CHAR || type == SQLTYPE_VARCHAR;
      out->col_size = l;
      out->scale = 0;
      /* A narrow slot holds L characters as bytes of the charset they are
       * read in, a wide one L 32-bit characters. */
      uint32_t per = narrow && t->char_bytes > 1 ? static_cast<uint32_t>(t->char_bytes) : 1;
      if (l > WIDE_LIMIT) fixed(l, narrow ? RST_LONGCHAR : RST_LONGWCHAR, 0);
      /* A narrow bit string, or a value of a type of the database's own
       * (OTHER), travels counted, read with getString: the driver's object
       * for a bit string may be a truth value or bytes, and the text of an
       * object of its own may be a debugging text (PostgreSQL's interval),
       * where getString gives the database's text of the value. */
      else if (narrow && (bits || m->jdbc_type == JDBCTYPE_OTHER)) fixed(l, RST_VARCHAR32, l * per + 4);
      else fixed(l, narrow ? RST_STRING : RST_WSTRING, l * per + 1);
      break;
    }
    case SQLTYPE_NUMERIC: case SQLTYPE_DECIMAL: case SQLTYPE_BIGINT: {
      bool no_precision = t->negative_precision_fix ? p <= 0 : p == 0;
      if (no_precision) {
        fixed(clamp_u32(d), RST_STRING, clamp_u32(d));
        out->col_size = clamp_u32(type == SQLTYPE_BIGINT ? d : d - 2);
      } else {
        fixed(clamp_u32(p + 2), RST_STRING, clamp_u32(p + 2));
      }
      if (t->jet_fix && (type == SQLTYPE_NUMERIC || type == SQLTYPE_BIGINT)) out->sql_type = SQLTYPE_DECIMAL;
      break;
    }
    case SQLTYPE_INTEGER: fixed(11, RST_LONG, 4); break;
    case SQLTYPE_SMALLINT: fixed(6, RST_SHORT, 2); break;
    case SQLTYPE_TINYINT: fixed(4, RST_SHORT, 2); break;
    case SQLTYPE_BIT: fixed(3, RST_UTINYINT, 1); break;
    case SQLTYPE_REAL: fixed(13, RST_FLOAT, 4); break;
    case SQLTYPE_FLOAT: case SQLTYPE_DOUBLE: fixed(22, RST_DOUBLE, 8); break;
    case SQLTYPE_DATE: case SQLTYPE_TYPE_DATE:
      out->col_size = 10;
      fixed(10, RST_DATE, 6);
      out->sql_type = t->odbc_version == 3 ? SQLTYPE_TYPE_DATE : SQLTYPE_DATE;
      break;
    case SQLTYPE_TIME: case SQLTYPE_TYPE_TIME: {
      uint32_t w = m->scale < 1 ? 8 : static_cast<uint32_t>(m->scale) + 9;
      if (m->scale < 1) out->scale = 0;
      out->col_size = w;
      fixed(w, RST_TIME, 6);
      out->sql_type = t->odbc_version == 3 ? SQLTYPE_TYPE_TIME : SQLTYPE_TIME;
      break;
    }
    case SQLTYPE_TIMESTAMP: case SQLTYPE_TYPE_TIMESTAMP: {
      uint32_t w = m->scale < 1 ? 19 : static_cast<uint32_t>(m->scale) + 20;
      if (m->scale < 1) out->scale = 0;
      out->col_size = w;
      fixed(w, RST_TIMESTAMP, 16);
      out->sql_type = t->odbc_version == 3 ? SQLTYPE_TYPE_TIMESTAMP : SQLTYPE_TIMESTAMP;
      break;
    }
    case SQLTYPE_BINARY: case SQLTYPE_VARBINARY: {
      /* A fixed slot is delivered whole: one longer than the driver's
       * precision would hand out bytes that are not in the value (a UUID of
       * 16 bytes whose display size is its 36 characters of text). */
      int64_t w = t->teradata                     ? d
                  : type == SQLTYPE_BINARY && p > 0 ? p
                  : p > d / 2                       ? p
                                                    : d / 2;
      uint32_t wu = clamp_u32(w);
      out->col_size = wu;
      bool big = wu > WIDE_LIMIT;
      if (type == SQLTYPE_BINARY) fixed(clamp_u32(2 * w), big ? RST_LONGBINARY : RST_BINARY, big ? 0 : wu);
      else fixed(clamp_u32(2 * w), big ? RST_LONGBINARY : RST_VARBIN32, big ? 0 : clamp_u32(w + 4));
      break;
    }
    case SQLTYPE_LONGVARBINARY:
      out->col_size = LONG_SIZE;
      fixed(LONG_SIZE, RST_LONGBINARY, 0);
      break;
    case SQLTYPE_LONGVARCHAR:
      out->col_size = LONG_SIZE;
      fixed(LONG_SIZE, RST_LONGCHAR, 0);
      if (t->presto) out->sql_type = SQLTYPE_VARCHAR;
      break;
    case SQLTYPE_WLONGVARCHAR:
      out->col_size = LONG_WIDE_SIZE;
      fixed(LONG_WIDE_SIZE, RST_LONGWCHAR, 0);
      if (t->presto) out->sql_type = SQLTYPE_WVARCHAR;
      break;
    default: {
      /* A type without a row of its own (an array, a structured, distinct
       * or reference type, a Java object, a time or time stamp with time
       * zone, a code this mapping does not know): no driver gives a true
       * bound of its text (the precision it reports is an element's, a
       * cardinality, 0 or 2^31-1), so it is a long character column, read
       * whole with getString, as a VARCHAR above 60000 characters is. A
       * VARCHAR and not a LONGVARCHAR, so that a fetch still returns as
       * many rows as it is asked for. */
      const bool narrow = !t->utf8;
      const int v = narrow ? SQLTYPE_VARCHAR : SQLTYPE_WVARCHAR;
      out->sql_type_desc = static_cast<int16_t>(v);
      out->sql_type = v;
      out->col_size = narrow ? LONG_SIZE : LONG_WIDE_SIZE;
      out->scale = 0;
      fixed(out->col_size, narrow ? RST_LONGCHAR : RST_LONGWCHAR, 0);
      break;
    }
  }
  return 0;
}

/* The most bytes one character takes in the VM's default charset, the one
 * narrow texts are read in outside UTF-8 mode: 4 for UTF-8 (a character
 * beyond the BMP), else the charset encoder's own maximum per UTF-16 unit,
 * rounded up; 4 when the charset cannot tell. The VM's default charset is
 * fixed for the process, so it is asked once. */
static int platform_char_bytes(JNIEnv *env) {
  static std::once_flag once;
  static int bytes = 4;
  std::call_once(once, [env] {
    if (!env || jw_platform_utf8(env)) return;
    JLocalFrame frame(env, JFRAME_SMALL);
    jclass cs_cls = env->FindClass("java/nio/charset/Charset");
    jclass enc_cls = env->FindClass("java/nio/charset/CharsetEncoder");
    jmethodID def = cs_cls ? env->GetStaticMethodID(cs_cls, "defaultCharset", "()Ljava/nio/charset/Charset;") : nullptr;
    jmethodID enc = cs_cls ? env->GetMethodID(cs_cls, "newEncoder", "()Ljava/nio/charset/CharsetEncoder;") : nullptr;
    jmethodID max = enc_cls ? env->GetMethodID(enc_cls, "maxBytesPerChar", "()F") : nullptr;
    jobject cs = def && enc && max ? env->CallStaticObjectMethod(cs_cls, def) : nullptr;
    if (!cs || env->ExceptionCheck()) {
      env->ExceptionClear();
      return;
    }
    jobject e = env->CallObjectMethod(cs, enc);
    jfloat f = e && !env->ExceptionCheck() ? env->CallFloatMethod(e, max) : 0;
    if (env->ExceptionCheck() || !(f >= 1 && f <= 16)) {
      env->ExceptionClear();
      return;
    }
    bytes = static_cast<int>(f);
    if (static_cast<jfloat>(bytes) < f) bytes++;
  });
  return bytes;
}

int jdesc_narrow_char_bytes(JNIEnv *env) { return env ? platform_char_bytes(env) : 4; }

static JDescTraits traits_of(const JStmt *stmt) {
  JDescTraits t{};
  t.utf8 = stmt->utf8;
  t.char_bytes = stmt->utf8 == JMODE_UTF8 ? 1 : platform_char_bytes(stmt->jenv);
  if (const JConn *c = stmt->conn) {
    t.odbc_version = c->odbc_version;
    t.jet_fix = c->jet_fix;
    t.presto = c->presto;
    t.teradata = c->teradata;
    t.patch_null_size = c->patch_null_size;
    t.negative_precision_fix = c->negative_precision_fix;
  }
  return t;
}

/* What a failing optional metadata call leaves pending (taken before it). */
static int mark(const JStmt *stmt) { return msglist_mark(&stmt->messages); }
/* Discards what a failing optional metadata call posted. */
static void discard(JStmt *stmt, int before) { msglist_drop_after(&stmt->messages, before); }

/* Only a BIT column whose precision does not tell one bit from many needs
 * its type name. */
static bool needs_type_name(const JColumnMeta *m) { return m->jdbc_type == SQLTYPE_BIT && m->precision <= 0; }

static int describe_from_md(JStmt *stmt, JWrapCtx *ctx, jobject md, int n) {
  if (n <= 0) {
    coldescs_free(stmt->cols, stmt->ncols);
    stmt->cols = nullptr;
    stmt->ncols = 0;
    return 0;
  }
  if (n > 0xFFFF) n = 0xFFFF;
  ColumnDescriptor *d = coldescs_alloc(static_cast<size_t>(n));
  if (!d) return STATUS_NO_MEMORY;
  JDescTraits tr = traits_of(stmt);
  for (int i = 1; i <= n; i++) {
    JColumnMeta m{};
    char *label = nullptr, *name = nullptr, *type_name = nullptr;
    const int pending = mark(stmt); /* a call that succeeds posts nothing */
    int st = ResultSetMetaData_getColumnType(ctx, md, i, &m.jdbc_type);
    if (!st) st = ResultSetMetaData_getColumnDisplaySize(ctx, md, i, &m.display_size);
    if (!st && ResultSetMetaData_getScale(ctx, md, i, &m.scale)) {
      discard(stmt, pending);
      m.scale = 0;
    }
    if (!st) st = ResultSetMetaData_isNullable(ctx, md, i, &m.nullable);
    if (!st) st = ResultSetMetaData_isReadOnly(ctx, md, i, &m.read_only);
    if (!st && ResultSetMetaData_isWritable(ctx, md, i, &m.writable)) {
      discard(stmt, pending);
      m.writable = 0;
    }
    if (!st && ResultSetMetaData_getPrecision(ctx, md, i, &m.precision)) {
      discard(stmt, pending);
      m.precision = 0;
    }
    if (!st && needs_type_name(&m) && ResultSetMetaData_getColumnTypeNameLong(ctx, md, i, &type_name)) {
      discard(stmt, pending);
      type_name = nullptr;
    }
    if (!st) st = ResultSetMetaData_getColumnLabelLong(ctx, md, i, &label);
    if (!st) st = ResultSetMetaData_getColumnNameLong(ctx, md, i, &name);
    if (!st) {
      m.label = label;
      m.name = name;
      m.type_name = type_name;
      st = jdesc_from_meta(&m, &tr, &d[i - 1]);
    }
    free(label);
    free(name);
    free(type_name);
    if (st) {
      coldescs_free(d, static_cast<size_t>(n));
      return st;
    }
  }
  coldescs_free(stmt->cols, stmt->ncols);
  stmt->cols = d;
  stmt->ncols = static_cast<uint16_t>(n);
  stmt->flags |= JSTMT_DESCRIBED;
  return 0;
}

static int keep_md(JStmt *stmt, jobject md) {
  JNIEnv *env = stmt->jenv;
  if (stmt->result_md) env->DeleteGlobalRef(stmt->result_md);
  stmt->result_md = env->NewGlobalRef(md);
  env->DeleteLocalRef(md);
  return stmt->result_md ? 0 : STATUS_NO_MEMORY;
}

int describeColumns(JStmt *stmt, int mode) {
  JWrapCtx ctx;
  jstmt_ctx(stmt, &ctx);
  jobject md = nullptr;
  int n = 0;
  if (mode == 'P') {
    if (stmt->parsed.kind == SQL_KIND_SELECT && stmt->parsed.markers <= 0) {
      stmt->row_count = 0;
      int st = executeParamRow(stmt, 0);
      if (!st) stmt->flags |= JSTMT_DESCRIBE_RAN;
      return st;
    }
    JConn *conn = stmt->conn;
    if (!conn || !conn->can_get_param_metadata) return 0;
    /* A driver that cannot describe a prepared statement before it runs is
     * never asked again on the connection: it refuses the call as not
     * supported, or gives no metadata for a SELECT that then gives a
     * result. Any other failure (a syntax error, an unknown name, a type
     * the database infers only from the values) is the statement's alone:
     * it goes undescribed until it runs, and says why when it does. */
    const int pending = mark(stmt);
    int g = PreparedStatement_getMetaData(&ctx, stmt->statement, &md);
    if (g || !md) {
      if (g == STATUS_NOT_CAPABLE) conn->can_get_param_metadata = 0;
      if (!g && stmt->parsed.kind == SQL_KIND_SELECT) stmt->flags |= JSTMT_NO_PREPARED_MD;
      if (md) stmt->jenv->DeleteLocalRef(md);
      discard(stmt, pending);
      return 0;
    }
    if (int st = keep_md(stmt, md)) return st;
    if (int c = PreparedStatement_metaDataColumnCount(&ctx, stmt->result_md, &n)) {
      if (c == STATUS_NOT_CAPABLE) conn->can_get_param_metadata = 0;
      discard(stmt, pending);
      return 0;
    }
  } else {
    if (!stmt->result_set) return 0;
    if (stmt->flags & JSTMT_NO_PREPARED_MD) {
      stmt->flags &= static_cast<uint16_t>(~JSTMT_NO_PREPARED_MD);
      if (stmt->conn) stmt->conn->can_get_param_metadata = 0;
    }
    if (int st = ResultSet_getMetaData(&ctx, stmt->result_set, &md)) return st;
    if (!md) return 0;
    if (int st = keep_md(stmt, md)) return st;
    if (int st = ResultSetMetaData_getColumnCount(&ctx, stmt->result_md, &n)) return st;
  }
  return describe_from_md(stmt, &ctx, stmt->result_md, n);
}

int describeSelectNoRows(JStmt *stmt) {
  char *text = makeNoRowsSelect(stmt->parsed.translated ? stmt->parsed.translated : "");
  if (!text) return STATUS_NO_MEMORY;
  JWrapCtx ctx;
  jstmt_ctx(stmt, &ctx);
  int has = 0;
  jobject rs = nullptr;
  int st = Statement_execute(&ctx, stmt->statement, text, &has);
  free(text);
  if (!st) st = Statement_getResultSet(&ctx, stmt->statement, &rs);
  if (!st && rs) {
    JNIEnv *env = stmt->jenv;
    jobject saved = stmt->result_set;
    stmt->result_set = env->NewGlobalRef(rs);
    st = describeColumns(stmt, 'E');
    JWrapCtx q = ctx;
    q.msgs = nullptr;
    (void)ResultSet_close(&q, rs);
    env->DeleteLocalRef(rs);
    env->DeleteGlobalRef(stmt->result_set);
    stmt->result_set = saved;
    if (stmt->result_md) {
      env->DeleteGlobalRef(stmt->result_md);
      stmt->result_md = nullptr;
    }
  }
  if (st == STATUS_SYNTAX_ERROR) setError(&stmt->messages, STATUS_NOT_PREPARED);
  return st;
}

/* A copy of n descriptions with their texts duplicated. */
static int copy_descs(const ColumnDescriptor *src, uint16_t n, uint16_t *count, ColumnDescriptor **out) {
  *count = 0;
  *out = nullptr;
  if (!n) return 0;
  ColumnDescriptor *d = coldescs_alloc(n);
  if (!d) return STATUS_NO_MEMORY;
  memcpy(d, src, sizeof(ColumnDescriptor) * n);
  bool ok = true;
  for (uint16_t i = 0; i < n; i++) {
    char **f[] = {&d[i].qualifier, &d[i].owner, &d[i].table, &d[i].column};
    for (char **p : f) {
      if (*p && ok) {
        *p = strdup(*p);
        ok = *p != nullptr;
      } else {
        *p = nullptr;
      }
    }
  }
  if (!ok) {
    coldescs_free(d, n);
    return STATUS_NO_MEMORY;
  }
  *count = n;
  *out = d;
  return 0;
}

/* The descriptions asked before an execution: those of the prepared
 * metadata, asked of the driver now (a Presto SELECT: of its no-rows
 * form). */
static int ensure_described(JStmt *stmt) {
  if (stmt->conn && stmt->conn->presto && stmt->parsed.kind == SQL_KIND_SELECT &&
      !(stmt->flags & JSTMT_DESCRIBED))
    return describeSelectNoRows(stmt);
  if ((stmt->flags & JSTMT_DESCRIBE_PENDING) && !(stmt->flags & (JSTMT_EXECUTED | JSTMT_DESCRIBED))) {
    stmt->flags &= static_cast<uint16_t>(~JSTMT_DESCRIBE_PENDING);
    return describeColumns(stmt, 'P');
  }
  return 0;
}

/* The result columns described: those of the client's SELECT, without the
 * ones the cursor layer added to its own. */
static uint16_t described_cols(const JStmt *stmt) {
  return stmt->layer_cols < stmt->ncols ? static_cast<uint16_t>(stmt->ncols - stmt->layer_cols) : stmt->ncols;
}

int jstmt_describe_cols(JStmt *stmt, uint16_t *count, ColumnDescriptor **descs) {
  JLocalFrame frame(stmt->jenv, JFRAME_SMALL);
  if (int st = ensure_described(stmt)) return st;
  return copy_descs(stmt->cols, described_cols(stmt), count, descs);
}

/* ---- Extended column attributes ------------------------------------------- */

struct AttrTemplate {
  int16_t attribute;
  int16_t kind;
  int32_t value;
};
static const AttrTemplate ColAttrTemplate[10] = {
    {11, COLATTR_I32, 0},   {12, COLATTR_I32, 0},   {-13, COLATTR_I32, 0}, {10, COLATTR_I32, 2},
    {14, COLATTR_STRING, 0}, {27, COLATTR_STRING, 0}, {28, COLATTR_STRING, 0}, {1053, COLATTR_I32, 0},
    {35, COLATTR_I32, 0},   {1055, COLATTR_I32, 0},
};

static bool in(int v, std::initializer_list<int> set) {
  for (int x : set)
    if (x == v) return true;
  return false;
}

static void free_attr_list(ColumnAttr *list, size_t n) {
  if (!list) return;
  for (size_t i = 0; i < n; i++)
    if (list[i].kind == COLATTR_STRING) free(list[i].value.str);
  free(list);
}

int jstmt_col_attributes(JStmt *stmt, uint16_t *ncols, uint16_t *nattrs, ColumnDescriptor **cols,
                         ColumnAttr **attrs) {
  JLocalFrame frame(stmt->jenv, JFRAME_SMALL);
  if (int st = ensure_described(stmt)) return st;
  uint16_t n = described_cols(stmt);
  size_t per = static_cast<size_t>(n) + 1;
  size_t total = per * 10;
  auto *list = static_cast<ColumnAttr *>(calloc(total, sizeof(ColumnAttr)));
  if (!list) return STATUS_NO_MEMORY;
  JWrapCtx ctx;
  jstmt_ctx(stmt, &ctx);
  jobject md = stmt->result_md;
  bool catalog = stmt->catalog_kind != JCAT_NONE;
  int st = 0;
  for (size_t r = 0; r < 10 && !st; r++) {
    const AttrTemplate &t = ColAttrTemplate[r];
    for (uint16_t c = 0; c <= n && !st; c++) {
      ColumnAttr *e = &list[r * per + c];
      e->column = c;
      e->attribute = t.attribute;
      e->kind = t.kind;
      if (t.kind == COLATTR_STRING) {
        const char *text = "";
        if (c > 0 && stmt->conn && stmt->conn->type_cache) {
          int16_t key = static_cast<int16_t>(stmt->cols[c - 1].sql_type & 0xFFFF);
          if (auto *tc = static_cast<TypeCacheEntry *>(hash_get(stmt->conn->type_cache, &key)))
            text = t.attribute == 14 ? tc->type_name : t.attribute == 27 ? tc->literal_prefix : tc->literal_suffix;
        }
        e->value.str = strdup(c > 0 ? text : "");
        if (!e->value.str) st = STATUS_NO_MEMORY;
        continue;
      }
      e->value.i32 = t.value;
      if (t.attribute == 1053 || t.attribute == 1055) e->attribute = static_cast<int16_t>(-t.attribute);
      if (c == 0) continue;
      int ct = stmt->cols[c - 1].sql_type;
      switch (t.attribute) {
        case 10: {
          if (catalog) {
            e->value.i32 = 0;
          } else if (!md) {
            e->value.i32 = 2;
          } else {
            int w = 0, ro = 0;
            const int pending = mark(stmt);
            if (ResultSetMetaData_isWritable(&ctx, md, c, &w)) {
              discard(stmt, pending);
              w = 0;
            }
            st = ResultSetMetaData_isReadOnly(&ctx, md, c, &ro);
            e->value.i32 = w ? 1 : ro ? 0 : 2;
          }
          break;
        }
        case 11:
          if (catalog || !md) e->value.i32 = 0;
          else st = ResultSetMetaData_isAutoIncrement(&ctx, md, c, &e->value.i32);
          break;
        case 12:
          if (catalog) e->value.i32 = in(ct, {-10, -9, -8, -1, 1, 12}) ? 1 : 0;
          else if (!md) e->value.i32 = 0;
          else st = ResultSetMetaData_isCaseSensitive(&ctx, md, c, &e->value.i32);
          break;
        case -13: {
          if (!md && !catalog) {
            e->value.i32 = 0;
            break;
          }
          int s = 0;
          const int pending = mark(stmt);
          if (catalog || ResultSetMetaData_isSearchable(&ctx, md, c, &s)) {
            if (!catalog) discard(stmt, pending);
            s = !in(ct, {-4, -3, -2});
          }
          e->value.i32 = !s ? 0 : in(ct, {-10, -1, -4}) ? 1 : 3;
          break;
        }
        default: break;
      }
    }
  }
  if (!st) {
    ColumnAttr *out = nullptr;
    uint16_t cnt = 0;
    if (colattr_extract(total, list, &cnt, &out, COLATTR_DUP) != STATUS_OK) st = STATUS_NO_MEMORY;
    else if ((st = copy_descs(stmt->cols, n, ncols, cols)) != 0) free_attr_list(out, cnt);
    else {
      *nattrs = cnt;
      *attrs = out;
    }
  }
  free_attr_list(list, total);
  return st;
}

/* ---- Parameter descriptions by probing ------------------------------------- */

int describeParams(JStmt *stmt) {
  if (!(stmt->flags & JSTMT_PREPARED)) {
    log_msg(4, __FILE__, __LINE__, "execute without prior prepare");
    return STATUS_SEQUENCE_ERROR;
  }
  if (stmt->flags & JSTMT_EXECUTED && !(stmt->flags & JSTMT_DESCRIBE_RAN)) {
    log_msg(4, __FILE__, __LINE__, "Describe params work only before Execute");
    return 0;
  }
  if (stmt->parsed.markers <= 0 || !stmt->parsed.text) return 0;
  ParamProbe probe;
  SCR_DescParamsInit(&probe, "NULL");
  int st = SCR_DescParams(&probe, stmt->parsed.text);
  bool usable = st == 0 && probe.probeCount > 0 &&
                (probe.valueMask || probe.paramsCovered == stmt->parsed.markers);
  if (!usable) {
    SCR_DescParamsFree(&probe);
    return 0;
  }
  DrvHandle aux_h = 0;
  st = jdbc_AllocStmt(stmt->conn->handle, &aux_h);
  if (st) {
    SCR_DescParamsFree(&probe);
    return st;
  }
  JStmt *aux = jdbc_stmt_lookup(aux_h);
  uint16_t next = 0;
  size_t column = 0; /* of all the probes, for their marks */
  const size_t nmarks = probe.columnMarks ? strlen(probe.columnMarks) : 0;
  for (int32_t i = 0; i < probe.probeCount && !st && aux; i++) {
    aux->jenv = stmt->jenv;
    st = jstmt_prepare(aux, probe.probes[i]);
    if (st) {
      /* The driver's words are about a statement the client never wrote:
       * a line says what could not be done, and they follow it before the
       * probe's statement is freed. */
      MsgRecord *said = aux->messages.head;
      aux->messages.head = nullptr;
      setErrorMsg(&stmt->messages, "Parameters could not be described: a probe SELECT of their columns failed", st);
      listAppend(&stmt->messages, said);
      break;
    }
    for (uint16_t c = 0; c < aux->ncols && next < stmt->nparams; c++, column++) {
      if (probe.valueMask && probe.valueMask[c] != '?') continue;
      /* a marker nothing ties to a column keeps its description */
      if (column < nmarks && probe.columnMarks[column] == '-') {
        next++;
        continue;
      }
      const ColumnDescriptor &s = aux->cols[c];
      ColumnDescriptor &d = stmt->param_cols[next++];
      d.sql_type_desc = s.sql_type_desc;
      d.sql_type = s.sql_type;
      d.display_size = s.display_size;
      d.wire_type = s.wire_type;
      d.buffer_len = s.buffer_len;
      d.col_size = s.col_size;
      d.scale = s.scale;
      d.flags = (d.flags & ~COLDESC_NULLABLE_MASK) | (s.flags & COLDESC_NULLABLE_MASK);
    }
  }
  jdbc_FreeStmt(aux_h);
  SCR_DescParamsFree(&probe);
  if (st) return st;
  stmt->params_described = 1;
  return 0;
}

/* ---- the driver's own column description, for the layers above (j-layer.h) -- */

int jdbc_result_column(DrvHandle h, uint16_t col, int32_t *driver_type, bool *structure) {
  *driver_type = 0;
  *structure = false;
  JSlotScope scope;
  if (int rc = scope.enter_stmt(h)) return rc;
  JStmt *stmt = scope.stmt;
  if (!stmt->result_md || col == 0) return STATUS_GENERAL_ERROR;
  JWrapCtx ctx;
  jstmt_ctx(stmt, &ctx);
  ctx.msgs = nullptr;
  int type = 0;
  if (ResultSetMetaData_getColumnType(&ctx, stmt->result_md, col, &type)) return STATUS_GENERAL_ERROR;
  char *cls = nullptr;
  if (ResultSetMetaData_getColumnClassNameLong(&ctx, stmt->result_md, col, &cls)) return STATUS_GENERAL_ERROR;
  /* JDBC's structured value, or a row as H2 gives one (typed OTHER) */
  *structure = cls && (strcmp(cls, "java.sql.Struct") == 0 || strcmp(cls, "java.sql.ResultSet") == 0);
  free(cls);
  *driver_type = type;
  return 0;
}

/* ---- Slots ------------------------------------------------------------------ */

int jdbc_DescribeCols(DrvHandle h, uint16_t *count, ColumnDescriptor **descs) {
  if (!count || !descs) return STATUS_INVALID_ARGUMENT;
  JSlotScope scope;
  if (int rc = scope.enter_stmt(h)) return rc;
  return jstmt_describe_cols(scope.stmt, count, descs);
}

int jdbc_DescribeParams(DrvHandle h, uint16_t *count, ColumnDescriptor **descs) {
  if (!count || !descs) return STATUS_INVALID_ARGUMENT;
  JStmt *stmt = jdbc_stmt_lookup(h);
  if (!stmt) return STATUS_INVALID_ARGUMENT;
  return copy_descs(stmt->param_cols, stmt->nparams, count, descs);
}

int jdbc_ColAttributes(DrvHandle h, uint16_t *ncols, uint16_t *nattrs, ColumnDescriptor **cols,
                      ColumnAttr **attrs) {
  if (!ncols || !nattrs || !cols || !attrs) return STATUS_INVALID_ARGUMENT;
  JSlotScope scope;
  if (int rc = scope.enter_stmt(h)) return rc;
  return jstmt_col_attributes(scope.stmt, ncols, nattrs, cols, attrs);
}
