#ifndef QMR_CURSOR_TESTS_SCROLL_FIXTURE_H
#define QMR_CURSOR_TESTS_SCROLL_FIXTURE_H
/* The cursor layer's tests run the agent's own driver stack (cursor layer
 * over the JDBC bridge) in process against H2 and, through
 * tests/pg/with_pg.sh, PostgreSQL: a client session calls the topmost
 * table's slots as the procedures do. Include from one file per
 * executable. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/engine.h"
#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/scs.h"
#include "jdbc/j-entries.h"
#include "jdbc/j-records.h"
#include "jdbc/tests/bridge_fixture.h"
#include "support/utf8.h"

namespace scroll_test {

using bridge_test::CLIENT_A;

/* One database the tests connect to. */
struct Db {
  const char *name;
  std::string driver, url, user, password;
  bool available;
  std::string why;
};

inline std::string read_first_line(const char *path) {
  std::string out;
  FILE *f = fopen(path, "r");
  if (!f) return out;
  int ch;
  while ((ch = fgetc(f)) != EOF && ch != '\n' && ch != '\r') out.push_back(static_cast<char>(ch));
  fclose(f);
  return out;
}

inline Db h2_db(const std::string &name) {
  return {"H2", "org.h2.Driver", "jdbc:h2:mem:" + name + ";DB_CLOSE_DELAY=-1", "sa", "", true, ""};
}

inline Db pg_db() {
  Db d{"PostgreSQL", "org.postgresql.Driver", "", "", "", false, ""};
  const char *url = getenv("QMR_PG_URL");
  const char *user = getenv("QMR_PG_USER");
  const char *pw = getenv("QMR_PG_PASSWORD_FILE");
  if (!url || !*url || !user || !pw) {
    d.why = "QMR_PG_URL is not set (run the tests through tests/pg/with_pg.sh)";
    return d;
  }
  d.url = url;
  d.user = user;
  d.password = read_first_line(pw);
  d.available = true;
  return d;
}

/* One of the four databases by name: H2, HSQLDB and Derby in memory under
 * the name `mem` (in the one VM of the process, where Derby boots once),
 * else the PostgreSQL test server. */
inline Db db_named(const std::string &which, const std::string &mem) {
  if (which == "H2") return h2_db(mem);
  if (which == "HSQLDB") return {"HSQLDB", "org.hsqldb.jdbc.JDBCDriver", "jdbc:hsqldb:mem:" + mem, "SA", "", true, ""};
  if (which == "Derby")
    return {"Derby", "org.apache.derby.jdbc.EmbeddedDriver", "jdbc:derby:memory:" + mem + ";create=true", "app", "",
            true, ""};
  return pg_db();
}

/* The agent's stack, built once; every test calls its topmost table. */
inline const DRV_Entries *stack() {
  static DRV_Engine engine{};
  static bool built = false;
  if (!built) {
    std::string cp = std::string(QMR_JAVA_TEST_CLASSES) +
                     ":/usr/share/java/h2.jar:/usr/share/java/hsqldb.jar:/usr/share/java/derby.jar"
                     ":/usr/share/java/postgresql.jar";
    setenv("CLASSPATH", cp.c_str(), 1);
    setenv("QMR_JVM_OPTS", "-Duser.timezone=UTC -Dfile.encoding=UTF-8 -Xmx256m", 1);
    EXPECT_EQ(initDatabaseEngine(&engine, 0), 0);
    built = true;
  }
  return engine.entries;
}

/* A client session: environment and connection through the stack. */
struct Session {
  DrvCallOwnerScope scope{CLIENT_A};
  const DRV_Entries *t = stack();
  uint32_t env = 0, conn = 0;
  std::vector<uint32_t> stmts;

  /* options: the client's options (the UTF-8 mode's four bytes), none for
   * narrow mode. */
  bool open(const Db &db, const char *options = nullptr) {
    if (t->DRV_AllocEnv(nullptr, &env) != 0) return false;
    char buf[16] = "";
    if (t->DRV_GetInfo(env, JDBC_HANDSHAKE_ITEM, buf, sizeof buf, nullptr) != 0) return false;
    bridge_test::Record r(db.driver.c_str(), db.url.c_str(), db.user.c_str(), db.password.c_str(), 0, options);
    return t->DRV_Connect(env, &r.r, &conn) == 0;
  }
  /* open, as a client that asked for the capabilities and so may open
   * dynamic cursors. */
  bool open_with_capabilities(const Db &db) {
    char caps[32];
    uint32_t len = 0;
    return open(db) && t->DRV_GetInfo(conn, 0x21010010, caps, sizeof caps, &len) == 0;
  }
  ~Session() {
    for (uint32_t s : stmts) t->DRV_FreeStmt(s);
    if (conn) t->DRV_Disconnect(conn);
    if (env) t->DRV_FreeEnv(env);
  }
  uint32_t stmt() {
    uint32_t h = 0;
    EXPECT_EQ(t->DRV_AllocStmt(conn, &h), 0);
    stmts.push_back(h);
    return h;
  }
  int opt(uint32_t h, uint32_t code, int32_t v) { return t->DRV_SetOption(h, code, &v); }
  int run(uint32_t h, const char *sql) {
    int st = t->DRV_Prepare(h, sql);
    return st ? st : t->DRV_Execute(h);
  }
  /* Executes sql on a fresh forward-only statement. */
  int exec(const char *sql) {
    uint32_t h = 0;
    if (int st = t->DRV_AllocStmt(conn, &h)) return st;
    int st = run(h, sql);
    t->DRV_FreeStmt(h);
    return st;
  }
  std::string messages(uint32_t h) { return bridge_test::drained_text(h); }
  ScrollState *state(uint32_t h) {
    JStmt *s = jdbc_stmt_lookup(h);
    return s ? &s->scroll : nullptr;
  }
};

