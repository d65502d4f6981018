/* Values concurrency over every column type each database offers (H2,
 * HSQLDB, Derby, PostgreSQL through the agent's stack in process): each
 * type's column is compared with its own unchanged value, which it
 * matches, and another writer's committed change to it stops the update
 * of its row (status 5), the other writer's value staying; a domain or a
 * distinct type as its base type; a time with fractions of a second at the
 * precision the database stores. Left out stay long columns and Java
 * objects. One wide table per database holds one row per type column (the
 * other writer changes row k's column k), a row nobody changes and a row
 * of NULLs; a positioned update of the whole rowset, then a bulk update of
 * every bookmark, answer [2, 5, ..., 5, 2], on keyset-driven, dynamic and
 * static cursors, the columns outside the select list and in it, comparing
 * the table columns or the select-list columns. Also: a probe of the
 * columns inside a transaction the client opened keeps its work, the
 * results it holds open and its own savepoint. */
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cursor/tests/scroll_fixture.h"

using namespace scroll_test;

namespace {

enum { FIRST = 2 };
enum { OP_UPDATE = 2, OP_DELETE = 3, BULK_UPDATE = 5, BULK_DELETE = 6 };

/* One column type of the walk. */
struct TypeCase {
  const char *type;     /* as CREATE TABLE writes it */
  const char *value;    /* every row's value, as an SQL literal */
  const char *changed;  /* the other writer's value */
  bool compared;        /* false: left out of the compare (a long column, a Java object) */
  bool listed;          /* read in the select list too (false: arrays and composite values, whose
                           delivery in a row set other tests walk) */
};

/* What a database needs before its table: the types its columns name. */
struct Walk {
  std::vector<std::string> setup, teardown;
  std::vector<TypeCase> types;
};

Walk walk_of(const std::string &db) {
  if (db == "PostgreSQL")
    return {{"CREATE TYPE cmpt_mood AS ENUM ('sad', 'happy')", "CREATE TYPE cmpt_pair AS (a int, b text)",
             "CREATE TYPE cmpt_twin AS (a text, b text)", "CREATE DOMAIN cmpt_count AS integer", "CREATE DOMAIN cmpt_label AS varchar(10)",
             "CREATE DOMAIN cmpt_amount AS numeric(10,2)"},
            {"DROP TYPE cmpt_mood", "DROP TYPE cmpt_pair", "DROP TYPE cmpt_twin", "DROP DOMAIN cmpt_count", "DROP DOMAIN cmpt_label",
             "DROP DOMAIN cmpt_amount"},
            {
                {"smallint", "1", "2", true, true},
                {"integer", "1", "2", true, true},
                {"bigint", "1", "2", true, true},
                {"numeric(10,2)", "1.50", "2.25", true, true},
                {"numeric", "1.5", "2.5", true, true},
                {"real", "1.5", "2.5", true, true},
                {"double precision", "1.1", "2.0E300", true, true},
                {"money", "1.50", "2.25", true, true},
                {"char(3)", "'ab'", "'cd'", true, true},
                {"varchar(10)", "'ab'", "'cd'", true, true},
                {"text", "'ab'", "'cd'", true, true},
                {"name", "'ab'", "'cd'", true, true},
                {"\"char\"", "'a'", "'b'", true, true},
                {"bytea", "'\\x0102'", "'\\x0103'", true, true},
                {"boolean", "true", "false", true, true},
                {"date", "'2020-01-01'", "'2020-01-02'", true, true},
                {"time", "'10:11:12.5'", "'10:11:12.6'", true, true},
                {"time(0)", "'10:11:12'", "'10:11:13'", true, true},
                {"time(3)", "'10:11:12.5'", "'10:11:12.6'", true, true},
                {"timetz", "'10:11:12+02'", "'10:11:12+03'", true, true},
                {"timestamp", "'2020-01-01 10:11:12.5'", "'2020-01-01 10:11:12.6'", true, true},
                {"timestamptz", "'2020-01-01 10:11:12.5+02'", "'2020-01-01 10:11:12.5+03'", true, true},
                {"interval", "'1 day 02:00:00'", "'1 day 03:00:00'", true, true},
                {"uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a12'", true, true},
                {"json", "'{\"a\": [1, 2]}'", "'{\"a\": [1, 3]}'", true, true},
                {"jsonb", "'{\"a\": [1, 2]}'", "'{\"a\": [1, 3]}'", true, true},
                {"point", "'(1.5,2)'", "'(1.5,3)'", true, true},
                {"line", "'{1,2,3}'", "'{1,2,4}'", true, true},
                {"lseg", "'[(1,2),(3,4)]'", "'[(1,2),(3,5)]'", true, true},
                {"box", "'(3,4),(1,2)'", "'(3,5),(1,2)'", true, true},
                {"path", "'[(1,2),(3,4)]'", "'[(1,2),(3,5)]'", true, true},
                {"polygon", "'((1,2),(3,4),(5,6))'", "'((1,2),(3,4),(5,7))'", true, true},
                {"circle", "'<(1,2),3>'", "'<(1,2),4>'", true, true},
                {"inet", "'192.168.0.1'", "'192.168.0.2'", true, true},
                {"cidr", "'192.168.0.0/24'", "'192.168.1.0/24'", true, true},
                {"macaddr", "'08:00:2b:01:02:03'", "'08:00:2b:01:02:04'", true, true},
                {"macaddr8", "'08:00:2b:01:02:03:04:05'", "'08:00:2b:01:02:03:04:06'", true, true},
                {"bit(1)", "B'1'", "B'0'", true, true},
                {"bit(8)", "B'10100101'", "B'10100100'", true, true},
                {"bit varying(12)", "B'101'", "B'100'", true, true},
                {"tsvector", "'a b'", "'a c'", true, true},
                {"tsquery", "'a & b'", "'a & c'", true, true},
                {"int4range", "'[1,5)'", "'[1,6)'", true, true},
                {"int8range", "'[1,5)'", "'[1,6)'", true, true},
                {"numrange", "'[1.5,2.5)'", "'[1.5,3.5)'", true, true},
                {"daterange", "'[2020-01-01,2020-02-01)'", "'[2020-01-01,2020-03-01)'", true, true},
                {"tsrange", "'[2020-01-01 10:00,2020-01-01 11:00)'", "'[2020-01-01 10:00,2020-01-01 12:00)'", true, true},
                {"tstzrange", "'[2020-01-01 10:00+02,2020-01-01 11:00+02)'", "'[2020-01-01 10:00+02,2020-01-01 12:00+02)'",
                 true, true},
                {"oid", "1", "2", true, true},
                {"pg_lsn", "'0/16B3748'", "'0/16B3749'", true, true},
                {"cmpt_mood", "'happy'", "'sad'", true, true},
                {"cmpt_count", "1", "2", true, true},
                {"cmpt_label", "'ab'", "'cd'", true, true},
                {"cmpt_amount", "1.50", "2.25", true, true},
                {"cmpt_pair", "ROW(1, 'a')", "ROW(1, 'b')", true, false},
                {"int[]", "'{1,NULL,3}'", "'{1,2,3}'", true, false},
                {"text[]", "'{a,b}'", "'{a,c}'", true, false},
                {"float8[]", "'{1.1,2.0E300}'", "'{1.1,2.0E299}'", true, false},
                {"numeric[]", "'{1.5,2.5}'", "'{1.5,3.5}'", true, false},
                {"varchar(10)[]", "'{a,b}'", "'{a,c}'", true, false},
                /* values whose texts differ only in quotes, separators, NULL against
                 * 'null', an empty element against none; each pair both ways */
                {"text[]", "'{a,b}'", "'{\"a, b\"}'", true, true},
                {"text[]", "'{\"a, b\"}'", "'{a,b}'", true, true},
                {"text[]", "'{}'", "'{\"\"}'", true, true},
                {"text[]", "'{\"\"}'", "'{}'", true, true},
                {"text[]", "'{NULL}'", "'{\"null\"}'", true, true},
                {"text[]", "'{\"null\"}'", "'{NULL}'", true, true},
                /* characters beyond ASCII, and a text that spells one's escape */
                {"text[]", "'{\xc3\xa9}'", "'{e}'", true, true},
                {"text[]", "'{\"\\\\u00e9\"}'", "'{\xc3\xa9}'", true, true},
                {"text[]", "'{{a,b}}'", "'{{\"a, b\"}}'", true, true},
                {"text[]", "'{{\"a, b\"}}'", "'{{a,b}}'", true, true},
                {"cmpt_twin", "ROW('x, y', 'z')", "ROW('x', 'y, z')", true, true},
                {"cmpt_twin", "ROW('x', 'y, z')", "ROW('x, y', 'z')", true, true},
                {"cmpt_twin", "ROW(NULL, 'z')", "ROW('', 'z')", true, true},
                {"cmpt_twin", "ROW('', 'z')", "ROW(NULL, 'z')", true, true},
                {"cmpt_twin[]", "ARRAY[ROW('a', 'b')::cmpt_twin]", "ARRAY[ROW('a, b', NULL)::cmpt_twin]", true, true},
                {"date[]", "'{2020-01-01}'", "'{2020-01-02}'", true, false},
                {"bool[]", "'{t,f}'", "'{t,t}'", true, false},
                {"uuid[]", "'{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11}'", "'{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a12}'", true,
                 false},
                {"xml", "'<a/>'", "'<b/>'", false, false},
            }};
  if (db == "H2")
    return {{"CREATE DOMAIN CMPT_COUNT AS INTEGER", "CREATE DOMAIN CMPT_LABEL AS VARCHAR(10)",
             "CREATE DOMAIN CMPT_AMOUNT AS NUMERIC(10,2)"},
            {"DROP DOMAIN CMPT_COUNT", "DROP DOMAIN CMPT_LABEL", "DROP DOMAIN CMPT_AMOUNT"},
            {
                {"BOOLEAN", "TRUE", "FALSE", true, true},
                {"TINYINT", "1", "2", true, true},
                {"SMALLINT", "1", "2", true, true},
                {"INTEGER", "1", "2", true, true},
                {"BIGINT", "1", "2", true, true},
                {"NUMERIC(10,2)", "1.50", "2.25", true, true},
                {"REAL", "1.5", "2.5", true, true},
                {"DOUBLE PRECISION", "1.1", "2.0E300", true, true},
                {"DECFLOAT(20)", "1.5", "2.5", true, true},
                {"CHARACTER(3)", "'ab'", "'cd'", true, true},
                {"CHARACTER VARYING(10)", "'ab'", "'cd'", true, true},
                {"VARCHAR_IGNORECASE(10)", "'ab'", "'cd'", true, true},
                {"BINARY(2)", "X'0102'", "X'0103'", true, true},
                {"BINARY VARYING(4)", "X'0102'", "X'0103'", true, true},
                {"DATE", "DATE '2020-01-01'", "DATE '2020-01-02'", true, true},
                {"TIME", "TIME '10:11:12'", "TIME '10:11:13'", true, true},
                {"TIME(3)", "TIME '10:11:12.5'", "TIME '10:11:12.6'", true, true},
                {"TIME WITH TIME ZONE", "TIME WITH TIME ZONE '10:11:12+02:00'", "TIME WITH TIME ZONE '10:11:12+03:00'",
                 true, true},
                {"TIMESTAMP", "TIMESTAMP '2020-01-01 10:11:12.5'", "TIMESTAMP '2020-01-01 10:11:12.6'", true, true},
                {"TIMESTAMP(9)", "TIMESTAMP '2020-01-01 10:11:12.123456789'", "TIMESTAMP '2020-01-01 10:11:12.123456788'",
                 true, true},
                {"TIMESTAMP WITH TIME ZONE", "TIMESTAMP WITH TIME ZONE '2020-01-01 10:11:12+02:00'",
                 "TIMESTAMP WITH TIME ZONE '2020-01-01 10:11:12+03:00'", true, true},
                {"INTERVAL YEAR", "INTERVAL '1' YEAR", "INTERVAL '2' YEAR", true, true},
                {"INTERVAL MONTH", "INTERVAL '1' MONTH", "INTERVAL '2' MONTH", true, true},
                {"INTERVAL DAY", "INTERVAL '1' DAY", "INTERVAL '2' DAY", true, true},
                {"INTERVAL HOUR", "INTERVAL '1' HOUR", "INTERVAL '2' HOUR", true, true},
                {"INTERVAL MINUTE", "INTERVAL '1' MINUTE", "INTERVAL '2' MINUTE", true, true},
                {"INTERVAL SECOND", "INTERVAL '1.5' SECOND", "INTERVAL '2.5' SECOND", true, true},
                {"INTERVAL YEAR TO MONTH", "INTERVAL '1-2' YEAR TO MONTH", "INTERVAL '1-3' YEAR TO MONTH", true, true},
                {"INTERVAL DAY TO HOUR", "INTERVAL '1 02' DAY TO HOUR", "INTERVAL '1 03' DAY TO HOUR", true, true},
                {"INTERVAL DAY TO MINUTE", "INTERVAL '1 02:03' DAY TO MINUTE", "INTERVAL '1 02:04' DAY TO MINUTE", true,
                 true},
                {"INTERVAL DAY TO SECOND", "INTERVAL '1 02:03:04.5' DAY TO SECOND", "INTERVAL '1 02:03:04.6' DAY TO SECOND",
                 true, true},
                {"INTERVAL HOUR TO MINUTE", "INTERVAL '02:03' HOUR TO MINUTE", "INTERVAL '02:04' HOUR TO MINUTE", true,
                 true},
                {"INTERVAL HOUR TO SECOND", "INTERVAL '02:03:04' HOUR TO SECOND", "INTERVAL '02:03:05' HOUR TO SECOND",
                 true, true},
                {"INTERVAL MINUTE TO SECOND", "INTERVAL '03:04' MINUTE TO SECOND", "INTERVAL '03:05' MINUTE TO SECOND",
                 true, true},
                {"ENUM('sad', 'happy')", "'happy'", "'sad'", true, true},
                {"GEOMETRY", "'POINT (1 2)'", "'POINT (1 3)'", true, true},
                {"JSON", "JSON '{\"a\":[1,2]}'", "JSON '{\"a\":[1,3]}'", true, true},
                {"UUID", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a12'", true, true},
                /* H2's text of a row does not quote its fields, and no other form
                 * of a row tells every two apart: rows are left out */
                {"ROW(A INTEGER, B CHARACTER VARYING(5))", "ROW(1, 'a')", "ROW(1, 'b')", false, true},
                {"ROW(A CHARACTER VARYING(5), B CHARACTER VARYING(5))", "ROW('x, y', 'z')", "ROW('x', 'y, z')", false,
                 true},
                {"CMPT_COUNT", "1", "2", true, true},
                {"CMPT_LABEL", "'ab'", "'cd'", true, true},
                {"CMPT_AMOUNT", "1.50", "2.25", true, true},
                {"INTEGER ARRAY", "ARRAY[1, NULL, 3]", "ARRAY[1, 2, 3]", true, false},
                {"CHARACTER VARYING(10) ARRAY", "ARRAY['a', 'b']", "ARRAY['a', 'c']", true, false},
                /* values whose texts differ only in quotes, separators, NULL against
                 * 'null', an empty element against none; each pair both ways */
                {"CHARACTER VARYING(10) ARRAY", "ARRAY['a', 'b']", "ARRAY['a, b']", true, true},
                {"CHARACTER VARYING(10) ARRAY", "ARRAY['a, b']", "ARRAY['a', 'b']", true, true},
                {"CHARACTER VARYING(10) ARRAY", "ARRAY[]", "ARRAY['']", true, true},
                {"CHARACTER VARYING(10) ARRAY", "ARRAY['']", "ARRAY[]", true, true},
                {"CHARACTER VARYING(10) ARRAY", "ARRAY[NULL]", "ARRAY['null']", true, true},
                {"CHARACTER VARYING(10) ARRAY", "ARRAY['null']", "ARRAY[NULL]", true, true},
                /* characters beyond ASCII, and a text that spells one's escape */
                {"CHARACTER VARYING(10) ARRAY", "ARRAY['\xc3\xa9']", "ARRAY['e']", true, true},
                {"CHARACTER VARYING(10) ARRAY", "ARRAY['\\u00e9']", "ARRAY['\xc3\xa9']", true, true},
                {"JSON ARRAY", "ARRAY[JSON 'null']", "ARRAY[NULL]", true, true},
                {"DOUBLE PRECISION ARRAY", "ARRAY[CAST('NaN' AS DOUBLE PRECISION), 1.5]",
                 "ARRAY[CAST('NaN' AS DOUBLE PRECISION), 2.5]", true, true},
                /* arrays whose elements' texts do not tell them apart either (bytes
                 * read as characters, arrays, rows): left out */
                {"BINARY VARYING(4) ARRAY", "ARRAY[X'01']", "ARRAY[X'02']", false, true},
                {"CHARACTER VARYING(10) ARRAY ARRAY", "ARRAY[ARRAY['a', 'b']]", "ARRAY[ARRAY['a, b']]", false, true},
                {"ROW(A INTEGER) ARRAY", "ARRAY[ROW(1)]", "ARRAY[ROW(2)]", false, true},
                /* a serialized String "a", then "b" */
                {"JAVA_OBJECT", "CAST(X'ACED000574000161' AS JAVA_OBJECT)", "CAST(X'ACED000574000162' AS JAVA_OBJECT)",
                 false, false},
                {"CHARACTER LARGE OBJECT", "'ab'", "'cd'", false, false},
                {"BINARY LARGE OBJECT", "X'0102'", "X'0103'", false, false},
            }};
  if (db == "HSQLDB")
    return {{"CREATE DOMAIN CMPT_LABEL AS VARCHAR(10)", "CREATE DOMAIN CMPT_COUNT AS INTEGER",
             "CREATE DOMAIN CMPT_AMOUNT AS DECIMAL(10,2)", "CREATE TYPE CMPT_QTY AS INTEGER",
             "CREATE TYPE CMPT_TAG AS VARCHAR(10)"},
            {"DROP DOMAIN CMPT_LABEL", "DROP DOMAIN CMPT_COUNT", "DROP DOMAIN CMPT_AMOUNT", "DROP TYPE CMPT_QTY",
             "DROP TYPE CMPT_TAG"},
            {
                {"TINYINT", "1", "2", true, true},
                {"SMALLINT", "1", "2", true, true},
                {"INTEGER", "1", "2", true, true},
                {"BIGINT", "1", "2", true, true},
                {"NUMERIC(10,2)", "1.50", "2.25", true, true},
                {"DECIMAL(10,2)", "1.50", "2.25", true, true},
                {"REAL", "1.5", "2.5", true, true},
                {"FLOAT", "1.1", "2.0E300", true, true},
                {"DOUBLE", "1.1", "2.0E300", true, true},
                {"BOOLEAN", "TRUE", "FALSE", true, true},
                {"CHAR(3)", "'ab'", "'cd'", true, true},
                {"VARCHAR(10)", "'ab'", "'cd'", true, true},
                {"BINARY(2)", "X'0102'", "X'0103'", true, true},
                {"VARBINARY(4)", "X'0102'", "X'0103'", true, true},
                {"BIT(1)", "B'1'", "B'0'", true, true},
                {"BIT(8)", "B'10100101'", "B'10100100'", true, true},
                {"BIT VARYING(12)", "B'101'", "B'100'", true, true},
                {"DATE", "DATE '2020-01-01'", "DATE '2020-01-02'", true, true},
                {"TIME", "TIME '10:11:12'", "TIME '10:11:13'", true, true},
                {"TIME(3)", "TIME '10:11:12.5'", "TIME '10:11:12.6'", true, true},
                {"TIME WITH TIME ZONE", "TIME '10:11:12+02:00'", "TIME '10:11:12+03:00'", true, true},
                {"TIMESTAMP", "TIMESTAMP '2020-01-01 10:11:12.5'", "TIMESTAMP '2020-01-01 10:11:12.6'", true, true},
                {"TIMESTAMP(3)", "TIMESTAMP '2020-01-01 10:11:12.5'", "TIMESTAMP '2020-01-01 10:11:12.6'", true, true},
                {"TIMESTAMP WITH TIME ZONE", "TIMESTAMP '2020-01-01 10:11:12+02:00'", "TIMESTAMP '2020-01-01 10:11:12+03:00'",
                 true, true},
                {"INTERVAL YEAR TO MONTH", "INTERVAL '1-2' YEAR TO MONTH", "INTERVAL '1-3' YEAR TO MONTH", true, true},
                {"INTERVAL DAY", "INTERVAL '3' DAY", "INTERVAL '4' DAY", true, true},
                {"INTERVAL DAY TO SECOND", "INTERVAL '1 02:03:04.5' DAY TO SECOND", "INTERVAL '1 02:03:04.6' DAY TO SECOND",
                 true, true},
                {"INTERVAL HOUR TO MINUTE", "INTERVAL '02:03' HOUR TO MINUTE", "INTERVAL '02:04' HOUR TO MINUTE", true,
                 true},
                {"UUID", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a12'", true, true},
                {"CMPT_LABEL", "'ab'", "'cd'", true, true},
                {"CMPT_COUNT", "1", "2", true, true},
                {"CMPT_AMOUNT", "1.50", "2.25", true, true},
                {"CMPT_QTY", "1", "2", true, true},
                {"CMPT_TAG", "'ab'", "'cd'", true, true},
                {"INTEGER ARRAY", "ARRAY[1, NULL, 3]", "ARRAY[1, 2, 3]", true, false},
                {"VARCHAR(10) ARRAY", "ARRAY['a', 'b']", "ARRAY['a', 'c']", true, false},
                /* values whose texts differ only in quotes, separators, NULL against
                 * 'null', an empty element against none; each pair both ways */
                {"VARCHAR(10) ARRAY", "ARRAY['a', 'b']", "ARRAY['a, b']", true, true},
                {"VARCHAR(10) ARRAY", "ARRAY['a, b']", "ARRAY['a', 'b']", true, true},
                {"VARCHAR(10) ARRAY", "ARRAY[]", "ARRAY['']", true, true},
                {"VARCHAR(10) ARRAY", "ARRAY['']", "ARRAY[]", true, true},
                {"VARCHAR(10) ARRAY", "ARRAY[NULL]", "ARRAY['null']", true, true},
                {"VARCHAR(10) ARRAY", "ARRAY['null']", "ARRAY[NULL]", true, true},
                {"VARCHAR(10) ARRAY", "ARRAY['a'', ''b']", "ARRAY['a', 'b']", true, true},
                /* a Java object; SQL makes no value of it */
                {"OTHER", "NULL", "NULL", false, false},
                {"CLOB", "'ab'", "'cd'", false, false},
                {"BLOB", "X'0102'", "X'0103'", false, false},
            }};
  return {{},
          {},
          {
              {"SMALLINT", "1", "2", true, true},
              {"INTEGER", "1", "2", true, true},
              {"BIGINT", "1", "2", true, true},
              {"DECIMAL(10,2)", "1.50", "2.25", true, true},
              {"NUMERIC(10,2)", "1.50", "2.25", true, true},
              {"REAL", "1.5", "2.5", true, true},
              {"DOUBLE", "1.1", "2.0E300", true, true},
              {"FLOAT", "1.1", "2.0E300", true, true},
              {"BOOLEAN", "TRUE", "FALSE", true, true},
              {"CHAR(3)", "'ab'", "'cd'", true, true},
              {"VARCHAR(10)", "'ab'", "'cd'", true, true},
              {"CHAR(2) FOR BIT DATA", "X'0102'", "X'0103'", true, true},
              {"VARCHAR(4) FOR BIT DATA", "X'0102'", "X'0103'", true, true},
              {"DATE", "DATE('2020-01-01')", "DATE('2020-01-02')", true, true},
              {"TIME", "TIME('10:11:12')", "TIME('10:11:13')", true, true},
              {"TIMESTAMP", "TIMESTAMP('2020-01-01 10:11:12.5')", "TIMESTAMP('2020-01-01 10:11:12.6')", true, true},
              {"LONG VARCHAR", "'ab'", "'cd'", false, false},
              {"CLOB", "'ab'", "'cd'", false, false},
              {"BLOB", "CAST(X'0102' AS BLOB)", "CAST(X'0103' AS BLOB)", false, false},
              {"XML", "XMLPARSE(DOCUMENT '<a/>' PRESERVE WHITESPACE)", "XMLPARSE(DOCUMENT '<b/>' PRESERVE WHITESPACE)",
               false, false},
          }};
}

struct OpResult {
  int status;
  std::vector<uint16_t> statuses;
};

/* A bulk operation (5 update, 6 delete) on bookmarks. */
OpResult bulk(Session &s, uint32_t h, uint16_t op, const std::vector<uint32_t> &books, RowSet *v, uint16_t *cols) {
  uint16_t *st = nullptr, rows = 0;
  StatusRowSet *out = nullptr;
  OpResult r;
  r.status = s.t->DRV_BulkOperations(h, op, books.data(), static_cast<uint16_t>(books.size()), v, cols, 0, &st,
                                     &rows, &out);
  if (st) r.statuses.assign(st, st + books.size());
  free(st);
  srs_destroy(&out);
  return r;
}

OpResult set_pos(Session &s, uint32_t h, int32_t row, uint16_t op, RowSet *v, uint16_t *cols, uint16_t ncols) {
  uint16_t *st = nullptr;
  uint32_t n = 0;
  OpResult r;
  r.status = s.t->DRV_SetPos(h, row, op, 0, &st, &n, v, cols, ncols);
  if (st) r.statuses.assign(st, st + n);
  free(st);
  return r;
}

/* The answer and the row count of a fetch. */
std::pair<int, int32_t> fetch_first(Session &s, uint32_t h) {
  StatusRowSet *out = nullptr;
  uint32_t fetched = 0;
  int32_t size = 0;
  const int st = s.t->DRV_ExtendedFetch(h, &out, 1, &fetched, &size, FIRST);
  const int32_t rows = out ? out->rows.rows_filled : 0;
  srs_destroy(&out);
  return {st, rows};
}

class CompareTypes : public ::testing::TestWithParam<std::string> {
 protected:
  Session s, other;
  Db db;
  Walk walk;
  void SetUp() override {
    db = db_named(GetParam(), "cmptypes");
    if (!db.available) GTEST_SKIP() << db.why;
    ASSERT_TRUE(s.open_with_capabilities(db)) << s.messages(s.env);
    ASSERT_TRUE(other.open(db)) << other.messages(other.env);
  }
  void TearDown() override {
    if (!db.available) return;
    s.exec("DROP TABLE cmp_types");
    for (const std::string &t : walk.teardown) s.exec(t.c_str());
  }
};

/* Rows 0 to K + 1 of the wide table: row 0 and row k hold every column's
 * value, row K + 1 NULLs; the other writer then changes column k of row
 * k. On PostgreSQL each cursor reads the rowset six times first, so that
 * the driver reads its repeated SELECTs in binary form, whose texts of
 * some values differ from the first reads'. Each cursor type is walked
 * with the columns outside the select list, and in it comparing the table
 * columns or the select-list columns. */
TEST_P(CompareTypes, EachTypeMatchesItsOwnValueAndNoOther) {
  walk = walk_of(GetParam());
  s.exec("DROP TABLE cmp_types");
  for (const std::string &t : walk.teardown) s.exec(t.c_str());
  for (const std::string &t : walk.setup) ASSERT_EQ(s.exec(t.c_str()), 0) << t << ": " << s.messages(s.conn);
  const std::vector<TypeCase> &types = walk.types;
  const size_t K = types.size();
  std::string create = "CREATE TABLE cmp_types (id INT PRIMARY KEY, n INT";
  std::string listed;
  for (size_t k = 1; k <= K; k++) {
    create += ", c" + std::to_string(k) + " " + types[k - 1].type;
    if (types[k - 1].listed) listed += ", c" + std::to_string(k);
  }
  ASSERT_EQ(s.exec((create + ")").c_str()), 0) << s.messages(s.conn);
  const int32_t nrows = static_cast<int32_t>(K) + 2;
  /* cursors: type; select list: outside (id, n) or in it; compared: 1 the
   * table columns, 2 the select-list columns */
  struct Scenario {
    const char *name;
    int type;
    bool in_list;
    int compared;
  };
  const Scenario scenarios[] = {
      {"keyset, outside", 1, false, 1},  {"keyset, select columns", 1, true, 2},
      {"dynamic, outside", 2, false, 1}, {"dynamic, in the list", 2, true, 1},
      {"static, outside", 3, false, 1},  {"static, select columns", 3, true, 2},
  };
  const std::string plain = "SELECT id, n FROM cmp_types ORDER BY id";
  const std::string wide = "SELECT id, n" + listed + " FROM cmp_types ORDER BY id";
  /* The rows again, and the other writer's changes, are statements
   * prepared once and run for each cursor. */
  std::string ins = "INSERT INTO cmp_types VALUES ";
  for (int32_t r = 0; r < nrows; r++) {
    ins += (r ? ", (" : "(") + std::to_string(r) + ", " + std::to_string(r);
    for (const TypeCase &t : types) ins += std::string(", ") + (r == nrows - 1 ? "NULL" : t.value);
    ins += ")";
  }
  const uint32_t del = s.stmt(), fill = s.stmt();
  ASSERT_EQ(s.t->DRV_Prepare(del, "DELETE FROM cmp_types"), 0) << s.messages(del);
  ASSERT_EQ(s.t->DRV_Prepare(fill, ins.c_str()), 0) << ins << ": " << s.messages(fill);
  std::vector<uint32_t> changes;
  for (size_t k = 1; k <= K; k++) {
    const std::string upd = "UPDATE cmp_types SET c" + std::to_string(k) + " = " + types[k - 1].changed +
                            " WHERE id = " + std::to_string(k);
    changes.push_back(other.stmt());
    ASSERT_EQ(other.t->DRV_Prepare(changes.back(), upd.c_str()), 0) << upd << ": " << other.messages(changes.back());
  }
  for (const Scenario &sc : scenarios) {
    SCOPED_TRACE(sc.name);
    ASSERT_EQ(s.t->DRV_Execute(del), 0) << s.messages(del);
    ASSERT_EQ(s.t->DRV_Execute(fill), 0) << s.messages(fill);
    const uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, sc.type), 0) << s.messages(h);
    ASSERT_EQ(s.opt(h, 0x32030007, 4), 0) << s.messages(h);
    ASSERT_EQ(s.opt(h, 0x32030009, nrows), 0) << s.messages(h);
    ASSERT_EQ(s.opt(h, 0x3203041A, sc.compared), 0) << s.messages(h);
    ASSERT_EQ(s.run(h, (sc.in_list ? wide : plain).c_str()), 0) << s.messages(h);
    ASSERT_EQ(s.state(h)->cursor_type, sc.type);
    ASSERT_EQ(s.state(h)->concurrency, 4);
    for (int i = 0; i < (GetParam() == "PostgreSQL" ? 6 : 1); i++) {
      const auto f = fetch_first(s, h);
      ASSERT_EQ(f.first, 0) << s.messages(h);
      ASSERT_EQ(f.second, nrows);
    }
    for (size_t k = 1; k <= K; k++)
      ASSERT_EQ(other.t->DRV_Execute(changes[k - 1]), 0) << types[k - 1].type << ": " << other.messages(changes[k - 1]);
    const std::vector<std::string> before = read_forward(s, wide.c_str());
    /* row k answers 5 when its column is compared: in the select list
     * when the select-list columns are */
    std::vector<uint16_t> want(static_cast<size_t>(nrows), 2);
    for (size_t k = 1; k <= K; k++)
      if (types[k - 1].compared && (sc.compared == 1 || types[k - 1].listed)) want[k] = 5;
    const bool any_refused = std::find(want.begin(), want.end(), 5) != want.end();
    std::vector<std::vector<std::string>> news;
    for (int32_t r = 0; r < nrows; r++) news.push_back({std::to_string(1000 + r)});
    OpResult u = set_pos(s, h, -2, OP_UPDATE, values("i", news), columns({2}), 1);
    EXPECT_EQ(u.status, any_refused ? 92 : 0) << s.messages(h);
    ASSERT_EQ(u.statuses.size(), want.size()) << s.messages(h);
    for (size_t r = 0; r < want.size(); r++)
      EXPECT_EQ(u.statuses[r], want[r]) << "row " << r << (r >= 1 && r <= K ? std::string(", ") + types[r - 1].type : "");
    /* the rows answered 2 took their new n, every other value stays */
    const std::vector<std::string> after = read_forward(s, wide.c_str());
    ASSERT_EQ(after.size(), before.size());
    for (size_t r = 0; r < want.size(); r++) {
      std::string row = before[r];
      if (want[r] == 2) {
        const size_t a = row.find('|'), b = row.find('|', a + 1);
        row = row.substr(0, a + 1) + std::to_string(1000 + r) + (b == std::string::npos ? "" : row.substr(b));
      }
      EXPECT_EQ(after[r], row) << "row " << r;
    }
    /* each row updated compares what it now holds: the bulk update of
     * every bookmark answers as the positioned one did */
    std::vector<uint32_t> books;
    news.clear();
    for (int32_t r = 0; r < nrows; r++) {
      books.push_back(static_cast<uint32_t>(r + 1));
      news.push_back({std::to_string(2000 + r)});
    }
    OpResult b = bulk(s, h, BULK_UPDATE, books, values("i", news), columns({2}));
    EXPECT_EQ(b.status, any_refused ? 92 : 0) << s.messages(h);
    ASSERT_EQ(b.statuses.size(), want.size()) << s.messages(h);
    for (size_t r = 0; r < want.size(); r++)
      EXPECT_EQ(b.statuses[r], want[r]) << "bookmark " << r + 1
                                        << (r >= 1 && r <= K ? std::string(", ") + types[r - 1].type : "");
    /* the unchanged row and the row of NULLs are deleted */
    OpResult d = set_pos(s, h, 1, OP_DELETE, nullptr, nullptr, 0);
    EXPECT_EQ(d.status, 0) << s.messages(h);
    EXPECT_EQ(d.statuses, (std::vector<uint16_t>{1}));
    d = bulk(s, h, BULK_DELETE, {static_cast<uint32_t>(nrows)}, nullptr, nullptr);
    EXPECT_EQ(d.status, 0) << s.messages(h);
    EXPECT_EQ(d.statuses, (std::vector<uint16_t>{1}));
    EXPECT_EQ(read_forward(s, ("SELECT COUNT(*) FROM cmp_types WHERE id = 0 OR id = " + std::to_string(nrows - 1)).c_str()),
              (std::vector<std::string>{"0"}));
    EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
    s.stmts.pop_back();
  }
}

/* A time with fractions of a second beside the select list (TIME(3) on
 * H2 and HSQLDB, PostgreSQL's time(3) and its timetz, even at whole
 * seconds), on keyset-driven, dynamic and static cursors: a row nobody
 * changed updates with 0, and another writer's change of the time makes
 * the update of its row answer 91, the row keeping the other's value. */
TEST_P(CompareTypes, TimeWithFractionsMatchesTheValueItStores) {
  struct Case {
    const char *db, *type, *value, *changed;
  };
  const Case all[] = {
      {"H2", "TIME(3)", "TIME '10:11:12.5'", "TIME '10:11:12.6'"},
      {"HSQLDB", "TIME(3)", "TIME '10:11:12.5'", "TIME '10:11:12.6'"},
      {"PostgreSQL", "time(3)", "'10:11:12.5'", "'10:11:12.6'"},
      {"PostgreSQL", "timetz", "'10:11:12+02'", "'10:11:13+02'"},
  };
  bool any = false;
  for (const Case &c : all) {
    if (GetParam() != c.db) continue;
    any = true;
    s.exec("DROP TABLE cmp_time");
    ASSERT_EQ(s.exec((std::string("CREATE TABLE cmp_time (id INT PRIMARY KEY, n INT, x ") + c.type + ")").c_str()), 0)
        << s.messages(s.conn);
    for (int type : {1, 2, 3}) {
      SCOPED_TRACE(std::string(c.type) + ", cursor type " + std::to_string(type));
      ASSERT_EQ(s.exec("DELETE FROM cmp_time"), 0);
      ASSERT_EQ(s.exec((std::string("INSERT INTO cmp_time VALUES (1, 1, ") + c.value + "), (2, 2, " + c.value + ")")
                           .c_str()),
                0)
          << s.messages(s.conn);
      const uint32_t h = s.stmt();
      ASSERT_EQ(s.opt(h, 0x32030006, type), 0);
      ASSERT_EQ(s.opt(h, 0x32030007, 4), 0);
      ASSERT_EQ(s.opt(h, 0x32030009, 2), 0);
      ASSERT_EQ(s.run(h, "SELECT id, n FROM cmp_time ORDER BY id"), 0) << s.messages(h);
      ASSERT_EQ(fetch_first(s, h), (std::pair<int, int32_t>{0, 2})) << s.messages(h);
      OpResult r = set_pos(s, h, 1, OP_UPDATE, values("i", {{"11"}}), columns({2}), 1);
      EXPECT_EQ(r.status, 0) << s.messages(h);
      EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
      ASSERT_EQ(other.exec((std::string("UPDATE cmp_time SET x = ") + c.changed + " WHERE id = 2").c_str()), 0)
          << other.messages(other.conn);
      r = set_pos(s, h, 2, OP_UPDATE, values("i", {{"22"}}), columns({2}), 1);
      EXPECT_EQ(r.status, 91) << s.messages(h);
      EXPECT_EQ(r.statuses, (std::vector<uint16_t>{5}));
      EXPECT_EQ(read_forward(s, (std::string("SELECT id, n FROM cmp_time WHERE x = ") + c.changed + " ORDER BY id").c_str()),
                (std::vector<std::string>{"2|2"}));
      EXPECT_EQ(read_forward(s, "SELECT id, n FROM cmp_time ORDER BY id"), (std::vector<std::string>{"1|11", "2|2"}));
      EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
      s.stmts.pop_back();
    }
    s.exec("DROP TABLE cmp_time");
  }
  if (!any) GTEST_SKIP() << "no time with fractions of a second";
}

/* A static cursor comparing its select-list columns compares the values
 * read for them, not the rows its snapshot shows: a row it updated and
 * fetched again (the snapshot still shows the row as it was first read)
 * updates again with 0, and another writer's change of a select-list
 * column still answers 91, the other's value staying. */
TEST_P(CompareTypes, StaticCursorComparesWhatItReadNotWhatItShows) {
  s.exec("DROP TABLE cmp_shown");
  ASSERT_EQ(s.exec("CREATE TABLE cmp_shown (id INT PRIMARY KEY, n INT, v VARCHAR(10))"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("INSERT INTO cmp_shown VALUES (1, 1, 'a'), (2, 2, 'b')"), 0) << s.messages(s.conn);
  const uint32_t h = s.stmt();
  ASSERT_EQ(s.opt(h, 0x32030006, 3), 0);
  ASSERT_EQ(s.opt(h, 0x32030007, 4), 0);
  ASSERT_EQ(s.opt(h, 0x32030009, 2), 0);
  ASSERT_EQ(s.opt(h, 0x3203041A, 2), 0);
  ASSERT_EQ(s.run(h, "SELECT id, n, v FROM cmp_shown ORDER BY id"), 0) << s.messages(h);
  for (const char *n : {"11", "12", "13"}) {
    ASSERT_EQ(fetch_first(s, h), (std::pair<int, int32_t>{0, 2})) << s.messages(h);
    const OpResult r = set_pos(s, h, 1, OP_UPDATE, values("i", {{n}}), columns({2}), 1);
    EXPECT_EQ(r.status, 0) << n << s.messages(h);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2}));
  }
  ASSERT_EQ(other.exec("UPDATE cmp_shown SET v = 'o' WHERE id = 1"), 0) << other.messages(other.conn);
  ASSERT_EQ(fetch_first(s, h), (std::pair<int, int32_t>{0, 2})) << s.messages(h);
  const OpResult r = set_pos(s, h, 1, OP_UPDATE, values("i", {{"14"}}), columns({2}), 1);
  EXPECT_EQ(r.status, 91) << s.messages(h);
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{5}));
  EXPECT_EQ(read_forward(s, "SELECT id, n, v FROM cmp_shown ORDER BY id"), (std::vector<std::string>{"1|13|o", "2|2|b"}));
  EXPECT_EQ(s.t->DRV_FreeStmt(h), 0);
  s.stmts.pop_back();
  s.exec("DROP TABLE cmp_shown");
}

