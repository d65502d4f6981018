/* Client text through the wire, on H2, HSQLDB and PostgreSQL, in UTF-8 mode
 * and in the platform mode of an agent whose VM reads UTF-8 (the
 * multi-threaded build) and of one whose VM reads Shift_JIS (the
 * single-threaded build). Parameter rows travel as bytes written by hand
 * from the row-set wire format (types 17, 20 and 15, and wide types 25 and
 * 26), so no codec of ours stands between the test and the agent. What was
 * stored is read by the database itself, against its own Unicode escapes
 * (U&'...' in ASCII SQL text) and its character length; what the drivers
 * do with lone surrogate units (pgjdbc's setString writes '?') is what
 * plain JDBC does with the same Java string.
 * - Text that is not valid in the client's encoding (malformed UTF-8 of
 *   every kind, malformed Shift_JIS, a wide value above U+10FFFF), as a
 *   parameter and as a literal, is refused with 121 (22018) and a message
 *   naming the parameter or the SQL text; nothing is stored.
 * - Valid text of every kind is stored exactly, and read back exactly.
 * - Surrogate values of wide text and of UTF-8-mode text are the UTF-16
 *   units they are: a pair is one character beyond the BMP, a lone unit is
 *   passed on as JDBC's setString passes it; never U+FFFD.
 * - The way back: a character beyond the BMP and a lone unit held by the
 *   database reach each client intact (32-bit values, their UTF-8), or as
 *   the '?' of the narrow conversion where the VM's charset lacks them. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e_util.h"
#include "tests/client/qclient.h"
#include "tests/support/test_env.h"
#include "wire_client.h"

using namespace e2e;
using qmrtest::DbKind;

namespace {

const char kUtf8Mode[] = "\x57\x7F\x01\x01";

/* An agent build and the charset its VM reads platform-mode text in. */
struct Config {
  const char *name;
  const char *agent;
  const char *charset;
};
const Config kConfigs[] = {
    {"Utf8VmMultiThreaded", AGENT_MT, "UTF-8"},
    {"ShiftJisVmSingleThreaded", AGENT_ST, "Shift_JIS"},
};

/* What each database does with values whose storage differs. */
struct Db {
  DbKind kind;
  int pair_length; /* CHAR_LENGTH of U+1F600 */
  /* What plain JDBC stores for "a\uD800b" and "a\uDC00b", as SQL: through
   * setString, and through setCharacterStream over a StringReader (the
   * setter of long text targets). */
  const char *lone_high, *lone_low, *lone_high_stream, *lone_low_stream;
  bool holds_nul; /* a text may hold U+0000 */
};
const Db kDbs[] = {
    {qmrtest::DB_H2, 2, "U&'a\\D800b'", "U&'a\\DC00b'", "'a?b'", "'a?b'", true},
    {qmrtest::DB_HSQLDB, 2, "U&'a\\D800b'", "U&'a\\DC00b'", "U&'a\\D800b'", "U&'a\\DC00b'", true},
    {qmrtest::DB_POSTGRES, 1, "'a?b'", "'a?b'", "'a?b'", "'a?b'", false},
};

/* ---- Wire bytes, written from the row-set wire format ---------------------- */

Bytes str_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

/* Bytes padded with zeros to a multiple of four. */
Bytes padded(const std::string &s) {
  Bytes b = str_bytes(s);
  while (b.size() % 4) b.push_back(0);
  return b;
}

/* One parameter column of a one-row set: its type, element length and the
 * value after the row's indicator 0. */
struct Column {
  uint32_t type, elem_len;
  Bytes value;
};
Column int_col(int32_t v) { return {RST_LONG, 4, be32(static_cast<uint32_t>(v))}; }
/* Type 17: an XDR string (count, bytes, padding), element length 41. */
Column string_col(const std::string &b) { return {RST_STRING, 41, cat({be32(b.size()), padded(b)})}; }
/* Type 20: count, bytes, padding; element length 44 (room for 40). */
Column varchar32_col(const std::string &b) { return {RST_VARCHAR32, 44, cat({be32(b.size()), padded(b)})}; }
/* Type 15: size, bytes, padding. */
Column longchar_col(const std::string &b) { return {RST_LONGCHAR, 16, cat({be32(b.size()), padded(b)})}; }
/* Types 25 and 26: the character count, then the wide text: its UTF-8 byte
 * count, the bytes, padding. Type 25's element length holds 40
 * characters and the terminator. */