/* Row r of a row set as text: values joined by '|', NULL as "-", bytes as
 * x and their hexadecimal digits. */
inline std::string row_text(const RowSet &rs, int32_t r) {
  std::string out;
  for (uint16_t c = 0; c < rs.cols_used; c++) {
    if (c) out += '|';
    const ColumnBuffer &b = rs.cols[c];
    if (b.ind[r] != 0) {
      out += '-';
      continue;
    }
    const unsigned char *p = rs_slot(&b, r);
    char tmp[64];
    switch (b.type) {
      case RST_LONG: { int32_t v; memcpy(&v, p, 4); snprintf(tmp, sizeof tmp, "%d", v); out += tmp; break; }
      case RST_SHORT: { int16_t v; memcpy(&v, p, 2); snprintf(tmp, sizeof tmp, "%d", v); out += tmp; break; }
      case RST_DOUBLE: { double v; memcpy(&v, p, 8); snprintf(tmp, sizeof tmp, "%g", v); out += tmp; break; }
      case RST_UTINYINT: out += p[0] ? "1" : "0"; break;
      case RST_STRING: out += reinterpret_cast<const char *>(p); break;
      case RST_VARCHAR32: {
        uint32_t n;
        memcpy(&n, p, 4);
        out.append(reinterpret_cast<const char *>(p) + 4, n);
        break;
      }
      case RST_LONGCHAR: {
        LongValue v;
        memcpy(&v, p, sizeof v);
        if (v.buf) out.append(static_cast<const char *>(v.buf), v.size);
        break;
      }
      case RST_WSTRING: { /* UTF-8 mode's texts */
        char *u = ucs4_to_utf8_dup(reinterpret_cast<const wchar_t *>(p));
        out += u ? u : "?";
        free(u);
        break;
      }
      case RST_BINARY: case RST_VARBIN32: { /* bytes in hexadecimal, after an x */
        uint32_t n = b.elem_len;
        if (b.type == RST_VARBIN32) {
          memcpy(&n, p, 4);
          p += 4;
        }
        out += 'x';
        for (uint32_t i = 0; i < n; i++) {
          snprintf(tmp, sizeof tmp, "%02x", p[i]);
          out += tmp;
        }
        break;
      }
      default: out += "?"; break;
    }
  }
  return out;
}

/* Every row of a forward-only SELECT, read through the stack. */
inline std::vector<std::string> read_forward(Session &s, const char *sql) {
  std::vector<std::string> rows;
  uint32_t h = 0;
  if (s.t->DRV_AllocStmt(s.conn, &h) != 0) return rows;
  if (s.run(h, sql) == 0) {
    for (;;) {
      RowSet rs{};
      if (s.t->DRV_Fetch(h, 50, &rs) != 0) {
        rs_free(&rs);
        break;
      }
      for (int32_t r = 0; r < rs.rows_filled; r++) rows.push_back(row_text(rs, r));
      int32_t n = rs.rows_filled;
      rs_free(&rs);
      if (n < 50) break;
    }
  }
  s.t->DRV_FreeStmt(h);
  return rows;
}

/* A values row set: each cell "-" for NULL, "~" for a row the client
 * skips (first column only), else a value of the column's kind ('i' INT,
 * 's' text). Owned by whoever it is handed to. */
inline RowSet *values(const std::string &kinds, const std::vector<std::vector<std::string>> &rows) {
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  EXPECT_EQ(rs_init(rs, static_cast<uint16_t>(kinds.size())), 0);
  for (size_t c = 0; c < kinds.size(); c++) {
    rs->cols[c].type = kinds[c] == 'i' ? RST_LONG : RST_STRING;
    rs->cols[c].elem_len = kinds[c] == 'i' ? 4 : 41;
  }
  rs->cols_used = static_cast<uint16_t>(kinds.size());
  EXPECT_EQ(rs_alloc_rows(rs, static_cast<int32_t>(rows.size())), 0);
  for (size_t r = 0; r < rows.size(); r++) {
    for (size_t c = 0; c < kinds.size(); c++) {
      const std::string &v = rows[r][c];
      ColumnBuffer &b = rs->cols[c];
      if (v == "-" || v == "~") {
        b.ind[r] = v == "~" ? -4 : -1;
        continue;
      }
      b.ind[r] = 0;
      if (kinds[c] == 'i') {
        int32_t n = std::stoi(v);
        memcpy(rs_slot(&b, static_cast<int32_t>(r)), &n, 4);
      } else {
        memcpy(rs_slot(&b, static_cast<int32_t>(r)), v.c_str(), v.size() + 1);
      }
    }
  }
  rs->rows_filled = static_cast<int32_t>(rows.size());
  return rs;
}

inline uint16_t *columns(std::initializer_list<uint16_t> c) {
  uint16_t *a = static_cast<uint16_t *>(malloc(sizeof(uint16_t) * c.size()));
  std::copy(c.begin(), c.end(), a);
  return a;
}

}  // namespace scroll_test

#endif