INSTANTIATE_TEST_SUITE_P(Databases, CompareTypes, ::testing::Values("H2", "HSQLDB", "Derby", "PostgreSQL"));

/* PostgreSQL ends a transaction's work at its first failure. A cursor
 * prepared inside a transaction the client opened (autocommit off), over a
 * table whose enumeration and money columns the database compares with no
 * parameter of the types they are read as: the prepare posts nothing of
 * the database's refusals, the client's insert before the prepare is still
 * there after the prepare and the cursor's updates, and commits with them;
 * another writer's change of the enumeration answers 5 in its row. */
TEST(CompareTypesPg, ProbeInsideTheClientsTransactionKeepsItsWork) {
  const Db db = pg_db();
  if (!db.available) GTEST_SKIP() << db.why;
  Session s, other;
  ASSERT_TRUE(s.open(db)) << s.messages(s.env);
  ASSERT_TRUE(other.open(db)) << other.messages(other.env);
  s.exec("DROP TABLE cmp_tx");
  s.exec("DROP TYPE cmp_tx_mood");
  ASSERT_EQ(s.exec("CREATE TYPE cmp_tx_mood AS ENUM ('sad', 'happy')"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("CREATE TABLE cmp_tx (id INT PRIMARY KEY, n INT, e cmp_tx_mood, m money)"), 0)
      << s.messages(s.conn);
  ASSERT_EQ(s.exec("INSERT INTO cmp_tx VALUES (1, 1, 'happy', 1.50), (2, 2, 'happy', 1.50)"), 0) << s.messages(s.conn);
  int32_t off = 0;
  ASSERT_EQ(s.t->DRV_SetOption(s.conn, 0x22030000, &off), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("INSERT INTO cmp_tx VALUES (9, 9, 'sad', 9.00)"), 0) << s.messages(s.conn);
  const uint32_t h = s.stmt();
  ASSERT_EQ(s.opt(h, 0x32030006, 1), 0);
  ASSERT_EQ(s.opt(h, 0x32030007, 4), 0);
  ASSERT_EQ(s.opt(h, 0x32030009, 2), 0);
  ASSERT_EQ(s.run(h, "SELECT id, n FROM cmp_tx WHERE id < 9 ORDER BY id"), 0) << s.messages(h);
  /* the database's answers to the probes are the layer's own: none reaches the client */
  EXPECT_EQ(s.messages(h), "");
  EXPECT_EQ(s.messages(s.conn), "");
  ASSERT_EQ(fetch_first(s, h), (std::pair<int, int32_t>{0, 2})) << s.messages(h);
  ASSERT_EQ(other.exec("UPDATE cmp_tx SET e = 'sad' WHERE id = 2"), 0) << other.messages(other.conn);
  OpResult r = set_pos(s, h, -2, OP_UPDATE, values("i", {{"101"}, {"102"}}), columns({2}), 1);
  EXPECT_EQ(r.status, 92) << s.messages(h);
  EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2, 5}));
  EXPECT_EQ(s.t->DRV_Commit(s.conn), 0) << s.messages(s.conn);
  EXPECT_EQ(read_forward(other, "SELECT id, n, CAST(e AS text), CAST(m AS text) FROM cmp_tx ORDER BY id"),
            (std::vector<std::string>{"1|101|happy|$1.50", "2|2|sad|$1.50", "9|9|sad|$9.00"}));
  int32_t on = 1;
  EXPECT_EQ(s.t->DRV_SetOption(s.conn, 0x22030000, &on), 0);
  s.exec("DROP TABLE cmp_tx");
  s.exec("DROP TYPE cmp_tx_mood");
}

