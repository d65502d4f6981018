/* Catalog results: the row fix-ups (DATA_TYPE mapping under each connection
 * setting, ordinal numbering, statistics qualifiers, base table types), the
 * Presto table-type list, the built-in type information, and the eleven
 * catalog slots against H2, HSQLDB and Derby in the test VM (and
 * PostgreSQL when QMR_PG_URL is set) on tables the tests create, plus the
 * Presto paths through the test-only driver of that class name; the catalog
 * results and information items compared with the driver's own metadata
 * on all four databases. */
#include <gtest/gtest.h>

#include <functional>
#include <fstream>
#include <climits>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "jdbc/j-cat.h"
#include "jdbc/j-entries.h"
#include "jdbc/j-exec.h"
#include "jdbc/tests/bridge_fixture.h"

using namespace bridge_test;

namespace {

/* ---- Row sets built by hand ------------------------------------------------ */

/* Column kinds by letter, as the result layouts list them: V VARCHAR(128),
 * W VARCHAR(254), S SMALLINT, I INTEGER. */
int kind_of(char k) {
  // Letters other than V, W, S and A, 'I' included, give the INTEGER kind, so any other letter
  // silently makes an integer column.
  switch (k) {
    case 'V': return CATK_V128;
    case 'W': return CATK_V254;
    case 'S': return CATK_S;
    case 'A': return CATK_A1;
    default: return CATK_I;
  }
}

/* A statement record on a connection record, both outside the tables. */
struct FakeStmt {
  // stmt.conn points at this object's own conn. A FakeStmt must therefore stay where it was built:
  // a copy would still point at the original conn.
  JConn conn{};
  JStmt stmt{};
  FakeStmt(bool wide, bool jet_fix, bool presto, bool v3) {
    // wide selects JMODE_UTF8. The statement copies the mode, as the hooks read it from either
    // record.
    conn.utf8 = wide ? JMODE_UTF8 : JMODE_PLATFORM;
    conn.jet_fix = jet_fix;
    conn.presto = presto;
    conn.odbc_version = v3 ? 3 : 2;
    stmt.conn = &conn;
    stmt.utf8 = conn.utf8;
    stmt.fetch_redirect_col = -1;
    stmt.fetch_col_count = -1;
  }
  // Frees what catalog calls leave on the statement: described columns, catalog_buf and
  // catalog_driver_types.
  ~FakeStmt() {
    coldescs_free(stmt.cols, stmt.ncols);
    free(stmt.catalog_buf);
    free(stmt.catalog_driver_types);
  }
};

// Builds a row set from descriptors made by cat_set_desc, as catalog results are built. Text
// columns then get the buffer type of the mode: RST_WSTRING when wide.
struct Rows {
  RowSet rs{};
  /* kinds: one letter a column. */
  Rows(const char *kinds, int nrows, bool wide) {
    size_t n = strlen(kinds);
    // The descriptors only shape the row set and are freed as soon as it exists.
    ColumnDescriptor *d = coldescs_alloc(n);
    for (size_t i = 0; i < n; i++)
      cat_set_desc(&d[i], "C", kind_of(kinds[i]), 1, wide ? JMODE_UTF8 : JMODE_PLATFORM);
    EXPECT_EQ(rs_from_coldescs(d, static_cast<uint16_t>(n), nrows, &rs), 0);
    coldescs_free(d, n);
    // Every row counts as filled; each test sets the cells its hook reads.
    rs.rows_filled = nrows;
  }
  ~Rows() { rs_free(&rs); }
  ColumnBuffer *col(int c) { return &rs.cols[c]; }
  // Writes as many bytes as the column's wire type holds: 2 for RST_SHORT, 4 for RST_LONG,
  // otherwise one byte. Values are cut to that width, so 40000 in a short would read back as
  // -25536. memcpy avoids assuming the slot is aligned.
  void set(int c, int r, int64_t v) {
    ColumnBuffer *b = col(c);
    if (b->type == RST_SHORT) {
      int16_t x = static_cast<int16_t>(v);
      memcpy(rs_slot(b, r), &x, 2);
    } else if (b->type == RST_LONG) {
      int32_t x = static_cast<int32_t>(v);
      memcpy(rs_slot(b, r), &x, 4);
    } else {
      rs_slot(b, r)[0] = static_cast<unsigned char>(v);
    }
    // Indicator 0 marks the cell present.
    b->ind[r] = 0;
  }
  // Wide slots get one 32-bit unit per byte of s, so only ASCII text keeps its meaning there.
  void text(int c, int r, const char *s) {
    ColumnBuffer *b = col(c);
    unsigned char *p = rs_slot(b, r);
    if (b->type == RST_WSTRING) {
      for (size_t i = 0; s[i]; i++) {
        uint32_t ch = static_cast<unsigned char>(s[i]);
        memcpy(p + 4 * i, &ch, 4);
      }
    } else {
      strcpy(reinterpret_cast<char *>(p), s);
    }
    b->ind[r] = 0;
  }
  // Indicator -1 is NULL, for both writing and reading.
  void null(int c, int r) { col(c)->ind[r] = -1; }
  bool is_null(int c, int r) { return col(c)->ind[r] == -1; }
  // Reads with the same widths as set; the one-byte kind is read unsigned.
  int64_t get(int c, int r) {
    ColumnBuffer *b = col(c);
    const unsigned char *p = rs_slot(b, r);
    if (b->type == RST_SHORT) {
      int16_t x;
      memcpy(&x, p, 2);
      return x;
    }
    if (b->type == RST_LONG) {
      int32_t x;
      memcpy(&x, p, 4);
      return x;
    }
    return p[0];
  }
  /* A value as the tests compare it: "NULL" or its decimal text. */
  std::string val(int c, int r) { return is_null(c, r) ? "NULL" : std::to_string(get(c, r)); }
  // Wide text becomes narrow with '?' for each unit above 0x7F; for example "Näme" reads "N?me".
  // Reading stops at the first zero unit or the end of the slot.
  std::string str(int c, int r) {
    if (is_null(c, r)) return "NULL";
    ColumnBuffer *b = col(c);
    const unsigned char *p = rs_slot(b, r);
    std::string s;
    if (b->type == RST_WSTRING) {
      for (size_t i = 0; i + 4 <= b->elem_len; i += 4) {
        uint32_t ch;
        memcpy(&ch, p + i, 4);
        if (!ch) break;
        s.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
      }
    } else {
      s = reinterpret_cast<const char *>(p);
    }
    return s;
  }
};

/* Layout of the columns result, as its column list gives it. */
const char kColumnsKinds[] = "VVVVSVIISSSWWSSIIV";

// J, W, P and V3 are the jet fix, UTF-8 mode, Presto and ODBC 3 settings of the fake statement.
// Inputs come next, then the expected cells as val and str print them.
struct MapCase {
  const char *what;
  bool J, W, P, V3;
  int type;
  const char *type_name;
  int size;
  int buffer; /* -99: NULL */
  int octet;  /* the driver's CHAR_OCTET_LENGTH; -99: NULL */
  /* expected */
  const char *data_type, *sql_data_type, *sub, *col_size, *buf_len, *octet_out, *name;
};

/* SQL_DATA_TYPE is the DATA_TYPE (9 for the datetime types), never NULL.
 * CHAR_OCTET_LENGTH is the driver's; without it a character column's size
 * times 4 (the statement has no VM here, so the most bytes of a character
 * are those of UTF-8, as in UTF-8 mode's 32-bit characters), a binary
 * column's size, NULL for every other type. */
const MapCase kMapCases[] = {
    {"bigint", 0, 0, 0, 0, -5, "BIGINT", 19, -99, -99, "-5", "-5", "NULL", "19", "21", "NULL", "BIGINT"},
    {"bigint jetfix", 1, 0, 0, 0, -5, "BIGINT", 19, -99, -99, "3", "3", "NULL", "19", "21", "NULL", "decimal"},
    {"bigint presto", 0, 0, 1, 0, -5, "bigint", 0, -99, -99, "-5", "-5", "NULL", "19", "21", "NULL", "bigint"},
    {"bigint jetfix wide", 1, 1, 0, 0, -5, "BIGINT", 19, -99, -99, "3", "3", "NULL", "19", "21", "NULL", "decimal"},
    {"numeric jetfix wide, long name", 1, 1, 0, 0, 2, "NUMERIC WITH A LONG NAME", 10, -99, -99, "3", "3", "NULL",
     "10", "12", "NULL", "decimal"},
    {"numeric jetfix", 1, 0, 0, 0, 2, "NUMERIC", 10, -99, -99, "3", "3", "NULL", "10", "12", "NULL", "decimal"},
    {"numeric", 0, 0, 0, 0, 2, "NUMERIC", 10, -99, -99, "2", "2", "NULL", "10", "12", "NULL", "NUMERIC"},
    {"decimal", 0, 0, 0, 0, 3, "DECIMAL", 10, -99, -99, "3", "3", "NULL", "10", "12", "NULL", "DECIMAL"},
    {"decimal keeps driver buffer", 0, 0, 0, 0, 3, "DECIMAL", 10, 7, -99, "3", "3", "NULL", "10", "7", "NULL",
     "DECIMAL"},
    {"decimal keeps driver octets", 0, 0, 0, 0, 3, "DECIMAL", 10, -99, 12, "3", "3", "NULL", "10", "12", "12",
     "DECIMAL"},
    {"decimal size clamped", 0, 0, 0, 0, 3, "DECIMAL", 2147483647, -99, -99, "3", "3", "NULL", "2147483647",
     "2147483647", "NULL", "DECIMAL"},
    {"varchar", 0, 0, 0, 0, 12, "VARCHAR", 40, 40, -99, "12", "12", "NULL", "40", "40", "160", "VARCHAR"},
    {"varchar keeps driver octets", 0, 0, 0, 0, 12, "VARCHAR", 40, -99, 80, "12", "12", "NULL", "40", "NULL", "80",
     "VARCHAR"},
    {"char wide", 0, 1, 0, 0, 1, "CHAR", 5, -99, -99, "1", "1", "NULL", "5", "NULL", "20", "CHAR"},
    {"varbinary", 0, 0, 0, 0, -3, "VARBINARY", 8, -99, -99, "-3", "-3", "NULL", "8", "NULL", "8", "VARBINARY"},
    {"varbinary keeps driver octets", 0, 0, 0, 0, -3, "VARBINARY", 8, -99, 8, "-3", "-3", "NULL", "8", "NULL", "8",
     "VARBINARY"},
    {"varchar presto", 0, 0, 1, 0, 12, "varchar", 40, 40, -99, "12", "12", "NULL", "1073741823", "40", "2147483647",
     "varchar"},
    {"integer", 0, 0, 0, 0, 4, "INTEGER", 10, -99, -99, "4", "4", "NULL", "10", "NULL", "NULL", "INTEGER"},
    {"double presto", 0, 0, 1, 0, 8, "double", 53, -99, -99, "8", "8", "NULL", "17", "NULL", "NULL", "double"},
    {"boolean", 0, 0, 0, 0, 16, "BOOLEAN", 1, -99, -99, "-7", "-7", "NULL", "1", "NULL", "NULL", "BOOLEAN"},
    {"date odbc2", 0, 0, 0, 0, 91, "DATE", 10, -99, -99, "9", "9", "1", "10", "NULL", "NULL", "DATE"},
    {"date odbc3", 0, 0, 0, 1, 91, "DATE", 10, -99, -99, "91", "9", "1", "10", "NULL", "NULL", "DATE"},
    {"time odbc3", 0, 0, 0, 1, 92, "TIME", 8, -99, -99, "92", "9", "2", "8", "NULL", "NULL", "TIME"},
    {"timestamp odbc2", 0, 0, 0, 0, 93, "TIMESTAMP", 26, -99, -99, "11", "9", "3", "26", "NULL", "NULL",
     "TIMESTAMP"},
    {"timestamp presto", 0, 0, 1, 1, 93, "timestamp", 23, -99, -99, "93", "9", "3", "27", "NULL", "NULL",
     "timestamp"},
    {"nchar narrow", 0, 0, 0, 0, -15, "NCHAR", 5, 5, -99, "1", "1", "NULL", "5", "5", "20", "NCHAR"},
    {"nchar wide", 0, 1, 0, 0, -15, "NCHAR", 5, 5, -99, "-8", "-8", "NULL", "5", "5", "20", "NCHAR"},
    {"nvarchar narrow", 0, 0, 0, 0, -9, "NVARCHAR", 5, 5, -99, "12", "12", "NULL", "5", "5", "20", "NVARCHAR"},
    {"nvarchar wide", 0, 1, 0, 0, -9, "NVARCHAR", 5, 5, -99, "-9", "-9", "NULL", "5", "5", "20", "NVARCHAR"},
    {"longnvarchar", 0, 0, 0, 0, -16, "NCLOB", 9, 9, -99, "-1", "-1", "NULL", "9", "9", "36", "NCLOB"},
    {"longnvarchar wide presto", 0, 1, 1, 0, -16, "x", 9, 9, -99, "-9", "-9", "NULL", "1073741823", "9",
     "2147483647", "x"},
    {"wlongvarchar", 0, 0, 0, 0, -10, "W", 9, 9, -99, "-10", "-10", "NULL", "9", "9", "36", "W"},
    {"wlongvarchar presto", 0, 0, 1, 0, -10, "W", 9, 9, -99, "-9", "-9", "NULL", "1073741823", "9", "2147483647",
     "W"},
    {"uuid", 0, 0, 0, 0, -150, "UUID", 16, 16, -99, "-2", "-2", "NULL", "16", "16", "16", "UUID"},
    {"-155", 0, 0, 0, 0, -155, "TSTZ", 30, 30, -99, "12", "12", "NULL", "30", "30", "120", "TSTZ"},
    {"datalink", 0, 0, 0, 0, 70, "DATALINK", 30, 30, -99, "12", "12", "NULL", "30", "30", "120", "DATALINK"},
    {"blob", 0, 0, 0, 0, 2004, "BLOB", 30, 30, -99, "-4", "-4", "NULL", "30", "30", "30", "BLOB"},
    {"clob wide", 0, 1, 0, 0, 2005, "CLOB", 30, 30, -99, "-10", "-10", "NULL", "30", "30", "120", "CLOB"},
    {"other size 0", 0, 0, 0, 0, 1111, "OTHER", 0, 0, -99, "-1", "-1", "NULL", "0", "0", "0", "OTHER"},
    {"other sized wide", 0, 1, 0, 0, 1111, "OTHER", 5, 5, -99, "-9", "-9", "NULL", "5", "5", "20", "OTHER"},
    {"presto date", 0, 0, 1, 0, 1111, "date", 0, -99, -99, "9", "9", "1", "10", "NULL", "NULL", "date"},
    {"presto timestamp", 0, 0, 1, 1, 1111, "timestamp(3)", 0, -99, -99, "93", "9", "3", "27", "NULL", "NULL",
     "timestamp(3)"},
    {"presto interval", 0, 0, 1, 0, 1111, "interval day to second", 0, -99, -99, "11", "9", "3", "27", "NULL",
     "NULL", "interval day to second"},
    {"presto time", 0, 0, 1, 0, 1111, "time with time zone", 0, -99, -99, "10", "9", "2", "8", "NULL", "NULL",
     "time with time zone"},
    {"presto other", 0, 0, 1, 0, 1111, "json", 0, 8, -99, "-4", "-4", "NULL", "1073741823", "8", "1073741823",
     "json"},
    {"presto other wide", 0, 1, 1, 0, 1111, "date", 0, -99, -99, "9", "9", "1", "10", "NULL", "NULL", "date"},
    {"unknown", 0, 0, 0, 0, 9999, "ODD", 3, 3, -99, "0", "0", "NULL", "3", "3", "NULL", "ODD"},
};

// Traced from the table: with no driver buffer, BIGINT 19 gets BUFFER_LENGTH 21 and NUMERIC 10
// gets 12. The jet fix turns both into 3 named "decimal". VARCHAR(40) gets octets 40 × 4 = 160.
// Presto text gets size 1073741823 and octets 2147483647. DATE is 9 under ODBC 2 and 91 under ODBC
// 3, with SQL_DATA_TYPE 9 and SUB 1.
TEST(CatalogFixColumns, DataTypeMappingUnderEachSetting) {
  for (const MapCase &c : kMapCases) {
    SCOPED_TRACE(c.what);
    // The constructor's order is wide, jet fix, Presto, ODBC 3, unlike the field order of MapCase.
    FakeStmt s(c.W, c.J, c.P, c.V3);
    Rows r(kColumnsKinds, 1, c.W);
    // Cell positions follow the columns list: 2 TABLE_NAME, 3 COLUMN_NAME, 4 DATA_TYPE, 5
    // TYPE_NAME, 6 COLUMN_SIZE, 7 BUFFER_LENGTH, 10 NULLABLE, 13 SQL_DATA_TYPE, 14
    // SQL_DATETIME_SUB, 15 CHAR_OCTET_LENGTH, 16 ORDINAL_POSITION, 17 IS_NULLABLE.
    r.text(2, 0, "T");
    r.text(3, 0, "C");
    r.set(4, 0, c.type);
    r.text(5, 0, c.type_name);
    r.set(6, 0, c.size);
    if (c.buffer == -99) r.null(7, 0);
    else r.set(7, 0, c.buffer);
    r.set(10, 0, 1);
    // SQL_DATA_TYPE starts NULL so the test shows that the hook always fills it.
    r.null(13, 0);
    r.set(14, 0, 0);  /* the driver's value is replaced */
    if (c.octet == -99) r.null(15, 0);
    else r.set(15, 0, c.octet);
    r.set(16, 0, 1);
    r.text(17, 0, "YES");
    // The third argument is the number of filled rows the hook walks, here the one row.
    EXPECT_EQ(cat_FixColumns(&s.stmt, &r.rs, 1), 0);
    EXPECT_EQ(r.val(4, 0), c.data_type);
    EXPECT_EQ(r.val(13, 0), c.sql_data_type);
    EXPECT_EQ(r.val(14, 0), c.sub);
    EXPECT_EQ(r.val(6, 0), c.col_size);
    EXPECT_EQ(r.val(7, 0), c.buf_len);
    EXPECT_EQ(r.val(15, 0), c.octet_out);
    EXPECT_EQ(r.str(5, 0), c.name);
  }
}

// On Presto the NULLABLE codes 11 and 22 become 1 and 2, and 0 stays 0.
TEST(CatalogFixColumns, PrestoNullableCodesAndShortRowSets) {
  FakeStmt presto(false, false, true, false);
  Rows r(kColumnsKinds, 3, false);
  const int in[] = {11, 22, 0}, out[] = {1, 2, 0};
  for (int i = 0; i < 3; i++) {
    r.set(4, i, 4);
    r.set(10, i, in[i]);
  }
  // Only the cells are checked here, not the return.
  cat_FixColumns(&presto.stmt, &r.rs, 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(r.get(10, i), out[i]);

  /* Fewer columns than the hook needs: nothing is touched. */
  Rows shorter("VVVVSVIISSSWWSSII", 1, false);
  shorter.set(4, 0, 16);
  cat_FixColumns(&presto.stmt, &shorter.rs, 1);
  EXPECT_EQ(shorter.get(4, 0), 16);
}

/* Layout of the procedure-columns result. */
const char kProcColsKinds[] = "VVVVSSVIISSSWWSSIIV";

/* The return value (COLUMN_TYPE 5) is position 0; parameters (1 in, 2
 * in-out, 4 out) and result columns (3) count from 1 within each procedure. */
TEST(CatalogFixProcedureColumns, OrdinalsRestartPerProcedureAcrossRowSets) {
  // One FakeStmt serves both row sets, so the ordinal count lives in the statement between calls.
  // B's out parameter in the second set is numbered 2, after B's in parameter at the end of the
  // first set.
  FakeStmt s(false, false, false, false);
  // Procedure names are cell 2 and COLUMN_TYPE is cell 4 of the procedure-columns layout;
  // DATA_TYPE is 5, SQL_DATA_TYPE 14, ORDINAL_POSITION 17 and IS_NULLABLE 18.
  const char *names[2][3] = {{"A", "A", "B"}, {"B", "C", nullptr}};
  const int kinds[2][3] = {{5, 1, 1}, {4, 5, 0}};
  const char *expected[2][3] = {{"0", "1", "1"}, {"2", "0", nullptr}};
  for (int set = 0; set < 2; set++) {
    int n = names[set][2] ? 3 : 2;
    Rows r(kProcColsKinds, n, false);
    for (int i = 0; i < n; i++) {
      r.text(2, i, names[set][i]);
      r.set(4, i, kinds[set][i]);
      // DATA_TYPE 4 everywhere: SQL_DATA_TYPE copies it, and SUB and CHAR_OCTET_LENGTH (15, 16)
      // stay NULL for an integer.
      r.set(5, i, 4);
      r.set(13, i, 0); /* COLUMN_DEF was never read: becomes NULL */
    }
    cat_FixProcedureColumns(&s.stmt, &r.rs, n);
    for (int i = 0; i < n; i++) {
      SCOPED_TRACE(std::to_string(set) + "/" + std::to_string(i));
      EXPECT_EQ(r.val(17, i), expected[set][i]);
      EXPECT_EQ(r.str(18, i), "");
      EXPECT_TRUE(r.is_null(13, i));
      EXPECT_EQ(r.val(14, i), "4");
      EXPECT_EQ(r.val(5, i), "4");
      EXPECT_EQ(r.val(15, i), "NULL");
      EXPECT_EQ(r.val(16, i), "NULL");
    }
  }
}

// In wide ODBC 3 mode, PROC_AB is a new procedure after PROC_A and restarts at 1. The name is
// compared whole, not as a prefix. TIMESTAMP 93 stays 93 with SQL_DATA_TYPE 9 and SUB 3.
TEST(CatalogFixProcedureColumns, WideNamesAndDateTypes) {
  FakeStmt s(true, false, false, true);
  Rows r(kProcColsKinds, 3, true);
  const char *names[] = {"PROC_A", "PROC_A", "PROC_AB"};
  for (int i = 0; i < 3; i++) {
    r.text(2, i, names[i]);
    r.set(5, i, 93);
    r.set(7, i, 26);
  }
  cat_FixProcedureColumns(&s.stmt, &r.rs, 3);
  EXPECT_EQ(r.val(17, 0), "1");
  EXPECT_EQ(r.val(17, 1), "2");
  EXPECT_EQ(r.val(17, 2), "1");
  EXPECT_EQ(r.val(5, 0), "93");
  EXPECT_EQ(r.val(14, 0), "9");
  EXPECT_EQ(r.val(15, 0), "3");
}

// In the special-columns layout 2 is DATA_TYPE, 3 TYPE_NAME, 4 COLUMN_SIZE and 5 BUFFER_LENGTH.
// Presto BIGINT of size 0 gets 19 and 21; the jet fix gives 3 named "decimal". VARCHAR keeps the
// driver's 40, and INTEGER keeps a NULL buffer.
TEST(CatalogFixSpecialColumns, SizeAndBufferOnly) {
  struct Case {
    bool P, J;
    int type, size, buffer;
    const char *dt, *size_out, *buf_out, *name;
  } cases[] = {
      {true, false, -5, 0, -99, "-5", "19", "21", "BIGINT"},
      {false, true, -5, 19, -99, "3", "19", "21", "decimal"},
      {false, false, 12, 40, 40, "12", "40", "40", "BIGINT"},
      {false, false, 4, 10, -99, "4", "10", "NULL", "BIGINT"},
  };
  for (const Case &c : cases) {
    FakeStmt s(false, c.J, c.P, false);
    Rows r("SVSVIISS", 1, false);
    r.set(2, 0, c.type);
    r.text(3, 0, "BIGINT");
    r.set(4, 0, c.size);
    if (c.buffer == -99) r.null(5, 0);
    else r.set(5, 0, c.buffer);
    cat_FixSpecialColumns(&s.stmt, &r.rs, 1);
    EXPECT_EQ(r.val(2, 0), c.dt);
    EXPECT_EQ(r.val(4, 0), c.size_out);
    EXPECT_EQ(r.val(5, 0), c.buf_out);
    EXPECT_EQ(r.str(3, 0), c.name);
  }
}

/* Layout of the type-information result. */
const char kTypeInfoKinds[] = "VSIVVVSSSSSSVSSSSSS";

// Type-information cells: 0 TYPE_NAME, 1 DATA_TYPE, 2 COLUMN_SIZE, 15 SQL_DATA_TYPE, 16
// SQL_DATETIME_SUB. The 0s set in 15 and 16 show that both are replaced, NULL for the types
// without a datetime code.
TEST(CatalogFixTypeInfo, TypeInformationDifferences) {
  struct Case {
    bool W, P, V3;
    int type, size;
    const char *name;
    const char *dt, *sdt, *sub, *size_out;
  } cases[] = {
      /* other types off Presto become VARCHAR whatever their size */
      {false, false, false, 1111, 0, "OTHER", "12", "12", "NULL", "0"},
      {true, false, false, 1111, 0, "OTHER", "-9", "-9", "NULL", "0"},
      /* sizes change only on the Presto 1111 path */
      {false, true, false, 12, 7, "varchar", "12", "12", "NULL", "7"},
      {false, true, false, -5, 7, "bigint", "-5", "-5", "NULL", "7"},
      {false, true, true, 1111, 0, "date", "91", "9", "1", "10"},
      {false, true, false, 1111, 0, "ipaddress", "-4", "-4", "NULL", "1073741823"},
      {false, false, true, 93, 26, "TIMESTAMP", "93", "9", "3", "26"},
      {false, false, false, 92, 8, "TIME", "10", "9", "2", "8"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeStmt s(c.W, false, c.P, c.V3);
    Rows r(kTypeInfoKinds, 1, c.W);
    r.text(0, 0, c.name);
    r.set(1, 0, c.type);
    r.set(2, 0, c.size);
    r.set(15, 0, 0);
    r.set(16, 0, 0);
    cat_FixTypeInfo(&s.stmt, &r.rs, 1);
    EXPECT_EQ(r.val(1, 0), c.dt);
    EXPECT_EQ(r.val(15, 0), c.sdt);
    EXPECT_EQ(r.val(16, 0), c.sub);
    EXPECT_EQ(r.val(2, 0), c.size_out);
  }
}

// Statistics cells: 4 INDEX_QUALIFIER, 6 TYPE. The third row shows that the hook goes by what the
// slot holds, not only by its indicator.
TEST(CatalogFixStatistics, QualifierAndType) {
  FakeStmt s(false, false, false, false);
  Rows r("VVVSVVSSVAIIV", 3, false);
  r.text(4, 0, "Q");
  r.set(6, 0, 3);
  r.null(4, 1); /* NULL with an empty buffer stays NULL */
  r.set(6, 1, 3);
  r.text(4, 2, "Z"); /* NULL over a filled buffer: marked present, TYPE 1 */
  r.null(4, 2);
  r.set(6, 2, 3);
  cat_FixStatistics(&s.stmt, &r.rs, 3);
  EXPECT_EQ(r.str(4, 0), "Q");
  EXPECT_EQ(r.val(6, 0), "3");
  EXPECT_TRUE(r.is_null(4, 1));
  EXPECT_EQ(r.val(6, 1), "3");
  EXPECT_EQ(r.str(4, 2), "Z");
  EXPECT_EQ(r.val(6, 2), "1");
}

// Only an exact, upper-case "BASE TABLE" or "BASE VIEW" is rewritten, in place. Other values,
// lower case and longer words included, stay as they are.
TEST(CatalogMapBaseTableType, RewritesWithinTheBuffer) {
  struct Case {
    const char *in;
    size_t buflen; /* slot bytes (narrow) or characters (wide) */
    const char *out;
  } cases[] = {
      {"BASE TABLE", 130, "TABLE"},
      {"BASE VIEW", 130, "VIEW"},
      {"base table", 130, "base table"},
      {"BASE TABLES", 130, "BASE TABLES"},
      {"BASE", 130, "BASE"},
      {"TABLE", 130, "TABLE"},
      {"SYSTEM TABLE", 130, "SYSTEM TABLE"},
      {"BASE TABLE", 10, "TABLE"}, /* the value fills the slot, no terminator */
      {"BASE VIEW", 9, "VIEW"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.in) + " " + std::to_string(c.buflen));
    size_t n = strlen(c.in);
    std::vector<char> slot(c.buflen, '\0');
    // At most buflen bytes are copied, so for the 10- and 9-byte slots the value fills the slot
    // with no terminator.
    memcpy(slot.data(), c.in, n < c.buflen ? n : c.buflen);
    cat_MapBaseTableType(slot.data(), c.buflen, false);
    // strnlen keeps the read inside the slot when there is no terminator.
    EXPECT_EQ(std::string(slot.data(), strnlen(slot.data(), c.buflen)), c.out);
    std::vector<uint32_t> w(c.buflen, 0);
    for (size_t i = 0; i < n && i < c.buflen; i++) w[i] = static_cast<unsigned char>(c.in[i]);
    // The wide form gets its size in bytes, four per character.
    cat_MapBaseTableType(w.data(), c.buflen * 4, true);
    std::string back;
    for (size_t i = 0; i < c.buflen && w[i]; i++) back.push_back(static_cast<char>(w[i]));
    EXPECT_EQ(back, c.out);
  }
}

// TABLE_TYPE is cell 3. A NULL there stays NULL, and the same hook handles the wide row set.
TEST(CatalogFixTables, NarrowAndWideColumns) {
  FakeStmt narrow(false, false, true, false);
  Rows r("VVVVW", 3, false);
  r.text(3, 0, "BASE TABLE");
  r.text(3, 1, "BASE VIEW");
  r.null(3, 2);
  cat_FixTables(&narrow.stmt, &r.rs, 3);
  EXPECT_EQ(r.str(3, 0), "TABLE");
  EXPECT_EQ(r.str(3, 1), "VIEW");
  EXPECT_TRUE(r.is_null(3, 2));

  FakeStmt wide(true, false, true, false);
  Rows w("VVVVW", 1, true);
  w.text(3, 0, "BASE TABLE");
  cat_FixTables(&wide.stmt, &w.rs, 1);
  EXPECT_EQ(w.str(3, 0), "TABLE");
}

// From the cases: each 'TABLE' or 'VIEW' gains its BASE form after it. Items come out in a fixed
// order, VIEW, TABLE, SYSTEM VIEW, SYSTEM TABLE, whatever the input order. Other names and
// unquoted words are dropped, and empty or null input gives "", never null.
TEST(CatalogAddBaseTableTypes, BuildsThePrestoList) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"'TABLE'", "'TABLE','BASE TABLE'"},
      {"'VIEW'", "'VIEW','BASE VIEW'"},
      {"'TABLE','VIEW'", "'VIEW','BASE VIEW','TABLE','BASE TABLE'"},
      {"'SYSTEM TABLE', 'SYSTEM VIEW'", "'SYSTEM VIEW','SYSTEM TABLE'"},
      {"'ALIAS','TABLE','SYNONYM'", "'TABLE','BASE TABLE'"},
      {"'ALIAS'", ""},
      {"TABLE", ""},
      {"", ""},
      {nullptr, ""},
      {"'SYSTEM TABLE','SYSTEM VIEW','TABLE','VIEW'",
       "'VIEW','BASE VIEW','TABLE','BASE TABLE','SYSTEM VIEW','SYSTEM TABLE'"},
  };
  for (const Case &c : cases) {
    std::string in = c.in ? c.in : "(null)";
    // A heap copy lets the test check that the list passed in comes back unchanged.
    char *copy = c.in ? strdup(c.in) : nullptr;
    char *out = cat_AddBaseTableTypes(copy);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.out) << in;
    if (copy) {
      EXPECT_STREQ(copy, c.in) << "the list passed in is never changed";
    }
    // The result is a new allocation the caller frees.
    free(out);
    free(copy);
  }
}