Column wstring_col(uint32_t chars, const std::string &utf8) {
  return {RST_WSTRING, 164, cat({be32(chars), be32(utf8.size()), padded(utf8)})};
}
Column longwchar_col(uint32_t chars, const std::string &utf8) {
  return {RST_LONGWCHAR, 16, cat({be32(chars), be32(utf8.size()), padded(utf8)})};
}

/* The arguments of procedure 13 (set parameters): the statement handle, a
 * present row set of one row. */
Bytes set_params_args(uint32_t stmt, const std::vector<Column> &cols) {
  Bytes out = cat({be32(stmt), be32(1), be32(static_cast<uint32_t>(cols.size())), be32(1)});
  for (const Column &c : cols) out = cat({out, be32(c.type), be32(c.elem_len), be32(0), c.value});
  return out;
}

int xdr_raw_args(XdrStream *xdrs, void *obj) {
  Bytes *b = static_cast<Bytes *>(obj);
  if (xdrs->x_op != XDR_ENCODE) return 1;
  return xdr_opaque(xdrs, b->data(), static_cast<uint32_t>(b->size()));
}

std::string unique_table(const char *what) {
  static int n = 0;
  return std::string("qx_text_") + what + "_" + std::to_string(getpid()) + "_" + std::to_string(++n);
}

/* ---- A client of one agent -------------------------------------------------- */

struct Agent {
  Server srv;
  QClient *qc = nullptr;
  std::string why;

  bool start(const Config &c) {
    std::string opts = std::string("-Duser.timezone=UTC -Dfile.encoding=") + c.charset + " -Xmx256m";
    if (!qmrtest::start_agent(&srv, c.agent, {"--tcp-only"}, {}, opts.c_str())) return fail("agent start");
    qc = open_loopback(srv.tcp_port);
    return qc ? true : fail("no connection");
  }
  bool fail(const std::string &w) {
    why = w + "; agent said: " + srv.stderr_text();
    return false;
  }
  ~Agent() {
    if (qc) qc_close(qc);
  }
};

/* One connection (an environment of its own) and statement, and the table
 * of the test using it. */
struct Conn {
  Agent *a;
  uint32_t env = 0, conn = 0, stmt = 0;
  bool utf8;
  std::string table;