/* Inside a transaction the client opened on a database that takes no
 * savepoint, neither the driver's nor the SQL statement's (the fixture
 * driver refuses both, as a database may inside a global transaction): no
 * probe runs, and the cast of a column compared as its text names the
 * character type that the driver's type information gives, with a length
 * where the database needs one (HSQLDB). A time with fractions of a second,
 * compared as its text on each database, then matches its own value: the
 * unchanged row updates, another writer's change answers 5 in its row and
 * stays, and the client's transaction commits its work. (Derby has no
 * column compared as its text.) */
class CompareWithoutSavepoint : public ::testing::TestWithParam<std::string> {};

TEST_P(CompareWithoutSavepoint, TextCastNamesTheTypeTheDriverLists) {
  Db db = db_named(GetParam(), "cmpnosp");
  if (!db.available) GTEST_SKIP() << db.why;
  Session s, other;
  ASSERT_TRUE(other.open(db)) << other.messages(other.env);
  other.exec("DROP TABLE cmp_nosp");
  ASSERT_EQ(other.exec("CREATE TABLE cmp_nosp (id INT PRIMARY KEY, n INT, x TIME(3))"), 0)
      << other.messages(other.conn);
  ASSERT_EQ(other.exec("INSERT INTO cmp_nosp VALUES (1, 1, TIME '10:11:12.5'), (2, 2, TIME '10:11:12.5')"), 0)
      << other.messages(other.conn);
  db.url = "jdbc:qmrnosp:refuse=all~url=" + db.url;
  db.driver = "qmrtest.NoSavepointDriver";
  ASSERT_TRUE(s.open(db)) << s.messages(s.env);
  int32_t off = 0;
  ASSERT_EQ(s.t->DRV_SetOption(s.conn, 0x22030000, &off), 0) << s.messages(s.conn);
  for (int type : {1, 3}) {
    SCOPED_TRACE(type == 1 ? "keyset" : "static");
    const uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, type), 0);
    ASSERT_EQ(s.opt(h, 0x32030007, 4), 0);
    ASSERT_EQ(s.opt(h, 0x32030009, 2), 0);
    ASSERT_EQ(s.run(h, "SELECT id, n FROM cmp_nosp ORDER BY id"), 0) << s.messages(h);
    EXPECT_EQ(s.messages(s.conn), "");
    ASSERT_EQ(fetch_first(s, h), (std::pair<int, int32_t>{0, 2})) << s.messages(h);
    ASSERT_EQ(other.exec("UPDATE cmp_nosp SET x = TIME '10:11:12.6' WHERE id = 2"), 0) << other.messages(other.conn);
    OpResult r = set_pos(s, h, -2, OP_UPDATE, values("i", {{"101"}, {"102"}}), columns({2}), 1);
    EXPECT_EQ(r.status, 92) << s.messages(h);
    EXPECT_EQ(r.statuses, (std::vector<uint16_t>{2, 5}));
    EXPECT_EQ(s.t->DRV_Commit(s.conn), 0) << s.messages(s.conn);
    EXPECT_EQ(read_forward(other, "SELECT id, n FROM cmp_nosp ORDER BY id"),
              (std::vector<std::string>{"1|101", "2|2"}));
    EXPECT_EQ(read_forward(other, "SELECT id FROM cmp_nosp WHERE x = TIME '10:11:12.6'"),
              (std::vector<std::string>{"2"}));
    ASSERT_EQ(other.exec("UPDATE cmp_nosp SET n = id, x = TIME '10:11:12.5'"), 0) << other.messages(other.conn);
  }
  int32_t on = 1;
  EXPECT_EQ(s.t->DRV_SetOption(s.conn, 0x22030000, &on), 0);
  other.exec("DROP TABLE cmp_nosp");
}