// Quoted items are trimmed, upper-cased and joined without spaces. A lone "%" is only trimmed, and
// a list without quotes passes unchanged, empty items included.
TEST(CatalogTypeList, ItemsTrimmedAndUpperCased) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"'table', 'view'", "'TABLE','VIEW'"},
      {" 'TABLE' ,\t'SYSTEM TABLE' ", "'TABLE','SYSTEM TABLE'"},
      {"%", "%"},
      {" % ", "%"},
      {"", ""},
      {nullptr, ""},
      {"TABLE,,VIEW", "TABLE,,VIEW"},
  };
  for (const Case &c : cases) {
    char *out = cat_NormalizeTypeList(c.in);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.out) << (c.in ? c.in : "(null)");
    free(out);
  }
}

/* ---- Built-in type information ------------------------------------------------ */

std::vector<std::string> builtin_rows(FakeStmt &s, uint16_t chunk, std::vector<std::string> *types = nullptr) {
  std::vector<std::string> names;
  for (int guard = 0; guard < 20; guard++) {
    RowSet rs{};
    EXPECT_EQ(cat_FillBuiltinTypeInfo(&s.stmt, chunk, &rs), 0);
    int n = rs.rows_filled;
    for (int i = 0; i < n; i++) {
      names.push_back(reinterpret_cast<const char *>(rs_slot(&rs.cols[0], i)));
      int16_t dt;
      memcpy(&dt, rs_slot(&rs.cols[1], i), 2);
      if (types) types->push_back(std::to_string(dt));
    }
    rs_free(&rs);
    if (n < chunk) break;
  }
  return names;
}