  Conn(Agent *agent, bool utf8_mode) : a(agent), utf8(utf8_mode) {}
  bool open(const qmrtest::DriverEnv &t) {
    if (!open_connection(a->qc, t.info.driver_class, t.url.c_str(), t.user.c_str(), t.password.c_str(), &env,
                         &conn, utf8 ? kUtf8Mode : nullptr))
      return false;
    HandleRes hr{};
    if (qc_AllocStmt(a->qc, &conn, &hr) != 0 || hr.status) return false;
    stmt = hr.handle;
    return true;
  }
  int call(uint32_t proc) {
    int32_t res = -1;
    uint32_t h = stmt;
    return qc_call(a->qc, proc, &h, &res) == 0 ? res : -1;
  }
  int prepare(const std::string &sql) {
    PrepareArgs p{stmt, const_cast<char *>(sql.c_str())};
    int32_t res = -1;
    return qc_Prepare(a->qc, &p, &res) == 0 ? res : -1;
  }
  int run(const std::string &sql) {
    int st = prepare(sql);
    return st ? st : call(14);
  }
  std::string errors() { return pending_messages(a->qc, stmt); }
  /* sql with "{t}" replaced by the table. */
  std::string t(std::string sql) const {
    for (size_t at; (at = sql.find("{t}")) != std::string::npos;) sql.replace(at, 3, table);
    return sql;
  }
  /* INSERT INTO {t} VALUES (?, ?) executed with one row of two columns
   * sent as the given wire bytes, the second described as SQL type
   * target: the execute's status. */
  int insert(const Column &id, const Column &value, int32_t target) {
    if (int st = prepare(t("INSERT INTO {t} VALUES (?, ?)"))) return st;
    ParamDesc d[] = {{4, RST_LONG, 0, 0, 1}, {target, static_cast<int32_t>(value.type), 40, 0, 1}};
    SetParamDescsArgs da{stmt, {2, d}};
    int32_t res = -1;
    if (qc_SetParamDescs(a->qc, &da, &res) != 0 || res) return -2;
    Bytes args = set_params_args(stmt, {id, value});
    XdrProc xa, xr;
    uint32_t size;
    qc_codecs(13, &xa, &xr, &size);
    res = -1;
    if (qc_call_raw(a->qc, 13, xdr_raw_args, &args, xr, &res, size) != 0 || res) return -3;
    return call(14);
  }
  /* The first column of every row of a query, as text ("NULL" for NULL):
   * narrow texts as their bytes, wide ones as "U+XXXX" lists of their
   * values, integers in decimal. */
  std::vector<std::string> column(const std::string &sql) {
    std::vector<std::string> out;
    if (run(sql)) return {"(query failed: " + errors() + ")"};
    FetchArgs fa{stmt, 100};
    FetchRes fr{};
    if (qc_Fetch(a->qc, &fa, &fr) != 0 || fr.status) return {"(fetch failed: " + errors() + ")"};
    for (int r = 0; r < fr.rows.rows_filled; r++) out.push_back(value_at(&fr.rows.cols[0], r));
    qc_free(20, &fr);
    return out;
  }
  static std::string value_at(const ColumnBuffer *col, int r) {
    if (col->ind[r] == -1) return "NULL";
    const unsigned char *p = rs_slot(col, r);
    LongValue lv;
    memcpy(&lv, p, sizeof lv);
    if (col->type == RST_LONGCHAR) return lv.buf ? std::string(static_cast<char *>(lv.buf), lv.size) : "";
    if (col->type == RST_LONGWCHAR) {
      std::string s = "U+";
      for (uint32_t i = 0; lv.buf && i < lv.size; i++) {
        char b[16];
        snprintf(b, sizeof b, "%s%04X", i ? " U+" : "", static_cast<unsigned>(static_cast<uint32_t *>(lv.buf)[i]));
        s += b;
      }
      return s;
    }
    if (col->type == RST_STRING || col->type == RST_CHAR) return reinterpret_cast<const char *>(p);
    if (col->type == RST_LONG) {
      int32_t v;
      memcpy(&v, p, 4);
      return std::to_string(v);
    }
    return "(wire type " + std::to_string(col->type) + ")";
  }
};

/* One agent per configuration and its connections, kept for every test of
 * the program (the agent stops when the program ends). */
struct Shared {
  std::unique_ptr<Agent> agent;
  std::map<std::pair<int, bool>, std::unique_ptr<Conn>> conns;
};

class TextWire : public testing::TestWithParam<Config> {
 public:
  Agent *agent = nullptr;
  void SetUp() override {
    static std::map<std::string, Shared> shared;
    s_ = &shared[GetParam().name];
    if (!s_->agent) {
      s_->agent = std::make_unique<Agent>();
      ASSERT_TRUE(s_->agent->start(GetParam())) << s_->agent->why;
    }
    agent = s_->agent.get();
    ASSERT_TRUE(agent->srv.alive()) << agent->srv.stderr_text();
  }
  bool sjis() const { return std::string(GetParam().charset) == "Shift_JIS"; }
  /* The connections to db in UTF-8 mode and in platform mode, each with a
   * new table (id INT, v VARCHAR(40)) for body, dropped after it. */
  void each_connection(const Db &db, void (*body)(TextWire *, const Db &, Conn &)) {
    qmrtest::DriverEnv env = qmrtest::driver_env(db.kind, std::string("text_") + GetParam().name);
    if (db.kind == qmrtest::DB_POSTGRES && !env.available && env.error.empty()) return; /* no server */
    ASSERT_TRUE(env.error.empty()) << env.error;
    ASSERT_TRUE(env.available) << env.why;
    for (bool utf8 : {true, false}) {
      SCOPED_TRACE(std::string(qmrtest::kDrivers[db.kind].name) + (utf8 ? ", UTF-8 mode" : ", platform mode"));
      std::unique_ptr<Conn> &c = s_->conns[{db.kind, utf8}];
      if (!c) {
        c = std::make_unique<Conn>(agent, utf8);
        ASSERT_TRUE(c->open(env)) << agent->srv.stderr_text();
      }
      c->table = unique_table(utf8 ? "u" : "p");
      ASSERT_EQ(c->run(c->t("CREATE TABLE {t} (id INT, v VARCHAR(40))")), 0) << c->errors();
      body(this, db, *c);
      EXPECT_EQ(c->run(c->t("DROP TABLE {t}")), 0) << c->errors();
    }
  }