INSTANTIATE_TEST_SUITE_P(Databases, CompareWithoutSavepoint, ::testing::Values("H2", "HSQLDB", "PostgreSQL"));

/* The rows of a forward-only statement that its next fetch of up to n
 * rows gives, or the answer when it is not 0. */
std::vector<std::string> fetch_forward(Session &s, uint32_t h, int32_t n) {
  RowSet rs{};
  const int st = s.t->DRV_Fetch(h, n, &rs);
  std::vector<std::string> rows;
  if (st != 0) rows.push_back("answer " + std::to_string(st));
  for (int32_t r = 0; st == 0 && r < rs.rows_filled; r++) rows.push_back(row_text(rs, r));
  rs_free(&rs);
  return rows;
}

/* The rows of a keyset-driven cursor's rowset at row, or its answer when
 * it is not 0. */
std::vector<std::string> fetch_at(Session &s, uint32_t h, int32_t row) {
  StatusRowSet *out = nullptr;
  uint32_t fetched = 0;
  int32_t size = 0;
  const int st = s.t->DRV_ExtendedFetch(h, &out, row, &fetched, &size, 5);
  std::vector<std::string> rows;
  if (st != 0) rows.push_back("answer " + std::to_string(st));
  for (int32_t r = 0; st == 0 && out && r < out->rows.rows_filled; r++) rows.push_back(row_text(out->rows, r));
  srs_destroy(&out);
  return rows;
}