// The order is fixed: nvarchar (-10) follows varchar only in UTF-8 mode. The three datetime codes
// are 93 92 91 under ODBC 3 and 11 10 9 under ODBC 2. Chunks of 2 and 1 give the same list as 100.
TEST(CatalogBuiltinTypeInfo, UnfilteredOrderByConnection) {
  struct Case {
    bool utf8, v3;
    uint16_t chunk;
    const char *names, *types;
  } cases[] = {
      {false, false, 100, "varchar varbinary bit bigint double decimal timestamp time date",
       "-1 -4 -7 -5 8 3 11 10 9"},
      {true, true, 100, "varchar nvarchar varbinary bit bigint double decimal timestamp time date",
       "-1 -10 -4 -7 -5 8 3 93 92 91"},
      {false, true, 2, "varchar varbinary bit bigint double decimal timestamp time date",
       "-1 -4 -7 -5 8 3 93 92 91"},
      {true, false, 1, "varchar nvarchar varbinary bit bigint double decimal timestamp time date",
       "-1 -10 -4 -7 -5 8 3 11 10 9"},
  };
  for (const Case &c : cases) {
    FakeStmt s(c.utf8, false, true, c.v3);
    // Describes the built-in kind first; the fills build their rows to that description.
    ASSERT_EQ(cat_TypeInfoColDescs(&s.stmt, 0, JCAT_BUILTIN_TYPE_INFO), 0);
    std::vector<std::string> types;
    auto names = builtin_rows(s, c.chunk, &types);
    std::string got, got_types;
    for (size_t i = 0; i < names.size(); i++) {
      got += (i ? " " : "") + names[i];
      got_types += (i ? " " : "") + types[i];
    }
    EXPECT_EQ(got, c.names);
    EXPECT_EQ(got_types, c.types);
  }
}

// -9 gives nvarchar even on this narrow statement, -2 gives the varbinary row (reported -4), and 4
// has no built-in record and gives no rows.
TEST(CatalogBuiltinTypeInfo, FilteredPicksOneRecord) {
  struct Case {
    int16_t filter; /* as stored: 91-93 already folded to 9-11 */
    bool v3;
    const char *names, *types;
  } cases[] = {
      {12, false, "varchar", "-1"},     {1, false, "varchar", "-1"},       {-1, false, "varchar", "-1"},
      {2, false, "decimal", "3"},       {8, false, "double", "8"},         {9, false, "date", "9"},
      {11, true, "timestamp", "93"},    {10, false, "time", "10"},         {-9, false, "nvarchar", "-10"},
      {-7, false, "bit", "-7"},         {-5, false, "bigint", "-5"},       {-2, false, "varbinary", "-4"},
      {4, false, "", ""},
  };
  for (const Case &c : cases) {
    FakeStmt s(false, false, true, c.v3);
    ASSERT_EQ(cat_TypeInfoColDescs(&s.stmt, 0, JCAT_BUILTIN_TYPE_INFO), 0);
    // Set directly on the statement record after describing.
    s.stmt.type_filter = c.filter;
    std::vector<std::string> types;
    auto names = builtin_rows(s, 5, &types);
    std::string got, got_types;
    for (size_t i = 0; i < names.size(); i++) {
      got += (i ? " " : "") + names[i];
      got_types += (i ? " " : "") + types[i];
    }
    EXPECT_EQ(got, c.names) << c.filter;
    EXPECT_EQ(got_types, c.types) << c.filter;
  }
}

// A chunk of 0 fills nothing and does not use up the record: the next call with 4 still returns
// it.
TEST(CatalogBuiltinTypeInfo, EveryFieldOfOneRecordAndNoRowsWanted) {
  FakeStmt s(true, false, true, false);
  ASSERT_EQ(cat_TypeInfoColDescs(&s.stmt, 0, JCAT_BUILTIN_TYPE_INFO), 0);
  /* Texts of the built-in kind are plain bytes even in UTF-8 mode. */
  EXPECT_EQ(s.stmt.cols[0].wire_type, RST_STRING);
  EXPECT_EQ(s.stmt.cols[12].wire_type, RST_STRING);
  s.stmt.type_filter = 11; /* timestamp, ODBC 2 */
  RowSet rs{};
  ASSERT_EQ(cat_FillBuiltinTypeInfo(&s.stmt, 0, &rs), 0);
  EXPECT_EQ(rs.rows_filled, 0);
  ASSERT_EQ(cat_FillBuiltinTypeInfo(&s.stmt, 4, &rs), 0);
  ASSERT_EQ(rs.rows_filled, 1);
  // The helper is made with no rows only for its readers; it drops its own row set and takes over
  // rs, which its destructor then frees.
  Rows view(kTypeInfoKinds, 0, false);
  rs_free(&view.rs);
  view.rs = rs; /* the Rows helper reads it and frees it */
  const char *expected[19] = {"timestamp", "11", "27", "'", "'", "NULL", "1", "0", "3", "NULL",
                              "0",         "NULL", "timestamp", "0", "7", "9", "3", "NULL", "NULL"};
  for (int c = 0; c < 19; c++) {
    ColumnBuffer *b = view.col(c);
    // Text cells are read as text and the others as numbers, by each buffer's actual wire type.
    std::string got = b->type == RST_STRING ? view.str(c, 0) : view.val(c, 0);
    EXPECT_EQ(got, expected[c]) << "column " << c;
  }
}

// In wide mode the type-information description makes every text column -9 on RST_WSTRING. The
// exceptions are LITERAL_PREFIX and LITERAL_SUFFIX, which stay 12 with a 129-byte RST_STRING
// buffer. The nullable mask is 0 for never-NULL columns and 1 for nullable ones.
TEST(CatalogTypeInfoColDescs, NineteenColumnsInOrder) {
  FakeStmt s(true, false, false, false);
  ASSERT_EQ(cat_TypeInfoColDescs(&s.stmt, 0, JCAT_TYPE_INFO), 0);
  ASSERT_EQ(s.stmt.ncols, 19);
  EXPECT_TRUE(s.stmt.flags & JSTMT_DESCRIBED);
  const char *names[] = {"TYPE_NAME", "DATA_TYPE", "COLUMN_SIZE", "LITERAL_PREFIX", "LITERAL_SUFFIX",
                         "CREATE_PARAMS", "NULLABLE", "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE",
                         "FIXED_PREC_SCALE", "AUTO_UNIQUE_VALUE", "LOCAL_TYPE_NAME", "MINIMUM_SCALE",
                         "MAXIMUM_SCALE", "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "NUM_PREC_RADIX",
                         "INTERVAL_PRECISION"};
  /* SQL types in UTF-8 mode: texts -9 except the literal delimiters. */
  const int types[] = {-9, 5, 4, 12, 12, -9, 5, 5, 5, 5, 5, 5, -9, 5, 5, 5, 5, 5, 5};
  const int nullable[] = {0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1};
  for (int i = 0; i < 19; i++) {
    EXPECT_STREQ(s.stmt.cols[i].name, names[i]);
    EXPECT_EQ(s.stmt.cols[i].sql_type, types[i]) << names[i];
    EXPECT_EQ(s.stmt.cols[i].flags & COLDESC_NULLABLE_MASK, nullable[i]) << names[i];
  }
  EXPECT_EQ(s.stmt.cols[3].buffer_len, 129u);
  EXPECT_EQ(s.stmt.cols[3].wire_type, RST_STRING);
  EXPECT_EQ(s.stmt.cols[0].wire_type, RST_WSTRING);
}

}  // namespace

/* ---- The catalog slots on real drivers ------------------------------------------ */