 private:
  Shared *s_ = nullptr;
};

std::string param_refused(const char *encoding) {
  return std::string("[JDBC Server]Parameter 2: text not valid in the client's character encoding (") + encoding +
         ")[SQLSTATE:22018]";
}

/* Text that is not valid in the client's encoding, as a parameter of each
 * narrow type (17, 20, 15 bound as LONGVARCHAR) and as a literal: 121 with
 * a message naming the parameter or the SQL text, and nothing stored. */
TEST_P(TextWire, InvalidTextIsRefusedNamingItAndNothingIsStored) {
  for (const Db &db : kDbs) {
    each_connection(db, [](TextWire *self, const Db &, Conn &c) {
      const bool sjis = !c.utf8 && self->sjis();
      const char *encoding = sjis ? "Shift_JIS" : "UTF-8";
      struct Bad {
        const char *what;
        std::string bytes;
      };
      std::vector<Bad> bad;
      if (sjis) {
        bad = {{"a lead byte with a trail byte out of range", "A\x81 B"},
               {"a lead byte with 0x7F after it", "A\x82\x7F" "B"},
               {"a lead byte cut at the end", "AB\x81"},
               {"an undefined byte", "A\x80" "B"},
               {"an undefined byte", "A\xFD" "B"}};
      } else {
        bad = {{"an overlong form", "A\xC0\xAF" "B"},
               {"a five-byte form", "A\xF8\x88\x80\x80\x80" "B"},
               {"a cut sequence", "A\xE2\x82"},
               {"a cut sequence before a character", "A\xE2\x82" "B"},
               {"a lone continuation byte", "A\x80" "B"},
               {"a value above U+10FFFF", "A\xF4\x90\x80\x80" "B"}};
        /* Java's UTF-8 has no surrogate values: platform mode refuses them. */
        if (!c.utf8) bad.push_back({"a surrogate value", "A\xED\xA0\x80" "B"});
      }
      for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        const struct {
          Column col;
          int32_t target;
        } forms[] = {{string_col(b.bytes), 12}, {varchar32_col(b.bytes), 12}, {longchar_col(b.bytes), -1}};
        for (const auto &f : forms) {
          EXPECT_EQ(c.insert(int_col(1), f.col, f.target), 121) << "wire type " << f.col.type;
          EXPECT_EQ(c.errors(), param_refused(encoding)) << "wire type " << f.col.type;
        }
        EXPECT_EQ(c.run(c.t("INSERT INTO {t} VALUES (2, '" + b.bytes + "')")), 121);
        EXPECT_EQ(c.errors(), std::string("[JDBC Server]SQL text: text not valid in the client's character "
                                          "encoding (") + encoding + ")[SQLSTATE:22018]");
      }
      /* A wide value above U+10FFFF (its four-byte form on the wire). */
      EXPECT_EQ(c.insert(int_col(3), wstring_col(2, "A\xF4\x90\x80\x80"), -9), 121);
      EXPECT_EQ(c.errors(), param_refused("32-bit wide characters"));
      EXPECT_EQ(c.column(c.t("SELECT CAST(COUNT(*) AS INT) FROM {t}")), std::vector<std::string>{"0"});
    });
  }
}

/* Valid text of every kind, as parameters of each type and as literals, is
 * what the database holds (its own escapes say so), and comes back as it
 * was sent. In UTF-8 mode surrogate values are units of their own: the
 * three-byte forms of a pair store the character beyond the BMP. */