/* The probes of a values cursor's first analysis over a table leave what
 * the client holds on its connection as they found it (autocommit off).
 * Beside a forward-only result and a scrollable one (keyset-driven,
 * read-only, which reads its rows by key at each fetch), each read to its
 * first row, a row the client inserted, and a savepoint of its own with a
 * row inserted after it, a keyset-driven, static or dynamic cursor under
 * values concurrency is opened over a table the connection has not used
 * and fetched. The open results then read on with
 * rows 2 to 5, the client's rows are there, and a rollback to its
 * savepoint undoes the row after it alone. Walked without a failing probe,
 * and with one: a fixture driver has the database itself refuse each
 * compare of column q_refused with a parameter (at prepare, or at
 * execution with what a failure does to the transaction there), and the
 * column is compared as its text. */
class ProbesBesideOpenResults : public ::testing::TestWithParam<std::string> {};

TEST_P(ProbesBesideOpenResults, ClientsResultsWorkAndSavepointStay) {
  Db db = db_named(GetParam(), "cmpopen");
  if (!db.available) GTEST_SKIP() << db.why;
  db.url = "jdbc:qmrrefusecmp:q_refused~" + db.url;
  db.driver = "qmrtest.CompareRefusingDriver";
  Session s;
  ASSERT_TRUE(s.open_with_capabilities(db)) << s.messages(s.env);
  struct Case {
    int type;          /* 1 keyset-driven, 2 dynamic, 3 static */
    bool refused;      /* the table has the column whose compare is refused */
    bool own_savepoint;
  };
  const Case cases[] = {{1, false, true}, {3, false, true}, {2, false, true},
                        {1, true, true},  {3, true, true},  {2, true, false}};
  const size_t n = sizeof cases / sizeof cases[0];
  auto table = [](size_t i) { return "cmp_open_" + std::to_string(i); };
  s.exec("DROP TABLE cmp_open_f");
  ASSERT_EQ(s.exec("CREATE TABLE cmp_open_f (id INT PRIMARY KEY)"), 0) << s.messages(s.conn);
  ASSERT_EQ(s.exec("INSERT INTO cmp_open_f VALUES (1), (2), (3), (4), (5)"), 0) << s.messages(s.conn);
  for (size_t i = 0; i < n; i++) {
    s.exec(("DROP TABLE " + table(i)).c_str());
    const std::string q = cases[i].refused ? ", q_refused VARCHAR(10)" : "";
    ASSERT_EQ(s.exec(("CREATE TABLE " + table(i) + " (id INT PRIMARY KEY, n INT, v VARCHAR(10)" + q + ")").c_str()), 0)
        << s.messages(s.conn);
    const std::string r = cases[i].refused ? ", 'x'" : "";
    ASSERT_EQ(s.exec(("INSERT INTO " + table(i) + " VALUES (1, 1, 'a'" + r + "), (2, 2, 'b'" + r + ")").c_str()), 0)
        << s.messages(s.conn);
  }
  /* Derby takes a savepoint statement only with ON ROLLBACK RETAIN CURSORS */
  const std::string own_savepoint =
      std::string("SAVEPOINT client_sp") + (GetParam() == "Derby" ? " ON ROLLBACK RETAIN CURSORS" : "");
  int32_t off = 0;
  ASSERT_EQ(s.t->DRV_SetOption(s.conn, 0x22030000, &off), 0) << s.messages(s.conn);
  const std::vector<std::string> rest{"2", "3", "4", "5"};
  for (size_t i = 0; i < n; i++) {
    const Case &c = cases[i];
    SCOPED_TRACE("cursor type " + std::to_string(c.type) + (c.refused ? ", a probe refused" : "") +
                 (c.own_savepoint ? ", the client's savepoint" : ""));
    ASSERT_EQ(s.exec("INSERT INTO cmp_open_f VALUES (10)"), 0) << s.messages(s.conn);
    if (c.own_savepoint) {
      ASSERT_EQ(s.exec(own_savepoint.c_str()), 0) << s.messages(s.conn);
      ASSERT_EQ(s.exec("INSERT INTO cmp_open_f VALUES (11)"), 0) << s.messages(s.conn);
    }
    const char *const open = "SELECT id FROM cmp_open_f WHERE id < 6 ORDER BY id";
    const uint32_t fwd = s.stmt();
    ASSERT_EQ(s.run(fwd, open), 0) << s.messages(fwd);
    ASSERT_EQ(fetch_forward(s, fwd, 1), (std::vector<std::string>{"1"})) << s.messages(fwd);
    const uint32_t scr = s.stmt();
    ASSERT_EQ(s.opt(scr, 0x32030006, 1), 0);
    ASSERT_EQ(s.opt(scr, 0x32030009, 1), 0);
    ASSERT_EQ(s.run(scr, open), 0) << s.messages(scr);
    ASSERT_EQ(fetch_at(s, scr, 1), (std::vector<std::string>{"1"})) << s.messages(scr);
    const uint32_t h = s.stmt();
    ASSERT_EQ(s.opt(h, 0x32030006, c.type), 0);
    ASSERT_EQ(s.opt(h, 0x32030007, 4), 0);
    ASSERT_EQ(s.opt(h, 0x32030009, 2), 0);
    ASSERT_EQ(s.run(h, ("SELECT id, n FROM " + table(i) + " ORDER BY id").c_str()), 0) << s.messages(h);
    ASSERT_EQ(s.state(h)->concurrency, 4);
    ASSERT_EQ(fetch_first(s, h), (std::pair<int, int32_t>{0, 2})) << s.messages(h);
    if (c.refused) {
      /* the probe was refused: the column is compared as its text */
      bool text = false;
      for (uint32_t k = 0; k < scs_p_CompareCount(s.state(h)); k++) {
        const ColumnRef *col = scs_p_CompareColumn(s.state(h), k);
        if (strstr(col->column, "q_refused") || strstr(col->column, "Q_REFUSED")) text = col->cmp_form == SCR_CMP_TEXT;
      }
      EXPECT_TRUE(text);
    }
    EXPECT_EQ(fetch_forward(s, fwd, 10), rest) << s.messages(fwd);
    std::vector<std::string> scrolled;
    for (int32_t k = 2; k <= 5; k++) {
      const std::vector<std::string> row = fetch_at(s, scr, k);
      scrolled.insert(scrolled.end(), row.begin(), row.end());
    }
    EXPECT_EQ(scrolled, rest) << s.messages(scr);
    EXPECT_EQ(read_forward(s, "SELECT id FROM cmp_open_f ORDER BY id"),
              (c.own_savepoint ? std::vector<std::string>{"1", "2", "3", "4", "5", "10", "11"}
                               : std::vector<std::string>{"1", "2", "3", "4", "5", "10"}));
    if (c.own_savepoint) {
      EXPECT_EQ(s.exec("ROLLBACK TO SAVEPOINT client_sp"), 0) << s.messages(s.conn);
      EXPECT_EQ(read_forward(s, "SELECT id FROM cmp_open_f ORDER BY id"),
                (std::vector<std::string>{"1", "2", "3", "4", "5", "10"}));
    }
    for (uint32_t stmt : {h, scr, fwd}) {
      EXPECT_EQ(s.t->DRV_FreeStmt(stmt), 0);
      s.stmts.pop_back();
    }
    ASSERT_EQ(s.t->DRV_Rollback(s.conn), 0) << s.messages(s.conn);
  }
  int32_t on = 1;
  EXPECT_EQ(s.t->DRV_SetOption(s.conn, 0x22030000, &on), 0);
  s.exec("DROP TABLE cmp_open_f");
  for (size_t i = 0; i < n; i++) s.exec(("DROP TABLE " + table(i)).c_str());
}

INSTANTIATE_TEST_SUITE_P(Databases, ProbesBesideOpenResults, ::testing::Values("H2", "HSQLDB", "Derby", "PostgreSQL"));

}  // namespace