namespace {

/* An environment with the handshake asked, in a VM whose class path also
 * has the PostgreSQL driver: whichever test starts the VM starts it so. */
uint32_t open_env_all() {
  // set_vm_environment rewrites CLASSPATH each time before the append, so repeated calls add the
  // jar once, not once per call.
  set_vm_environment();
  std::string cp = std::string(getenv("CLASSPATH")) + ":/usr/share/java/postgresql.jar";
  setenv("CLASSPATH", cp.c_str(), 1);
  uint32_t env = 0;
  EXPECT_EQ(jdbc_AllocEnv(nullptr, &env), 0);
  char buf[16] = "";
  EXPECT_EQ(jdbc_GetInfo(env, JDBC_HANDSHAKE_ITEM, buf, sizeof buf, nullptr), 0);
  return env;
}

// The per-database facts the parameterized Catalog tests compare against.
struct Db {
  const char *name, *cls, *url, *user, *password;
  const char *table_type; /* how the driver names a base table */
  const char *schema;     /* the schema the tables land in */
  const char *proc_ddl, *proc_name;
  const char *proc_columns; /* COLUMN_NAME of its procedure columns, in order */
  const char *proc_ordinals; /* their ORDINAL_POSITION: 0 for a return value, parameters from 1 */
  bool no_catalogs;         /* getCatalogs answers no rows */
};

// All three are in-memory databases. H2's DB_CLOSE_DELAY=-1 keeps its database alive between
// connections, and Derby's create=true makes it on first connect. H2's procedure is a function
// alias, so its columns are the return value RESULT (ordinal 0) and P1.
const Db kDbs[] = {
    {"H2", "org.h2.Driver", "jdbc:h2:mem:catalog;DB_CLOSE_DELAY=-1", nullptr, nullptr, "BASE TABLE", "PUBLIC",
     "CREATE ALIAS CAT_PROC FOR 'java.lang.Math.abs(int)'", "CAT_PROC", "RESULT P1", "0 1", false},
    {"HSQLDB", "org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:catalog", "SA", "", "TABLE", "PUBLIC",
     "CREATE PROCEDURE CAT_PROC(IN A INT, OUT B INT) BEGIN ATOMIC SET B = A * 2; END", "CAT_PROC", "A B", "1 2", false},
    {"Derby", "org.apache.derby.jdbc.EmbeddedDriver", "jdbc:derby:memory:catalog;create=true", nullptr, nullptr,
     "TABLE", "APP",
     "CREATE PROCEDURE CAT_PROC(IN MS BIGINT) PARAMETER STYLE JAVA NO SQL LANGUAGE JAVA EXTERNAL NAME "
     "'java.lang.Thread.sleep'",
     "CAT_PROC", "MS", "1", true},
};

// A parent and a child joined by CAT_FK, a non-unique index on NOTE, and a view, so every catalog
// call has something to find.
const char *const kSetup[] = {
    "CREATE TABLE CAT_PARENT (ID INT PRIMARY KEY, NAME VARCHAR(40) NOT NULL, AMOUNT DECIMAL(10,2), CREATED TIMESTAMP)",
    "CREATE TABLE CAT_CHILD (CID INT PRIMARY KEY, PID INT, NOTE VARCHAR(20), CONSTRAINT CAT_FK FOREIGN KEY (PID) "
    "REFERENCES CAT_PARENT (ID))",
    "CREATE INDEX CAT_CHILD_NOTE ON CAT_CHILD (NOTE)",
    "CREATE VIEW CAT_VIEW AS SELECT ID FROM CAT_PARENT",
};
// Also run before setup to clear leftovers; failures are ignored. It holds both DROP PROCEDURE and
// DROP ALIAS because each database accepts only one of them.
const char *const kTeardown[] = {"DROP VIEW CAT_VIEW", "DROP TABLE CAT_CHILD", "DROP TABLE CAT_PARENT",
                                 "DROP PROCEDURE CAT_PROC", "DROP ALIAS CAT_PROC"};

/* One fetched result: cells as text ("NULL" for a NULL). */
using Result = std::vector<std::vector<std::string>>;

// Renders a cell by its wire type. Wide text above 0x7F becomes '?', RST_UTINYINT is unsigned, and
// any other type shows "?".
std::string cell(const RowSet &rs, int c, int r) {
  const ColumnBuffer *b = &rs.cols[c];
  if (b->ind[r] == -1) return "NULL";
  const unsigned char *p = rs_slot(b, r);
  switch (b->type) {
    case RST_STRING: return reinterpret_cast<const char *>(p);
    case RST_WSTRING: {
      std::string s;
      for (size_t i = 0; i + 4 <= b->elem_len; i += 4) {
        uint32_t ch;
        memcpy(&ch, p + i, 4);
        if (!ch) break;
        s.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
      }
      return s;
    }
    case RST_SHORT: {
      int16_t v;
      memcpy(&v, p, 2);
      return std::to_string(v);
    }
    case RST_LONG: {
      int32_t v;
      memcpy(&v, p, 4);
      return std::to_string(v);
    }
    case RST_UTINYINT: return std::to_string(p[0]);
    default: return "?";
  }
}

/* Fetches every row, 7 at a time (several row sets per result). */
Result fetch_all(uint32_t stmt, int *status = nullptr) {
  Result out;
  if (status) *status = 0;
  // Fetches 7 rows at a time, so longer results span several row sets. The loop stops at the first
  // non-zero status, which is recorded, or at an empty row set; guard caps it at 1000 fetches.
  for (int guard = 0; guard < 1000; guard++) {
    RowSet rs{};
    int st = jdbc_Fetch(stmt, 7, &rs);
    if (st) {
      if (status) *status = st;
      rs_free(&rs);
      break;
    }
    int n = rs.rows_filled;
    for (int r = 0; r < n; r++) {
      std::vector<std::string> row;
      for (int c = 0; c < rs.cols_used; c++) row.push_back(cell(rs, c, r));
      out.push_back(row);
    }
    rs_free(&rs);
    if (n == 0) break;
  }
  return out;
}

/* Rows whose column `key` equals value. */
Result rows_with(const Result &res, int key, const std::string &value) {
  // Rows too short to have the key cell are skipped.
  Result out;
  for (const auto &row : res)
    if (static_cast<size_t>(key) < row.size() && row[key] == value) out.push_back(row);
  return out;
}

/* A layout in the notation of the column lists: "NAME K N" items, K one of
 * V (VARCHAR 128), W (VARCHAR 254), A (VARCHAR 1), S, I, B (SMALLINT sent
 * as one byte), P (VARCHAR 128 in every mode); N one of N, NN, U. */
std::string layout_of(const ColumnDescriptor *d, uint16_t n) {
  // Types 12 and -9 both count as text, and sizes other than 128, 254 and 1 print '?'. A SMALLINT
  // sent as RST_UTINYINT is B. Nullable code 0 prints NN, 1 prints N, and anything else U.
  std::string s;
  for (uint16_t i = 0; i < n; i++) {
    char k = '?';
    if (d[i].sql_type == 12 || d[i].sql_type == -9) {
      k = d[i].col_size == 128 ? 'V' : d[i].col_size == 254 ? 'W' : d[i].col_size == 1 ? 'A' : '?';
    } else if (d[i].sql_type == 5) {
      k = d[i].wire_type == RST_UTINYINT ? 'B' : 'S';
    } else if (d[i].sql_type == 4) {
      k = 'I';
    }
    int nl = d[i].flags & COLDESC_NULLABLE_MASK;
    s += std::string(i ? ", " : "") + d[i].name + " " + k + " " + (nl == 0 ? "NN" : nl == 1 ? "N" : "U");
  }
  return s;
}

// The owner scope lives on the heap so that it spans SetUp, the test body and TearDown. It is
// deleted last, after the handles are freed under it.
class Catalog : public ::testing::TestWithParam<Db> {
 protected:
  uint32_t env = 0, conn = 0, stmt = 0;
  DrvCallOwnerScope *scope = nullptr;
  void SetUp() override {
    scope = new DrvCallOwnerScope(CLIENT_A);
    env = open_env_all();
    const Db &d = GetParam();
    Record r(d.cls, d.url, d.user, d.password);
    // On failure, prints how many messages the environment holds.
    ASSERT_EQ(jdbc_Connect(env, &r.r, &conn), 0) << drain(env).size();
    ASSERT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
    for (const char *sql : kTeardown) run(sql);
    // Drops failures of the teardown statements on objects that did not exist.
    drain(stmt);
    for (const char *sql : kSetup) ASSERT_EQ(run(sql), 0) << sql << "\n" << messages();
    ASSERT_EQ(run(d.proc_ddl), 0) << messages();
  }
  void TearDown() override {
    for (const char *sql : kTeardown) run(sql);
    jdbc_FreeStmt(stmt);
    jdbc_Disconnect(conn);
    jdbc_FreeEnv(env);
    delete scope;
  }
  int run(const char *sql) { return prepare_execute(stmt, sql); }
  std::string messages() { return drained_text(stmt); }
  std::string layout() {
    uint16_t n = 0;
    ColumnDescriptor *d = nullptr;
    EXPECT_EQ(jdbc_DescribeCols(stmt, &n, &d), 0);
    std::string s = layout_of(d, n);
    coldescs_free(d, n);
    return s;
  }
  // The types go through a std::string so the call gets a writable buffer, and the test can then
  // check that the buffer is unchanged. An empty list passes a pointer to an empty text, not null.
  Result tables(const char *cat, const char *schema, const char *table, const char *types) {
    std::string t = types ? types : "";
    DDTablesParams p{const_cast<char *>(cat), const_cast<char *>(schema), const_cast<char *>(table),
                     types ? &t[0] : nullptr};
    EXPECT_EQ(jdbc_DDTables(stmt, &p), 0) << messages();
    if (types) { EXPECT_EQ(t, types) << "the caller's type list is left as it was"; }
    return fetch_all(stmt);
  }
};

// The parameter records take char *, so literals are passed through this cast.
char *S(const char *s) { return const_cast<char *>(s); }

/* Each catalog slot, called on the tables of kSetup, and the layout of
 * its result. */
const struct CatalogCall {
  const char *what;
  int (*call)(uint32_t);
  const char *layout;
} kCatalogCalls[] = {
  {"tables",
   [](uint32_t h) {
     DDTablesParams p{nullptr, nullptr, S("CAT_PARENT"), nullptr};
     return jdbc_DDTables(h, &p);
   },
   "TABLE_CAT V U, TABLE_SCHEM V U, TABLE_NAME V U, TABLE_TYPE V U, REMARKS W U"},
  {"columns",
   [](uint32_t h) {
     DDColumnsParams p{nullptr, nullptr, S("CAT_PARENT"), nullptr};
     return jdbc_DDColumns(h, &p);
   },
   "TABLE_CAT V N, TABLE_SCHEM V N, TABLE_NAME V NN, COLUMN_NAME V NN, DATA_TYPE S NN, TYPE_NAME V NN, "
   "COLUMN_SIZE I N, BUFFER_LENGTH I N, DECIMAL_DIGITS S N, NUM_PREC_RADIX S N, NULLABLE S NN, "
   "REMARKS W N, COLUMN_DEF W N, SQL_DATA_TYPE S NN, SQL_DATETIME_SUB S N, CHAR_OCTET_LENGTH I N, "
   "ORDINAL_POSITION I NN, IS_NULLABLE V NN"},
  {"procedure columns",
   [](uint32_t h) {
     DDProcedureColumnsParams p{nullptr, nullptr, S("CAT_PROC"), nullptr};
     return jdbc_DDProcedureColumns(h, &p);
   },
   "PROCEDURE_CAT V N, PROCEDURE_SCHEM V N, PROCEDURE_NAME V NN, COLUMN_NAME V NN, COLUMN_TYPE S NN, "
   "DATA_TYPE S NN, TYPE_NAME V NN, COLUMN_SIZE I N, BUFFER_LENGTH I N, DECIMAL_DIGITS S N, "
   "NUM_PREC_RADIX S N, NULLABLE S NN, REMARKS W N, COLUMN_DEF W N, SQL_DATA_TYPE S NN, "
   "SQL_DATETIME_SUB S N, CHAR_OCTET_LENGTH I N, ORDINAL_POSITION I NN, IS_NULLABLE V NN"},
  {"procedures",
   [](uint32_t h) {
     DDProceduresParams p{nullptr, nullptr, S("CAT_PROC")};
     return jdbc_DDProcedures(h, &p);
   },
   "PROCEDURE_CAT V N, PROCEDURE_SCHEM V N, PROCEDURE_NAME V NN, NUM_INPUT_PARAMS S N, "
   "NUM_OUTPUT_PARAMS S N, NUM_RESULT_SETS S N, REMARKS W N, PROCEDURE_TYPE S N"},
  {"table privileges",
   [](uint32_t h) {
     DDTablePrivilegesParams p{nullptr, nullptr, S("CAT_PARENT")};
     return jdbc_DDTablePrivileges(h, &p);
   },
   "TABLE_CAT V N, TABLE_SCHEM V N, TABLE_NAME V NN, GRANTOR V N, GRANTEE V NN, PRIVILEGE V NN, "
   "IS_GRANTABLE V N"},
  {"column privileges",
   [](uint32_t h) {
     DDColumnPrivilegesParams p{nullptr, nullptr, S("CAT_PARENT"), S("%")};
     return jdbc_DDColumnPrivileges(h, &p);
   },
   "TABLE_CAT V N, TABLE_SCHEM V N, TABLE_NAME V NN, COLUMN_NAME V NN, GRANTOR V N, GRANTEE V NN, "
   "PRIVILEGE V NN, IS_GRANTABLE V N"},
  {"statistics",
   [](uint32_t h) {
     // With 1, 0 the result includes the non-unique NOTE index; StatisticsOfUniqueAndAllIndexes
     // compares this with 0, 1.
     DDStatisticsParams p{nullptr, nullptr, S("CAT_CHILD"), 1, 0};
     return jdbc_DDStatistics(h, &p);
   },
   "TABLE_CAT V N, TABLE_SCHEM V N, TABLE_NAME V NN, NON_UNIQUE B N, INDEX_QUALIFIER V N, INDEX_NAME V N, "
   "TYPE S NN, ORDINAL_POSITION S N, COLUMN_NAME V N, ASC_OR_DESC A N, CARDINALITY I N, PAGES I N, "
   "FILTER_CONDITION V N"},
  {"primary keys",
   [](uint32_t h) {
     DDPrimaryKeysParams p{nullptr, nullptr, S("CAT_CHILD")};
     return jdbc_DDPrimaryKeys(h, &p);
   },
   "TABLE_CAT V N, TABLE_SCHEM V N, TABLE_NAME V NN, COLUMN_NAME V NN, KEY_SEQ S NN, PK_NAME V N"},
  {"special columns",
   [](uint32_t h) {
     DDSpecialColumnsParams p{nullptr, nullptr, S("CAT_PARENT"), 1, 0, 1};
     return jdbc_DDSpecialColumns(h, &p);
   },
   "SCOPE S N, COLUMN_NAME V NN, DATA_TYPE S NN, TYPE_NAME V NN, COLUMN_SIZE I N, BUFFER_LENGTH I N, "
   "DECIMAL_DIGITS S N, PSEUDO_COLUMN S N"},
  {"foreign keys",
   [](uint32_t h) {
     DDForeignKeysParams p{nullptr, nullptr, S("CAT_PARENT"), nullptr, nullptr, nullptr};
     return jdbc_DDForeignKeys(h, &p);
   },
   "PKTABLE_CAT V N, PKTABLE_SCHEM V N, PKTABLE_NAME V NN, PKCOLUMN_NAME V NN, FKTABLE_CAT V N, "
   "FKTABLE_SCHEM V N, FKTABLE_NAME V NN, FKCOLUMN_NAME V NN, KEY_SEQ S NN, UPDATE_RULE S N, "
   "DELETE_RULE S N, FK_NAME V N, PK_NAME V N, DEFERRABILITY S N"},
  {"type information", [](uint32_t h) { return jdbc_DDTypeInfo(h, 0); },
   "TYPE_NAME V NN, DATA_TYPE S NN, COLUMN_SIZE I N, LITERAL_PREFIX V N, LITERAL_SUFFIX V N, "
   "CREATE_PARAMS V N, NULLABLE S NN, CASE_SENSITIVE B NN, SEARCHABLE S NN, UNSIGNED_ATTRIBUTE B N, "
   "FIXED_PREC_SCALE B NN, AUTO_UNIQUE_VALUE B N, LOCAL_TYPE_NAME V N, MINIMUM_SCALE S N, "
   "MAXIMUM_SCALE S N, SQL_DATA_TYPE S NN, SQL_DATETIME_SUB S N, NUM_PREC_RADIX S N, "
   "INTERVAL_PRECISION S N"},
};

// All eleven calls run one after another on the same statement; each replaces the result before
// it, and each is read to the end.
TEST_P(Catalog, ResultLayoutsFollowTheOdbcColumnLists) {
  for (const CatalogCall &c : kCatalogCalls) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.call(stmt), 0) << messages();
    EXPECT_EQ(layout(), c.layout);
    int st = 0;
    fetch_all(stmt, &st);
    EXPECT_EQ(st, 0) << messages();
  }
}