TEST_P(TextWire, ValidTextIsStoredExactlyAndReadBack) {
  for (const Db &db : kDbs) {
    each_connection(db, [](TextWire *self, const Db &db, Conn &c) {
      const bool sjis = !c.utf8 && self->sjis();
      struct Good {
        std::string bytes; /* in the client's encoding */
        const char *same;  /* the database's own escape of the same text */
        int length;        /* its CHAR_LENGTH (-1: the database's pair length) */
        std::string back;  /* as fetched (wide results as their values) */
      };
      std::vector<Good> good;
      if (sjis) {
        good = {{"\x93\xFA\x96\x7B", "U&'\\65E5\\672C'", 2, "\x93\xFA\x96\x7B"},
                {"\x95\x5C\x83\x5C", "U&'\\8868\\30BD'", 2, "\x95\x5C\x83\x5C"}, /* second bytes 0x5C */
                {"\xB1", "U&'\\FF71'", 1, "\xB1"},
                /* The bytes of an overlong UTF-8 form are two valid characters here. */
                {"A\xC0\xAF" "B", "U&'A\\FF80\\FF6FB'", 4, "A\xC0\xAF" "B"},
                {"caf\x81\x40", "U&'caf\\3000'", 4, "caf\x81\x40"}};
      } else {
        const bool w = c.utf8; /* UTF-8 mode fetches VARCHAR as wide text */
        good = {{"h\xC3\xA9", "U&'h\\00E9'", 2, w ? "U+0068 U+00E9" : "h\xC3\xA9"},
                {"\xE2\x82\xAC", "U&'\\20AC'", 1, w ? "U+20AC" : "\xE2\x82\xAC"},
                {"\xE6\x97\xA5\xE6\x9C\xAC", "U&'\\65E5\\672C'", 2, w ? "U+65E5 U+672C" : "\xE6\x97\xA5\xE6\x9C\xAC"},
                {"e\xCC\x81", "U&'e\\0301'", 2, w ? "U+0065 U+0301" : "e\xCC\x81"},
                {"\xEF\xBB\xBFx", "U&'\\FEFFx'", 2, w ? "U+FEFF U+0078" : "\xEF\xBB\xBFx"},
                {"\xF0\x9F\x98\x80", "U&'\\D83D\\DE00'", -1, w ? "U+1F600" : "\xF0\x9F\x98\x80"},
                {"\xF0\x9D\x84\x9E", "U&'\\D834\\DD1E'", -1, w ? "U+1D11E" : "\xF0\x9D\x84\x9E"}};
        if (c.utf8) good.push_back({"\xED\xA0\xBD\xED\xB8\x80", "U&'\\D83D\\DE00'", -1, "U+1F600"});
      }
      int id = 0;
      for (const Good &g : good) {
        SCOPED_TRACE(testing::PrintToString(g.bytes));
        const int first = id + 1;
        EXPECT_EQ(c.insert(int_col(++id), string_col(g.bytes), 12), 0) << c.errors();
        EXPECT_EQ(c.insert(int_col(++id), varchar32_col(g.bytes), 12), 0) << c.errors();
        EXPECT_EQ(c.insert(int_col(++id), longchar_col(g.bytes), -1), 0) << c.errors();
        EXPECT_EQ(c.run(c.t("INSERT INTO {t} VALUES (" + std::to_string(++id) + ", '" + g.bytes + "')")), 0)
            << c.errors();
        const int length = g.length < 0 ? db.pair_length : g.length;
        const std::string range = " WHERE id BETWEEN " + std::to_string(first) + " AND " + std::to_string(id);
        EXPECT_EQ(c.column(c.t(std::string("SELECT CASE WHEN v = ") + g.same + " AND CHAR_LENGTH(v) = " +
                               std::to_string(length) + " THEN 1 ELSE 0 END FROM {t}" + range + " ORDER BY id")),
                  std::vector<std::string>(4, "1"));
        EXPECT_EQ(c.column(c.t("SELECT v FROM {t}" + range + " ORDER BY id")), std::vector<std::string>(4, g.back));
      }
      /* U+0000 inside counted values (types 20 and 15), where the database
       * holds it. */
      if (db.holds_nul) {
        const std::string nul("a\0b", 3);
        EXPECT_EQ(c.insert(int_col(100), varchar32_col(nul), 12), 0) << c.errors();
        EXPECT_EQ(c.insert(int_col(101), longchar_col(nul), -1), 0) << c.errors();
        EXPECT_EQ(c.column(c.t("SELECT CASE WHEN v = U&'a\\0000b' THEN 1 ELSE 0 END FROM {t} "
                               "WHERE id >= 100 ORDER BY id")),
                  (std::vector<std::string>{"1", "1"}));
      }
    });
  }
}