// Expected rows are NAME:TYPE, with T standing for the database's own base-table name.
TEST_P(Catalog, TablesWithTypeLists) {
  const Db &d = GetParam();
  struct Case {
    const char *types;
    std::vector<std::string> expected; /* TABLE_NAME:TABLE_TYPE */
  } cases[] = {
      {"'TABLE', 'VIEW'", {"CAT_CHILD:T", "CAT_PARENT:T", "CAT_VIEW:VIEW"}},
      {" 'view' ", {"CAT_VIEW:VIEW"}},
      {"'TABLE'", {"CAT_CHILD:T", "CAT_PARENT:T"}},
      {"", {"CAT_CHILD:T", "CAT_PARENT:T", "CAT_VIEW:VIEW"}},
      {nullptr, {"CAT_CHILD:T", "CAT_PARENT:T", "CAT_VIEW:VIEW"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.types ? c.types : "(absent)");
    /* H2 names base tables in the standard's way, also in the type list. */
    std::string types = c.types ? c.types : "";
    // Replaces each quoted upper-case 'TABLE' with 'BASE TABLE'. i += 6 and the loop's step skip
    // the seven characters matched.
    if (c.types && strcmp(d.name, "H2") == 0) {
      std::string t;
      for (size_t i = 0; i < types.size(); i++) {
        if (types.compare(i, 7, "'TABLE'") == 0) {
          t += "'BASE TABLE'";
          i += 6;
        } else {
          t += types[i];
        }
      }
      types = t;
    }
    Result res = tables(nullptr, nullptr, "CAT_%", c.types ? types.c_str() : nullptr);
    std::vector<std::string> got;
    for (auto &row : res) {
      ASSERT_EQ(row.size(), 5u);
      EXPECT_EQ(row[1], d.schema);
      got.push_back(row[2] + ":" + (row[3] == d.table_type ? "T" : row[3]));
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected);
  }
}

TEST_P(Catalog, CatalogsSchemasAndTableTypesFillOneColumn) {
  const Db &d = GetParam();
  /* Catalogs: only the first driver column is read. */
  Result cats = tables("%", "", "", nullptr);
  // Derby's getCatalogs answers no rows, and the other two answer at least one.
  EXPECT_EQ(cats.empty(), d.no_catalogs);
  for (auto &row : cats) {
    EXPECT_NE(row[0], "NULL");
    EXPECT_EQ(row[1] + row[2] + row[3] + row[4], "NULLNULLNULLNULL");
  }
  /* Schemas go to TABLE_SCHEM. */
  Result schemas = tables("", "%", "", nullptr);
  EXPECT_EQ(rows_with(schemas, 1, d.schema).size(), 1u);
  for (auto &row : schemas) EXPECT_EQ(row[0] + row[2] + row[3] + row[4], "NULLNULLNULLNULL");
  /* Table types go to TABLE_TYPE. */
  Result types = tables(nullptr, nullptr, nullptr, "%");
  EXPECT_EQ(rows_with(types, 3, "VIEW").size(), 1u);
  EXPECT_EQ(rows_with(types, 3, d.table_type).size(), 1u);
  for (auto &row : types) EXPECT_EQ(row[0] + row[1] + row[2] + row[4], "NULLNULLNULLNULL");
  /* Catalog "%" with types "%" lists tables instead. */
  Result all = tables("%", nullptr, nullptr, "%");
  // Catalog "%" together with types "%" is not a catalog list: each row names a table.
  for (auto &row : all) EXPECT_NE(row[2], "NULL");
}

// CREATED comes back as 11 with SQL_DATA_TYPE 9 and SUB 3, the ODBC 2 codes. Cells: 4 DATA_TYPE,
// 10 NULLABLE, 13 and 14 the SQL type pair, 16 ORDINAL_POSITION.
TEST_P(Catalog, ColumnsCarryOdbcTypes) {
  DDColumnsParams p{nullptr, S("%"), S("CAT_PARENT"), S("%")};
  ASSERT_EQ(jdbc_DDColumns(stmt, &p), 0) << messages();
  Result res = fetch_all(stmt);
  ASSERT_EQ(res.size(), 4u);
  /* COLUMN_NAME, DATA_TYPE, NULLABLE, ORDINAL_POSITION, SQL_DATA_TYPE, SQL_DATETIME_SUB */
  struct Expect {
    const char *name, *type, *nullable, *ordinal, *sql_type, *sub;
  } expected[] = {
      {"ID", "4", "0", "1", "4", "NULL"},
      {"NAME", "12", "0", "2", "12", "NULL"},
      {"AMOUNT", "3", "1", "3", "3", "NULL"},
      {"CREATED", "11", "1", "4", "9", "3"}, /* ODBC 2 at connect */
  };
  for (size_t i = 0; i < 4; i++) {
    const auto &row = res[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(row[2], "CAT_PARENT");
    EXPECT_EQ(row[3], expected[i].name);
    EXPECT_EQ(row[4], expected[i].type);
    EXPECT_EQ(row[10], expected[i].nullable);
    EXPECT_EQ(row[16], expected[i].ordinal);
    EXPECT_EQ(row[13], expected[i].sql_type);
    EXPECT_EQ(row[14], expected[i].sub);
  }
  // VARCHAR(40) has size 40, and DECIMAL(10,2) has size 10 with 2 digits in cell 8.
  EXPECT_EQ(res[1][6], "40");
  EXPECT_EQ(res[2][6], "10");
  EXPECT_EQ(res[2][8], "2");
  /* DECIMAL: the buffer length is never left unset. */
  EXPECT_NE(res[2][7], "NULL");
}

TEST_P(Catalog, KeysAndSpecialColumns) {
  DDPrimaryKeysParams pk{nullptr, nullptr, S("CAT_CHILD")};
  ASSERT_EQ(jdbc_DDPrimaryKeys(stmt, &pk), 0) << messages();
  Result keys = fetch_all(stmt);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0][2], "CAT_CHILD");
  EXPECT_EQ(keys[0][3], "CID");
  EXPECT_EQ(keys[0][4], "1");

  struct Fk {
    const char *what;
    const char *pk_table, *fk_table;
  } fks[] = {{"exported", "CAT_PARENT", nullptr}, {"imported", nullptr, "CAT_CHILD"},
             {"cross", "CAT_PARENT", "CAT_CHILD"}};
  // Asking by the parent, by the child, or by both finds the same single key: PKTABLE and PKCOLUMN
  // in cells 2 and 3, FK table and column in 6 and 7, KEY_SEQ in 8 and FK_NAME in 11.
  for (const Fk &f : fks) {
    SCOPED_TRACE(f.what);
    DDForeignKeysParams p{nullptr, nullptr, S(f.pk_table), nullptr, nullptr, S(f.fk_table)};
    ASSERT_EQ(jdbc_DDForeignKeys(stmt, &p), 0) << messages();
    Result res = fetch_all(stmt);
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0][2] + "." + res[0][3] + " <- " + res[0][6] + "." + res[0][7] + " #" + res[0][8],
              "CAT_PARENT.ID <- CAT_CHILD.PID #1");
    EXPECT_EQ(res[0][11], "CAT_FK");
  }
  /* Neither table: a cross reference of empty names. */
  DDForeignKeysParams none{nullptr, nullptr, S(""), nullptr, nullptr, S("")};
  ASSERT_EQ(jdbc_DDForeignKeys(stmt, &none), 0) << messages();
  EXPECT_TRUE(fetch_all(stmt).empty());

  DDSpecialColumnsParams best{nullptr, nullptr, S("CAT_PARENT"), 1, 0, 1};
  ASSERT_EQ(jdbc_DDSpecialColumns(stmt, &best), 0) << messages();
  Result cols = fetch_all(stmt);
  ASSERT_EQ(rows_with(cols, 1, "ID").size(), 1u);
  EXPECT_EQ(rows_with(cols, 1, "ID")[0][2], "4");
  /* Row versions: scope and nullable do not matter. */
  DDSpecialColumnsParams version{nullptr, nullptr, S("CAT_PARENT"), 2, 77, 0};
  ASSERT_EQ(jdbc_DDSpecialColumns(stmt, &version), 0) << messages();
  int st = 0;
  fetch_all(stmt, &st);
  EXPECT_EQ(st, 0);
}

TEST_P(Catalog, StatisticsOfUniqueAndAllIndexes) {
  DDStatisticsParams all{nullptr, nullptr, S("CAT_CHILD"), 1, 0};
  ASSERT_EQ(jdbc_DDStatistics(stmt, &all), 0) << messages();
  Result res = fetch_all(stmt);
  // Cell 8 is COLUMN_NAME and cell 3 NON_UNIQUE: the NOTE index is non-unique, and the key on CID
  // is unique.
  Result note = rows_with(res, 8, "NOTE");
  ASSERT_EQ(note.size(), 1u);
  EXPECT_EQ(note[0][3], "1"); /* NON_UNIQUE */
  EXPECT_EQ(note[0][2], "CAT_CHILD");
  Result cid = rows_with(res, 8, "CID");
  ASSERT_EQ(cid.size(), 1u);
  EXPECT_EQ(cid[0][3], "0");

  DDStatisticsParams unique{nullptr, nullptr, S("CAT_CHILD"), 0, 1};
  ASSERT_EQ(jdbc_DDStatistics(stmt, &unique), 0) << messages();
  res = fetch_all(stmt);
  EXPECT_TRUE(rows_with(res, 8, "NOTE").empty());
  EXPECT_EQ(rows_with(res, 8, "CID").size(), 1u);
}

/* The connection settings that drop the catalog and schema values of
 * table, column and statistics results (every row NULL there), and that
 * turn statistics off (no rows). Other results keep their values. */
TEST_P(Catalog, ConnectionSettingsDropCatalogSchemaAndStatistics) {
  // The settings are changed directly on the statement's connection record and take effect on the
  // next call.
  JStmt *rec = jdbc_stmt_lookup(stmt);
  ASSERT_NE(rec, nullptr);
  ASSERT_NE(rec->conn, nullptr);
  JConn *c = rec->conn;
  DDColumnsParams cols{nullptr, S("%"), S("CAT_CHILD"), S("%")};
  DDStatisticsParams stats{nullptr, nullptr, S("CAT_CHILD"), 1, 0};
  DDPrimaryKeysParams keys{nullptr, nullptr, S("CAT_PARENT")};
  struct Case {
    const char *what;
    std::function<int()> call;
    bool dropped; /* the catalog and schema values follow the settings */
  } cases[] = {
      {"tables", [&] { DDTablesParams p{nullptr, nullptr, S("CAT_CHILD"), nullptr}; return jdbc_DDTables(stmt, &p); },
       true},
      {"columns", [&] { return jdbc_DDColumns(stmt, &cols); }, true},
      {"statistics", [&] { return jdbc_DDStatistics(stmt, &stats); }, true},
      {"primary keys", [&] { return jdbc_DDPrimaryKeys(stmt, &keys); }, false},
  };
  for (int drop = 0; drop <= 1; drop++) {
    c->drop_catalog = drop;
    c->drop_schema = drop;
    for (const Case &k : cases) {
      SCOPED_TRACE(std::string(k.what) + (drop ? " dropped" : " kept"));
      ASSERT_EQ(k.call(), 0) << messages();
      Result res = fetch_all(stmt);
      ASSERT_FALSE(res.empty());
      bool any_schema = false;
      for (const auto &row : res) {
        if (drop && k.dropped) {
          EXPECT_EQ(row[0], "NULL");
          EXPECT_EQ(row[1], "NULL");
        }
        // The kept runs must show some schema value, so the NULL checks of the dropped runs are
        // not met by results that never had one.
        any_schema = any_schema || row[1] != "NULL";
      }
      /* Each test database names the schema of its tables. */
      if (!drop || !k.dropped) { EXPECT_TRUE(any_schema); }
    }
  }
  // With statistics off, one fetch gives the 13 described columns and no rows, and marks the
  // statement JSTMT_NO_MORE; switching it back brings the rows back.
  c->drop_catalog = c->drop_schema = 0;
  c->statistics_off = 1;
  ASSERT_EQ(jdbc_DDStatistics(stmt, &stats), 0) << messages();
  RowSet rs{};
  ASSERT_EQ(jdbc_Fetch(stmt, 7, &rs), 0);
  EXPECT_EQ(rs.rows_filled, 0);
  EXPECT_EQ(rs.cols_used, 13) << "the described columns, with no rows";
  EXPECT_NE(rec->flags & JSTMT_NO_MORE, 0);
  rs_free(&rs);
  c->statistics_off = 0;
  ASSERT_EQ(jdbc_DDStatistics(stmt, &stats), 0) << messages();
  EXPECT_FALSE(fetch_all(stmt).empty());
}

// Cells: 2 PROCEDURE_NAME, 3 COLUMN_NAME, 17 ORDINAL_POSITION. The names and ordinals joined by
// spaces are compared with the database's expected lists.
TEST_P(Catalog, ProceduresAndTheirColumns) {
  const Db &d = GetParam();
  DDProceduresParams p{nullptr, nullptr, S("CAT_%")};
  ASSERT_EQ(jdbc_DDProcedures(stmt, &p), 0) << messages();
  Result procs = fetch_all(stmt);
  EXPECT_FALSE(rows_with(procs, 2, d.proc_name).empty());

  DDProcedureColumnsParams pc{nullptr, nullptr, S(d.proc_name), S("%")};
  ASSERT_EQ(jdbc_DDProcedureColumns(stmt, &pc), 0) << messages();
  Result cols = fetch_all(stmt);
  std::string names, ordinals;
  for (size_t i = 0; i < cols.size(); i++) {
    SCOPED_TRACE(i);
    const auto &row = cols[i];
    ASSERT_EQ(row.size(), 19u);
    names += (i ? " " : "") + row[3];
    ordinals += (i ? " " : "") + row[17];
    EXPECT_EQ(row[2], d.proc_name);
    EXPECT_EQ(row[18], "");                /* IS_NULLABLE: empty, not NULL */
    EXPECT_EQ(row[13], "NULL");            /* COLUMN_DEF */
    EXPECT_NE(row[14], "NULL");            /* SQL_DATA_TYPE */
  }
  EXPECT_EQ(names, d.proc_columns);
  EXPECT_EQ(ordinals, d.proc_ordinals);
}

// The privilege results may be empty; only the status and the table name of any rows are checked.
TEST_P(Catalog, PrivilegesAnswerTheirLayouts) {
  DDTablePrivilegesParams tp{nullptr, nullptr, S("CAT_PARENT")};
  ASSERT_EQ(jdbc_DDTablePrivileges(stmt, &tp), 0) << messages();
  int st = 0;
  Result res = fetch_all(stmt, &st);
  EXPECT_EQ(st, 0);
  for (auto &row : res) EXPECT_EQ(row[2], "CAT_PARENT");
  DDColumnPrivilegesParams cp{nullptr, nullptr, S("CAT_PARENT"), S("%")};
  ASSERT_EQ(jdbc_DDColumnPrivileges(stmt, &cp), 0) << messages();
  res = fetch_all(stmt, &st);
  EXPECT_EQ(st, 0);
  for (auto &row : res) EXPECT_EQ(row[2], "CAT_PARENT");
}

// On this ODBC 2 connection, asking for 93 or 11 both give rows of 11, and 91 gives rows of 9. 0
// applies no filter and includes an integer row. INTERVAL_PRECISION is NULL in each row.
TEST_P(Catalog, TypeInformationFilters) {
  struct Case {
    int16_t asked;
    const char *each; /* DATA_TYPE of every row; null: no filter */
  } cases[] = {{93, "11"}, {11, "11"}, {91, "9"}, {4, "4"}, {12, "12"}, {0, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.asked);
    ASSERT_EQ(jdbc_DDTypeInfo(stmt, c.asked), 0) << messages();
    Result res = fetch_all(stmt);
    ASSERT_FALSE(res.empty());
    for (auto &row : res) {
      ASSERT_EQ(row.size(), 19u);
      if (c.each) { EXPECT_EQ(row[1], c.each) << row[0]; }
      /* ODBC 2 connection: no ODBC 3 date codes */
      EXPECT_TRUE(row[1] != "91" && row[1] != "92" && row[1] != "93") << row[0];
      EXPECT_EQ(row[18], "NULL");
    }
    if (!c.each) { EXPECT_FALSE(rows_with(res, 1, "4").empty()); }
  }
}

TEST_P(Catalog, CatalogCallReplacesAPreparedQuery) {
  ASSERT_EQ(jdbc_Prepare(stmt, "SELECT ID FROM CAT_PARENT"), 0) << messages();
  DDPrimaryKeysParams pk{nullptr, nullptr, S("CAT_PARENT")};
  ASSERT_EQ(jdbc_DDPrimaryKeys(stmt, &pk), 0) << messages();
  Result res = fetch_all(stmt);
  ASSERT_EQ(res.size(), 1u);
  // Six cells, the primary-keys layout, not the prepared SELECT's single column.
  EXPECT_EQ(res[0].size(), 6u);
  EXPECT_EQ(res[0][3], "ID");
}

/* A catalog call takes the place of the prepared text. Once its rows are
 * read and the cursor closed, an execute (alone or as the combined entry
 * without a text) answers 22 with "Function sequence error" and runs
 * nothing: the INSERT executed before the call added its row once, the
 * SELECT's rows do not come again. A new prepare runs its own text. */
TEST_P(Catalog, ExecuteAfterACatalogCallRunsNothing) {
  // A second statement reads CAT_CHILD, so reading does not disturb the statement under test.
  uint32_t other = 0;
  ASSERT_EQ(jdbc_AllocStmt(conn, &other), 0);
  const auto children = [&] {
    EXPECT_EQ(prepare_execute(other, "SELECT CID FROM CAT_CHILD ORDER BY CID"), 0) << drained_text(other);
    Result r = fetch_all(other);
    EXPECT_EQ(jdbc_CloseCursor(other), 0);
    return r;
  };
  const char *texts[] = {"INSERT INTO CAT_CHILD (CID) VALUES (2)", "SELECT CID FROM CAT_CHILD"};
  // 11 calls × 2 texts × 2 entries gives 44 rounds. Each starts from a table holding only row 1.
  for (const CatalogCall &c : kCatalogCalls)
    for (const char *text : texts)
      for (bool combined : {false, true}) {
        // The two texts differ in their first letter.
        const bool insert = text[0] == 'I';
        SCOPED_TRACE(std::string(c.what) + ", " + text + (combined ? ", combined entry" : ""));
        ASSERT_EQ(run("DELETE FROM CAT_CHILD"), 0) << messages();
        ASSERT_EQ(run("INSERT INTO CAT_CHILD (CID) VALUES (1)"), 0) << messages();
        ASSERT_EQ(run(text), 0) << messages();
        ASSERT_EQ(c.call(stmt), 0) << messages();
        int st = -1;
        fetch_all(stmt, &st);
        ASSERT_EQ(st, 0) << messages();
        ASSERT_EQ(jdbc_CloseCursor(stmt), 0) << messages();
        (void)messages();
        // The execute that follows the closed catalog cursor must answer 22 and change nothing;
        // children() then still shows 1 and 2 after the INSERT, and only 1 after the SELECT.
        EXPECT_EQ(combined ? jdbc_PrepareExecute(stmt, nullptr, nullptr, 0, nullptr) : jdbc_Execute(stmt), 22);
        EXPECT_NE(messages().find("Function sequence error"), std::string::npos);
        const Result one = {{"1"}}, two = {{"1"}, {"2"}};
        EXPECT_EQ(children(), insert ? two : one);
        if (!insert) {
          // After the SELECT variant the statement has no rows to give, and the fetch answers a
          // non-zero status.
          EXPECT_TRUE(fetch_all(stmt, &st).empty());
          EXPECT_NE(st, 0);
          (void)messages();
        }
        // A fresh prepare runs its own text: row 3 is added.
        ASSERT_EQ(run("INSERT INTO CAT_CHILD (CID) VALUES (3)"), 0) << messages();
        EXPECT_EQ(children().back(), std::vector<std::string>{"3"});
      }
  jdbc_FreeStmt(other);
}

// Each instance is named after its database.
INSTANTIATE_TEST_SUITE_P(Drivers, Catalog, ::testing::ValuesIn(kDbs),
                         [](const testing::TestParamInfo<Db> &i) { return std::string(i.param.name); });

/* ---- The catalog slots and information items against the driver's own
 * metadata, asked with plain JDBC calls on the driver's Connection object
 * (tests/java/qmrtest/MetaReference.java) ---------------------------------------- */

/* Each database gets a schema CVD of the test's own, holding the table
 * CVD_T and the procedure CVD_PROC, so that lists of a whole schema do not
 * see what tests running beside this one create. */
struct RefDb {
  const char *name, *cls;
  const char *url; /* null: the PostgreSQL test server (QMR_PG_URL) */
  const char *user, *password;
  const char *binary_type; /* a binary column of 8 bytes */
  const char *proc_ddl;    /* CVD_PROC: VARCHAR(20), CHAR(5), binary, DATE and DECIMAL(10,2) parameters */
  const char *proc_drop, *schema_drop;
  bool lower; /* unquoted names fold to lower case */
  int system_functions; /* item 51 where the driver is known to list DATABASE; -1: from the driver only */
  int correlation_names; /* item 74 where correlation names are known to differ; -1: from the driver only */
};

// Where the fixture gives numbers, HSQLDB and PostgreSQL expect item 51 to be 7, and Derby expects
// item 74 to be 1. The PostgreSQL row's null URL makes SetUp read the server from the environment,
// and its lower flag makes N() fold names.
const RefDb kRefDbs[] = {
    {"H2", "org.h2.Driver", "jdbc:h2:mem:catalog;DB_CLOSE_DELAY=-1", nullptr, nullptr, "VARBINARY(8)",
     "CREATE ALIAS CVD.CVD_PROC FOR 'qmrtest.CatalogProcs.typed'", "DROP ALIAS CVD.CVD_PROC",
     "DROP SCHEMA CVD CASCADE", false, -1, -1},
    {"HSQLDB", "org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:catalog", "SA", "", "VARBINARY(8)",
     "CREATE PROCEDURE CVD.CVD_PROC(IN A VARCHAR(20), IN B CHAR(5), IN C VARBINARY(8), IN D DATE, "
     "IN E DECIMAL(10,2)) BEGIN ATOMIC DECLARE X INT; SET X = 1; END",
     "DROP PROCEDURE CVD.CVD_PROC", "DROP SCHEMA CVD CASCADE", false, 7, -1},
    {"Derby", "org.apache.derby.jdbc.EmbeddedDriver", "jdbc:derby:memory:catalog;create=true", nullptr, nullptr,
     "VARCHAR(8) FOR BIT DATA",
     "CREATE PROCEDURE CVD.CVD_PROC(IN A VARCHAR(20), IN B CHAR(5), IN C VARCHAR(8) FOR BIT DATA, IN D DATE, "
     "IN E DECIMAL(10,2)) PARAMETER STYLE JAVA NO SQL LANGUAGE JAVA EXTERNAL NAME "
     "'qmrtest.CatalogProcs.typedProcedure'",
     "DROP PROCEDURE CVD.CVD_PROC", "DROP SCHEMA CVD RESTRICT", false, -1, 1},
    {"PostgreSQL", "org.postgresql.Driver", nullptr, nullptr, nullptr, "BYTEA",
     "CREATE FUNCTION CVD.CVD_PROC(a varchar(20), b char(5), c bytea, d date, e numeric(10,2)) RETURNS integer "
     "LANGUAGE sql AS 'SELECT 1'",
     "DROP FUNCTION IF EXISTS CVD.CVD_PROC(varchar, char, bytea, date, numeric)", "DROP SCHEMA CVD CASCADE", true,
     7, -1},
};

// Lets gtest print a parameter by its name.
void PrintTo(const RefDb &d, std::ostream *os) { *os << d.name; }

/* Lines of tab-separated cells, as MetaReference writes them. */
Result parse_rows(const std::string &text) {
  // Each line is a row and each tab separates cells. Empty cells are kept, so "a\tb\t" gives a, b
  // and "". A final newline adds no empty row.
  Result out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> row;
    size_t at = 0;
    for (;;) {
      size_t tab = line.find('\t', at);
      row.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    out.push_back(row);
  }
  return out;
}

/* Calls a static method of MetaReference; its String answer, or the text of
 * the exception it threw after "!". */
std::string reference_call(const char *method, const char *sig, std::initializer_list<jvalue> args) {
  // The local frame frees the class, the method's String and the exception text when the call
  // returns.
  JNIEnv *env = jni();
  JLocalFrame frame(env, JFRAME_SMALL);
  jclass c = env->FindClass("qmrtest/MetaReference");
  jmethodID m = c ? env->GetStaticMethodID(c, method, sig) : nullptr;
  // A missing class or method gives "!no method" and clears the pending exception.
  if (!m) {
    env->ExceptionClear();
    return "!no method";
  }
  std::vector<jvalue> a(args);
  jobject s = env->CallStaticObjectMethodA(c, m, a.data());
  if (jthrowable t = env->ExceptionOccurred()) {
    env->ExceptionClear();
    // Object.toString resolves on any throwable, so the exception's text is taken without knowing
    // its class.
    jmethodID ts = env->GetMethodID(env->FindClass("java/lang/Object"), "toString", "()Ljava/lang/String;");
    jobject text = env->CallObjectMethod(t, ts);
    char *u = text ? JStringToUtf8(env, static_cast<jstring>(text), nullptr) : nullptr;
    std::string out = std::string("!") + (u ? u : "?");
    free(u);
    return out;
  }
  char *u = s ? JStringToUtf8(env, static_cast<jstring>(s), nullptr) : nullptr;
  std::string out = u ? u : "";
  free(u);
  return out;
}

// A null text stays a null reference. The String is a local reference, so the caller needs an open
// local frame, as reference() has.
jvalue jstr(const char *s) {
  jvalue v;
  v.l = s ? jni()->NewStringUTF(s) : nullptr;
  return v;
}

// reference_open records that MetaReference holds the connection, so TearDown hands it back before
// disconnecting. made records that the CVD objects were created, so TearDown drops them only then.
class CatalogVsDriver : public ::testing::TestWithParam<RefDb> {
 protected:
  uint32_t env = 0, conn = 0, stmt = 0;
  DrvCallOwnerScope *scope = nullptr;
  bool reference_open = false, made = false;
  std::string url, user, password;