/* Wide parameters (types 25 and 26, in either mode) and UTF-8-mode texts
 * holding surrogate values in their three-byte forms: the pair stores
 * U+1F600, a lone unit what plain JDBC's setString stores for it (or the
 * database's refusal), never U+FFFD. */
TEST_P(TextWire, SurrogateValuesBecomeTheUtf16UnitsTheyAre) {
  for (const Db &db : kDbs) {
    each_connection(db, [](TextWire *, const Db &db, Conn &c) {
      struct Case {
        const char *what;
        uint32_t chars;
        std::string utf8;               /* the wire's bytes: each unit in its three-byte form */
        const char *same, *same_stream; /* what the database holds then */
        int length;
      } cases[] = {
          {"a pair", 2, "\xED\xA0\xBD\xED\xB8\x80", "U&'\\D83D\\DE00'", "U&'\\D83D\\DE00'", db.pair_length},
          {"a lone high unit", 3, "a\xED\xA0\x80" "b", db.lone_high, db.lone_high_stream, 3},
          {"a lone low unit", 3, "a\xED\xB0\x80" "b", db.lone_low, db.lone_low_stream, 3},
      };
      int id = 0;
      for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        struct Form {
          Column col;
          int32_t target;
          const char *same;
        };
        std::vector<Form> forms = {{wstring_col(k.chars, k.utf8), -9, k.same},
                                   {longwchar_col(k.chars, k.utf8), -10, k.same_stream}};
        if (c.utf8) forms.push_back({string_col(k.utf8), 12, k.same});
        for (const Form &f : forms) {
          SCOPED_TRACE("wire type " + std::to_string(f.col.type));
          ASSERT_EQ(c.insert(int_col(++id), f.col, f.target), 0) << c.errors();
          EXPECT_EQ(c.column(c.t("SELECT CASE WHEN v = " + std::string(f.same) + " AND CHAR_LENGTH(v) = " +
                                 std::to_string(k.length) + " THEN 1 ELSE 0 END FROM {t} WHERE id = " +
                                 std::to_string(id))),
                    std::vector<std::string>{"1"});
        }
      }
      EXPECT_EQ(c.column(c.t("SELECT CAST(COUNT(*) AS INT) FROM {t} WHERE v LIKE U&'%\\FFFD%'")),
                std::vector<std::string>{"0"});
    });
  }
}

/* Characters the database holds, written in its own escapes, reach the
 * client: U+1F600 as the value 0x1F600 in UTF-8 mode (wide results) and as
 * its four bytes with a UTF-8 VM; a lone unit as its value, or as the '?'
 * of the narrow conversion. A VM reading Shift_JIS lacks U+1F600: the
 * narrow client gets '?' for it. */
TEST_P(TextWire, CharactersOfTheDatabaseReachTheClientIntact) {
  for (const Db &db : kDbs) {
    each_connection(db, [](TextWire *self, const Db &db, Conn &c) {
      ASSERT_EQ(c.run(c.t("INSERT INTO {t} VALUES (1, U&'x\\D83D\\DE00y')")), 0) << c.errors();
      const bool lone = db.kind != qmrtest::DB_POSTGRES; /* PostgreSQL holds no lone unit */
      if (lone) {
        ASSERT_EQ(c.run(c.t("INSERT INTO {t} VALUES (2, U&'a\\D800b')")), 0) << c.errors();
      }
      std::vector<std::string> want;
      if (c.utf8) want = {"U+0078 U+1F600 U+0079", "U+0061 U+D800 U+0062"};
      else if (self->sjis()) want = {"x?y", "a?b"};
      else want = {"x\xF0\x9F\x98\x80y", "a?b"};
      if (!lone) want.pop_back();
      EXPECT_EQ(c.column(c.t("SELECT v FROM {t} ORDER BY id")), want);
    });
  }
}

std::string config_name(const testing::TestParamInfo<Config> &i) { return i.param.name; }
INSTANTIATE_TEST_SUITE_P(Agents, TextWire, testing::ValuesIn(kConfigs), config_name);

}  // namespace