  void SetUp() override {
    const RefDb &d = GetParam();
    if (d.url) {
      url = d.url;
      user = d.user ? d.user : "";
      password = d.password ? d.password : "";
    } else {
      const char *u = getenv("QMR_PG_URL"), *who = getenv("QMR_PG_USER"), *pw = getenv("QMR_PG_PASSWORD_FILE");
      // Without a PostgreSQL URL the case is skipped. User and password file must come with it,
      // and the password is the file's first line.
      if (!u || !*u) GTEST_SKIP() << "QMR_PG_URL is not set";
      ASSERT_TRUE(who && pw) << "QMR_PG_USER and QMR_PG_PASSWORD_FILE go with QMR_PG_URL";
      std::ifstream f(pw);
      ASSERT_TRUE(static_cast<bool>(std::getline(f, password))) << "cannot read " << pw;
      url = u;
      user = who;
    }
    scope = new DrvCallOwnerScope(CLIENT_A);
    env = open_env_all();
    // User and password are passed when the database names them or for PostgreSQL; H2 and Derby
    // connect with both absent.
    Record r(d.cls, url.c_str(), d.user || !d.url ? user.c_str() : nullptr,
             d.password || !d.url ? password.c_str() : nullptr);
    ASSERT_EQ(jdbc_Connect(env, &r.r, &conn), 0) << drained_text(env);
    ASSERT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
    /* The driver's own Connection object: its metadata is asked directly. */
    JConn *c = jdbc_conn_lookup(conn);
    ASSERT_TRUE(c && c->connection);
    jvalue java_conn;
    java_conn.l = c->connection;
    ASSERT_EQ(reference_call("use", "(Ljava/sql/Connection;)Ljava/lang/String;", {java_conn}), "");
    reference_open = true;
  }
  void TearDown() override {
    if (reference_open) reference_call("use", "(Ljava/sql/Connection;)Ljava/lang/String;", {jvalue{}});
    // A skip in SetUp before the scope was made leaves nothing to free.
    if (!scope) return;
    if (stmt) {
      if (made) drop_objects();
      jdbc_FreeStmt(stmt);
    }
    if (conn) jdbc_Disconnect(conn);
    jdbc_FreeEnv(env);
    delete scope;
  }
  int run(const char *sql) { return prepare_execute(stmt, sql); }
  std::string messages() { return drained_text(stmt); }
  /* A name as the database stores it when unquoted. */
  std::string N(std::string s) const {
    if (GetParam().lower) std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    return s;
  }
  /* The table CVD_T of a character, binary, date and decimal column of
   * each kind, and the procedure CVD_PROC with parameters of the same. */
  void make_objects() {
    // made is set before anything is created, so a failure halfway still gets its objects dropped.
    // The drops run first to clear leftovers.
    const RefDb &d = GetParam();
    made = true;
    drop_objects();
    ASSERT_EQ(run("CREATE SCHEMA CVD"), 0) << messages();
    std::string t = std::string("CREATE TABLE CVD.CVD_T (VC VARCHAR(20), CH CHAR(5), BN ") + d.binary_type +
                    ", DT DATE, DC DECIMAL(10,2))";
    ASSERT_EQ(run(t.c_str()), 0) << messages();
    ASSERT_EQ(run(d.proc_ddl), 0) << messages();
  }
  void drop_objects() {
    // Procedure, then table, then schema. Failures are drained and not checked.
    run(GetParam().proc_drop);
    run("DROP TABLE CVD.CVD_T");
    run(GetParam().schema_drop);
    drain(stmt);
  }
  /* The rows of a DatabaseMetaData call with String arguments. */
  Result reference(const char *method, std::initializer_list<const char *> args) {
    // Up to four String arguments; those not given stay null, and count tells MetaReference how
    // many there are. A "!" answer fails the expectation and gives an empty result.
    JLocalFrame frame(jni(), JFRAME_SMALL); /* the argument Strings */
    const char *a[4] = {nullptr, nullptr, nullptr, nullptr};
    int n = 0;
    for (const char *x : args) a[n++] = x;
    jvalue m = jstr(method), count;
    count.i = n;
    std::string text = reference_call(
        "rows", "(Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)"
                "Ljava/lang/String;",
        {m, count, jstr(a[0]), jstr(a[1]), jstr(a[2]), jstr(a[3])});
    EXPECT_NE(text.substr(0, 1), "!") << method << ": " << text;
    return text.substr(0, 1) == "!" ? Result{} : parse_rows(text);
  }
  std::string reference_value(const char *method) {
    JLocalFrame frame(jni(), JFRAME_SMALL);
    return reference_call("value", "(Ljava/lang/String;)Ljava/lang/String;", {jstr(method)});
  }
  // The item number goes in the low 16 bits of the code. v starts at -99 so that a call that
  // writes nothing shows in the comparison.
  int32_t item(uint16_t number) {
    int32_t v = -99;
    uint32_t len = 0;
    EXPECT_EQ(jdbc_GetInfo(conn, 0x22040000u | number, &v, sizeof v, &len), 0) << number;
    return v;
  }
};

/* A UUID column (H2, HSQLDB: a binary type of 16 bytes whose display size
 * is its 36 characters of text) is described with the driver's precision
 * as its size and slot, and a forward fetch delivers exactly the bytes the
 * driver's getBytes answers, no byte more. */
TEST_P(CatalogVsDriver, UuidColumnDeliversTheDriversBytes) {
  // MetaReference's "bytes" answer starts with a row whose first cell is the column's precision,
  // then holds one row per result row: the hex of getBytes, or NULL. That makes 4 rows for 3
  // values.
  const std::string db = GetParam().name;
  if (db != "H2" && db != "HSQLDB") GTEST_SKIP() << "no UUID of a binary type";
  ASSERT_NO_FATAL_FAILURE(make_objects());
  ASSERT_EQ(run("CREATE TABLE CVD.CVD_U (U UUID)"), 0) << messages();
  ASSERT_EQ(run("INSERT INTO CVD.CVD_U VALUES ('a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'), "
                "('00000000-0000-0000-0000-0000000000ff'), (NULL)"),
            0)
      << messages();
  const char *sql = "SELECT U FROM CVD.CVD_U ORDER BY U";
  std::string ref;
  {
    JLocalFrame frame(jni(), JFRAME_SMALL);
    ref = reference_call("bytes", "(Ljava/lang/String;)Ljava/lang/String;", {jstr(sql)});
  }
  Result want = parse_rows(ref);
  ASSERT_EQ(want.size(), 4u) << ref;
  ASSERT_EQ(run(sql), 0) << messages();
  uint16_t n = 0;
  ColumnDescriptor *d = nullptr;
  ASSERT_EQ(jdbc_DescribeCols(stmt, &n, &d), 0) << messages();
  ASSERT_EQ(n, 1);
  // Both the column size and the slot equal the driver's precision.
  EXPECT_EQ(std::to_string(d[0].col_size), want[0][0]);
  EXPECT_EQ(d[0].sql_type, -2);
  EXPECT_EQ(d[0].wire_type, RST_BINARY);
  EXPECT_EQ(std::to_string(d[0].buffer_len), want[0][0]);
  coldescs_free(d, n);
  RowSet out{};
  ASSERT_EQ(jdbc_Fetch(stmt, 10, &out), 0) << messages();
  ASSERT_EQ(out.rows_filled, 3);
  std::vector<std::string> got, expected;
  for (int32_t r = 0; r < out.rows_filled; r++) {
    std::string hex;
    if (out.cols[0].ind[r] != 0) {
      hex = "NULL";
    } else {
      const unsigned char *p = rs_slot(&out.cols[0], r);
      char two[3];
      // Hex is taken over the whole slot, so any byte beyond what getBytes gave would show as
      // extra digits.
      for (uint32_t i = 0; i < out.cols[0].elem_len; i++) {
        snprintf(two, sizeof two, "%02x", p[i]);
        hex += two;
      }
    }
    got.push_back(hex);
    expected.push_back(want[static_cast<size_t>(r) + 1][0]);
  }
  rs_free(&out);
  EXPECT_EQ(got, expected);
  run("DROP TABLE CVD.CVD_U");
}

/* Every name pattern of every catalog call: absent or empty asks for all,
 * as the driver's call with a null pattern. Names that are not patterns
 * (the table of the column privileges) are given. */
TEST_P(CatalogVsDriver, AbsentAndEmptyPatternsMeanAll) {
  // CVD_T has five columns; the other counts come from the driver called with null patterns, when
  // the case table is built and before the bridge calls.
  ASSERT_NO_FATAL_FAILURE(make_objects());
  const std::string t = N("CVD_T"), p = N("CVD_PROC"), schema = N("CVD");
  struct Case {
    const char *what;
    std::function<int(char *)> call; /* the pattern under test */
    size_t expected;
  };
  // The pointers refer into t, p and schema, which outlive every call below.
  char *T = S(t.c_str()), *P = S(p.c_str()), *SC = S(schema.c_str());
  const Case cases[] = {
      {"columns", [&](char *v) { DDColumnsParams a{nullptr, v, T, v}; return jdbc_DDColumns(stmt, &a); }, 5},
      {"procedure columns",
       [&](char *v) { DDProcedureColumnsParams a{nullptr, v, P, v}; return jdbc_DDProcedureColumns(stmt, &a); },
       reference("getProcedureColumns", {nullptr, nullptr, p.c_str(), nullptr}).size()},
      {"procedures", [&](char *v) { DDProceduresParams a{nullptr, SC, v}; return jdbc_DDProcedures(stmt, &a); },
       reference("getProcedures", {nullptr, schema.c_str(), nullptr}).size()},
      {"tables", [&](char *v) { DDTablesParams a{nullptr, SC, v, nullptr}; return jdbc_DDTables(stmt, &a); },
       reference("getTables", {nullptr, schema.c_str(), nullptr, nullptr}).size()},
      {"table privileges",
       [&](char *v) { DDTablePrivilegesParams a{nullptr, SC, v}; return jdbc_DDTablePrivileges(stmt, &a); },
       reference("getTablePrivileges", {nullptr, schema.c_str(), nullptr}).size()},
      {"column privileges",
       [&](char *v) { DDColumnPrivilegesParams a{nullptr, SC, T, v}; return jdbc_DDColumnPrivileges(stmt, &a); },
       reference("getColumnPrivileges", {nullptr, schema.c_str(), t.c_str(), nullptr}).size()},
  };
  for (const Case &c : cases) {
    // Each call runs twice, once with a null pattern and once with an empty one; both must give
    // the driver's count.
    for (const char *v : {static_cast<const char *>(nullptr), ""}) {
      SCOPED_TRACE(std::string(c.what) + (v ? " empty" : " absent"));
      ASSERT_EQ(c.call(S(v)), 0) << messages();
      int st = 0;
      EXPECT_EQ(fetch_all(stmt, &st).size(), c.expected);
      EXPECT_EQ(st, 0) << messages();
    }
  }
  EXPECT_GE(cases[1].expected, 5u) << "the procedure's five parameters";
}

/* ODBC's CHAR_OCTET_LENGTH and SQL_DATA_TYPE of columns and procedure
 * columns of each kind: the driver's octet length where it gives one,
 * else a character column's size times 4 (the VM's charset is UTF-8, whose
 * characters take up to 4 bytes in the result slots), a binary column's
 * size, NULL for the others; SQL_DATA_TYPE the DATA_TYPE, 9 for a date
 * (SQL_DATETIME_SUB 1). */
TEST_P(CatalogVsDriver, OctetLengthAndSqlDataTypeOfEachKindOfColumn) {
  // Bridge and driver rows are matched by position, and the name cell must agree. When the driver
  // leaves octets NULL but has a size, character types expect size × 4, capped at INT32_MAX, and
  // binary types the size itself. So VARCHAR(20) expects 80, CHAR(5) 20, and the 8-byte binary 8.
  ASSERT_NO_FATAL_FAILURE(make_objects());
  const std::string t = N("CVD_T"), p = N("CVD_PROC");
  struct Layout {
    const char *what;
    int name, data_type, size, sql_data_type, sub, octet; /* bridge columns */
    int ref_size, ref_octet;                              /* driver columns */
    std::function<int()> call;
    Result reference;
  } layouts[] = {
      {"columns", 3, 4, 6, 13, 14, 15, 6, 15,
       [&] { DDColumnsParams a{nullptr, nullptr, S(t.c_str()), nullptr}; return jdbc_DDColumns(stmt, &a); },
       reference("getColumns", {nullptr, nullptr, t.c_str(), nullptr})},
      {"procedure columns", 3, 5, 7, 14, 15, 16, 7, 16,
       [&] {
         DDProcedureColumnsParams a{nullptr, nullptr, S(p.c_str()), nullptr};
         return jdbc_DDProcedureColumns(stmt, &a);
       },
       reference("getProcedureColumns", {nullptr, nullptr, p.c_str(), nullptr})},
  };
  for (Layout &l : layouts) {
    SCOPED_TRACE(l.what);
    ASSERT_EQ(l.call(), 0) << messages();
    int st = 0;
    Result got = fetch_all(stmt, &st);
    ASSERT_EQ(st, 0) << messages();
    ASSERT_EQ(got.size(), l.reference.size());
    int character = 0, binary = 0, dates = 0, decimals = 0;
    for (size_t i = 0; i < got.size(); i++) {
      const auto &row = got[i], &ref = l.reference[i];
      SCOPED_TRACE(row[l.name]);
      ASSERT_EQ(row[l.name], ref[l.name]);
      ASSERT_GT(ref.size(), static_cast<size_t>(l.ref_octet));
      const int type = std::stoi(row[l.data_type]);
      std::string octet = ref[l.ref_octet];
      if (octet == "NULL" && ref[l.ref_size] != "NULL") {
        const long long size = std::stoll(ref[l.ref_size]);
        const bool chars = type == 1 || type == 12 || type == -1 || type == -8 || type == -9 || type == -10;
        const bool bytes = type == -2 || type == -3 || type == -4;
        if (chars || bytes) octet = std::to_string(std::min<long long>(size * (chars ? 4 : 1), INT32_MAX));
      }
      EXPECT_EQ(row[l.octet], octet);
      const bool date = type == 9 || type == 91;
      EXPECT_EQ(row[l.sql_data_type], date ? "9" : row[l.data_type]);
      EXPECT_EQ(row[l.sub], date ? "1" : "NULL");
      character += type == 1 || type == 12;
      binary += type == -2 || type == -3 || type == -4;
      dates += date;
      decimals += type == 2 || type == 3;
      // A character column with a known size never keeps a NULL octet length.
      if ((type == 1 || type == 12) && ref[l.ref_size] != "NULL") { EXPECT_NE(row[l.octet], "NULL"); }
    }
    // Each kind must occur, so the rules above were all exercised.
    EXPECT_GE(character, 2);
    EXPECT_GE(binary, 1);
    EXPECT_GE(dates, 1);
    EXPECT_GE(decimals, 1);
  }
}

/* Type information for each DATA_TYPE of the list of all types is exactly
 * the rows of that list with that DATA_TYPE; the list has the driver's
 * rows. */
TEST_P(CatalogVsDriver, TypeInformationForOneTypeIsItsRowsOfAllTypes) {
  ASSERT_EQ(jdbc_DDTypeInfo(stmt, 0), 0) << messages();
  int st = 0;
  Result all = fetch_all(stmt, &st);
  ASSERT_EQ(st, 0) << messages();
  /* PostgreSQL lists the array type of every table, which tests running
   * beside this one make and drop: those (named "_...", DATA_TYPE 0 here)
   * are not counted. */
  auto fixed_types = [](const Result &rows) {
    return std::count_if(rows.begin(), rows.end(), [](const std::vector<std::string> &r) { return r[0][0] != '_'; });
  };
  // Apart from the names starting with '_', the bridge's list has as many rows as the driver's
  // getTypeInfo.
  EXPECT_EQ(fixed_types(all), fixed_types(reference("getTypeInfo", {})));
  std::vector<std::string> types;
  /* 0 asks for all types: a type the mapping leaves without a number
   * cannot be asked for alone. */
  for (const auto &row : all)
    if (row[1] != "0" && std::find(types.begin(), types.end(), row[1]) == types.end()) types.push_back(row[1]);
  for (const std::string &type : types) {
    SCOPED_TRACE("DATA_TYPE " + type);
    ASSERT_EQ(jdbc_DDTypeInfo(stmt, static_cast<int16_t>(std::stoi(type))), 0) << messages();
    Result one = fetch_all(stmt, &st);
    EXPECT_EQ(st, 0) << messages();
    // Each DATA_TYPE asked alone gives exactly its rows of the full list, in the same order.
    EXPECT_EQ(one, rows_with(all, 1, type));
  }
}

/* The system functions (51): the driver's list, DATABASE and DBNAME both
 * naming the database-name function (2), USER and USERNAME the user-name
 * one (1), IFNULL 4. Correlation names (74): none (0), names that must
 * differ from the table's (1), any (2), as the driver answers. */
TEST_P(CatalogVsDriver, InformationItemsFollowTheDriver) {
  // Each name of the driver's list is trimmed of leading spaces and upper-cased. DATABASE or
  // DBNAME sets 2, USER or USERNAME sets 1, and IFNULL sets 4, so "database,user,ifnull" expects
  // 7.
  const RefDb &d = GetParam();
  std::string list = reference_value("getSystemFunctions");
  ASSERT_NE(list.substr(0, 1), "!") << list;
  int32_t bits = 0;
  std::istringstream names(list);
  std::string name;
  while (std::getline(names, name, ',')) {
    name.erase(0, name.find_first_not_of(' '));
    std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    if (name == "DATABASE" || name == "DBNAME") bits |= 2;
    if (name == "USER" || name == "USERNAME") bits |= 1;
    if (name == "IFNULL") bits |= 4;
  }
  EXPECT_EQ(item(51), bits) << list;
  if (d.system_functions >= 0) { EXPECT_EQ(item(51), d.system_functions); }
  const bool any = reference_value("supportsTableCorrelationNames") == "true";
  const bool differ = reference_value("supportsDifferentTableCorrelationNames") == "true";
  // Correlation names: both supported gives 1, only the first gives 2, none gives 0.
  EXPECT_EQ(item(74), any ? (differ ? 1 : 2) : 0);
  if (d.correlation_names >= 0) { EXPECT_EQ(item(74), d.correlation_names); }
}

INSTANTIATE_TEST_SUITE_P(Drivers, CatalogVsDriver, ::testing::ValuesIn(kRefDbs),
                         [](const testing::TestParamInfo<RefDb> &i) { return std::string(i.param.name); });

// Column names, COLUMN_NAME among them, come back wide (-9 on RST_WSTRING) while DATA_TYPE stays
// SMALLINT.
TEST(CatalogUtf8, WideTextColumnsExceptTheOneCharacterOrder) {
  DrvCallOwnerScope scope(CLIENT_A);
  uint32_t env = open_env_all(), conn = 0, stmt = 0;
  Record r("org.h2.Driver", "jdbc:h2:mem:catalogw;DB_CLOSE_DELAY=-1", nullptr, nullptr, 0, "\x57\x7F\x01\x01xx");
  ASSERT_EQ(jdbc_Connect(env, &r.r, &conn), 0);
  ASSERT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
  auto run = [&](const char *sql) {
    int st = jdbc_Prepare(stmt, sql);
    return st ? st : jdbc_Execute(stmt);
  };
  // Clears a table from an earlier run; its status is ignored.
  run("DROP TABLE CATW");
  ASSERT_EQ(run("CREATE TABLE CATW (K INT PRIMARY KEY, \"N\xc3\xa4me\" VARCHAR(9))"), 0);
  DDColumnsParams cp{nullptr, S("%"), S("CATW"), S("%")};
  ASSERT_EQ(jdbc_DDColumns(stmt, &cp), 0);
  uint16_t n = 0;
  ColumnDescriptor *d = nullptr;
  ASSERT_EQ(jdbc_DescribeCols(stmt, &n, &d), 0);
  ASSERT_EQ(n, 18);
  EXPECT_EQ(d[3].sql_type, -9);
  EXPECT_EQ(d[3].wire_type, RST_WSTRING);
  EXPECT_EQ(d[4].sql_type, 5);
  coldescs_free(d, n);
  Result res = fetch_all(stmt);
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(res[0][3], "K");
  EXPECT_EQ(res[1][3], "N?me"); /* one wide character outside ASCII */
  EXPECT_EQ(res[1][4], "12");
  // In statistics, ASC_OR_DESC stays a narrow one-character column with a 2-byte buffer, while
  // COLUMN_NAME (cell 8) is wide.
  DDStatisticsParams sp{nullptr, nullptr, S("CATW"), 1, 0};
  ASSERT_EQ(jdbc_DDStatistics(stmt, &sp), 0);
  ASSERT_EQ(jdbc_DescribeCols(stmt, &n, &d), 0);
  ASSERT_EQ(n, 13);
  EXPECT_EQ(d[9].sql_type, 12); /* ASC_OR_DESC stays narrow */
  EXPECT_EQ(d[9].wire_type, RST_STRING);
  EXPECT_EQ(d[9].buffer_len, 2u);
  EXPECT_EQ(d[8].wire_type, RST_WSTRING);
  coldescs_free(d, n);
  run("DROP TABLE CATW");
  jdbc_FreeStmt(stmt);
  jdbc_Disconnect(conn);
  jdbc_FreeEnv(env);
}

// 0x7777 was never handed out as a statement, and each of the eleven calls answers 21. The
// parameter records are zeroed so nothing else in them matters.
TEST(CatalogHandles, UnknownStatementAnswers21) {
  DrvCallOwnerScope scope(CLIENT_A);
  uint32_t env = open_env_all();
  const uint32_t bad = 0x7777;
  DDTablesParams t{};
  DDColumnsParams c{};
  DDForeignKeysParams f{};
  DDPrimaryKeysParams pk{};
  DDProcedureColumnsParams pc{};
  DDProceduresParams pr{};
  DDSpecialColumnsParams sc{};
  DDStatisticsParams st{};
  DDTablePrivilegesParams tp{};
  DDColumnPrivilegesParams cp{};
  int rcs[] = {jdbc_DDTables(bad, &t),          jdbc_DDColumns(bad, &c),
               jdbc_DDForeignKeys(bad, &f),     jdbc_DDPrimaryKeys(bad, &pk),
               jdbc_DDProcedureColumns(bad, &pc), jdbc_DDProcedures(bad, &pr),
               jdbc_DDSpecialColumns(bad, &sc), jdbc_DDStatistics(bad, &st),
               jdbc_DDTablePrivileges(bad, &tp), jdbc_DDColumnPrivileges(bad, &cp),
               jdbc_DDTypeInfo(bad, 0)};
  for (int rc : rcs) EXPECT_EQ(rc, 21);
  jdbc_FreeEnv(env);
}

// Four of the catalog slots are compared by function address.
TEST(CatalogSlots, InTheBridgeTable) {
  const DRV_Entries &t = jdbc_Entries;
  EXPECT_EQ(t.DRV_DDTables, jdbc_DDTables);
  EXPECT_EQ(t.DRV_DDTypeInfo, jdbc_DDTypeInfo);
  EXPECT_EQ(t.DRV_DDColumnPrivileges, jdbc_DDColumnPrivileges);
  EXPECT_EQ(t.DRV_DDForeignKeys, jdbc_DDForeignKeys);
}

/* ---- Presto paths through the stand-in driver ---------------------------------------- */

const char kPrestoClass[] = "com/facebook/presto/jdbc/PrestoDriver";

// Connects through a test driver class with the Presto driver's name. After the objects are made,
// failDefault is called on it, and calls() discards the calls recorded so far, so each test sees
// only its own.
class PrestoCatalog : public ::testing::Test {
 protected:
  uint32_t env = 0, conn = 0, stmt = 0;
  DrvCallOwnerScope *scope = nullptr;
  void SetUp() override {
    scope = new DrvCallOwnerScope(CLIENT_A);
    env = open_env_all();
    Record r("com.facebook.presto.jdbc.PrestoDriver", "jdbc:presto:catalogp");
    int rc = jdbc_Connect(env, &r.r, &conn);
    if (rc) {
      std::string why;
      for (auto &m : drain(env)) why += m + "\n";
      // Fails with the status and every message of the environment.
      FAIL() << rc << " " << why;
    }
    ASSERT_EQ(jdbc_AllocStmt(conn, &stmt), 0);
    run("DROP VIEW CATP_VIEW");
    run("DROP TABLE CATP_T");
    ASSERT_EQ(run("CREATE TABLE CATP_T (ID INT PRIMARY KEY, T TIMESTAMP)"), 0) << messages();
    ASSERT_EQ(run("CREATE VIEW CATP_VIEW AS SELECT ID FROM CATP_T"), 0) << messages();
    drain(stmt);
    java_static_void(kPrestoClass, "failDefault");
    calls();
  }
  void TearDown() override {
    run("DROP VIEW CATP_VIEW");
    run("DROP TABLE CATP_T");
    jdbc_FreeStmt(stmt);
    jdbc_Disconnect(conn);
    jdbc_FreeEnv(env);
    delete scope;
  }
  int run(const char *sql) { return prepare_execute(stmt, sql); }
  std::string messages() { return drained_text(stmt); }
  std::string calls() { return java_static_string(kPrestoClass, "takeCalls"); }
};

// The recorded driver call shows the type list expanded with BASE names, while the caller's buffer
// stays as it was. Catalog "%" with types "%" reaches the driver as a table search with a null
// list.
TEST_F(PrestoCatalog, TableTypesGainTheirBaseNames) {
  struct Case {
    const char *cat, *types;
    const char *call;
    std::vector<std::string> rows;
  } cases[] = {
      {nullptr, "'TABLE'", "getTables|null|null|CATP_%|[TABLE, BASE TABLE]", {"CATP_T:TABLE"}},
      {nullptr, "'view','table'", "getTables|null|null|CATP_%|[VIEW, BASE VIEW, TABLE, BASE TABLE]",
       {"CATP_T:TABLE", "CATP_VIEW:VIEW"}},
      /* catalog "%" with types "%": tables, with a list that keeps none of "%" */
      {"%", "%", "getTables|%|null|CATP_%|null", {}}, /* "%" names no catalog */
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.types);
    std::string types = c.types;
    DDTablesParams p{S(c.cat), nullptr, S("CATP_%"), &types[0]};
    ASSERT_EQ(jdbc_DDTables(stmt, &p), 0) << messages();
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(calls(), c.call);
    std::vector<std::string> got;
    for (auto &row : fetch_all(stmt)) got.push_back(row[2] + ":" + row[3]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.rows);
  }
}

// With failDefault in force, these calls still answer 0 and an empty result, and the driver's text
// stays as a message.
TEST_F(PrestoCatalog, FailingMetadataCallsAnswerEmptyResults) {
  struct Case {
    const char *what;
    int (*call)(uint32_t);
    const char *message;
  } cases[] = {
      {"primary keys",
       [](uint32_t h) {
         DDPrimaryKeysParams p{nullptr, nullptr, S("CATP_T")};
         return jdbc_DDPrimaryKeys(h, &p);
       },
       "getPrimaryKeys is not supported"},
      {"table privileges",
       [](uint32_t h) {
         DDTablePrivilegesParams p{nullptr, nullptr, S("CATP_T")};
         return jdbc_DDTablePrivileges(h, &p);
       },
       "getTablePrivileges is not supported"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.call(stmt), 0);
    int st = -1;
    EXPECT_TRUE(fetch_all(stmt, &st).empty());
    EXPECT_EQ(st, 0);
    std::string m = messages();
    EXPECT_NE(m.find(c.message), std::string::npos) << m;
  }
  /* Columns are not among the calls that carry on. */
  java_static_void(kPrestoClass, "failNothing");
  DDColumnsParams cp{nullptr, S("%"), S("CATP_T"), S("%")};
  ASSERT_EQ(jdbc_DDColumns(stmt, &cp), 0) << messages();
  Result cols = fetch_all(stmt);
  ASSERT_EQ(cols.size(), 2u);
  // After failNothing, columns come from the driver: TIMESTAMP as the ODBC 2 code 11 with the
  // Presto size 27.
  EXPECT_EQ(cols[1][4], "11"); /* TIMESTAMP, ODBC 2 */
  EXPECT_EQ(cols[1][6], "27"); /* Presto size of a timestamp */
}

TEST_F(PrestoCatalog, TypeInformationIsBuiltIn) {
  // getTypeInfo fails and leaves its message, but the statement switches to the built-in list.
  ASSERT_EQ(jdbc_DDTypeInfo(stmt, 0), 0) << messages();
  EXPECT_NE(messages().find("getTypeInfo is not supported"), std::string::npos);
  JStmt *rec = jdbc_stmt_lookup(stmt);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->catalog_kind, JCAT_BUILTIN_TYPE_INFO);
  /* Read with the ordinary fetch, seven rows at a time. */
  std::string names;
  // Nine rows at seven a fetch: fetch_all reads 7, then 2, then an empty set.
  for (auto &row : fetch_all(stmt)) names += (names.empty() ? "" : " ") + row[0] + "/" + row[1];
  EXPECT_EQ(names, "varchar/-1 varbinary/-4 bit/-7 bigint/-5 double/8 decimal/3 timestamp/11 time/10 date/9");
  RowSet rs{};
  /* A driver that answers still gets the built-in kind. */
  java_static_void(kPrestoClass, "failNothing");
  // 93 on this ODBC 2 connection selects the single timestamp row, reported as 11. A direct fill
  // with chunk 50 gives it at once.
  ASSERT_EQ(jdbc_DDTypeInfo(stmt, 93), 0) << messages();
  rec = jdbc_stmt_lookup(stmt);
  EXPECT_EQ(rec->catalog_kind, JCAT_BUILTIN_TYPE_INFO);
  ASSERT_EQ(cat_FillBuiltinTypeInfo(rec, 50, &rs), 0);
  ASSERT_EQ(rs.rows_filled, 1);
  EXPECT_EQ(cell(rs, 0, 0) + " " + cell(rs, 1, 0), "timestamp 11");
  rs_free(&rs);
}

}  // namespace
