/* Every error path of the protocol says why, walked on the multi-threaded
 * agent over H2: each procedure is called from every state a client
 * reaches (no environment: handles it does not hold, one freed, another
 * client's; its environment; a connection; statements fresh, prepared,
 * executed and after a fetch on every cursor type, and a forward-only one
 * after an UPDATE) with each argument of a table of bad ones. The cases
 * are the cross product procedure x state x argument, generated from the
 * tables below; the walk prints how many error paths it reached.
 * - Every answer but 0, 82 ("No data found") and 73 ("No more results")
 *   leaves at least one message that the get-errors procedure reads on
 *   the handle the call named (a connect's, on its environment, travel in
 *   its reply).
 * - A handle the client does not hold is never taken, and its refusal
 *   leaves nothing to read on it; the other client's handles get no
 *   message of the walk.
 * - An argument that no state takes (a cursor type 9, a column 0) is
 *   refused, not answered "no data".
 * The get-errors procedure itself, which reads the messages, and the XA
 * procedures, whose answers are X/Open codes, are not walked; nor is the
 * environment's allocation, which names no handle. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "tests/client/qclient.h"
#include "tests/support/test_env.h"
#include "wire_client.h"

using namespace e2e;

namespace {

// Option and item codes passed to SetOption and GetInfo, both by the states and by the argument
// tables; the item code is also asked of the connection when a client opens.
enum : uint32_t {
  OPT_CURSOR_TYPE = 0x32030006,
  OPT_CONCURRENCY = 0x32030007,
  OPT_KEYSET_SIZE = 0x32030008,
  OPT_ROWSET_SIZE = 0x32030009,
  OPT_TLS_KEY_FILE = 0x11030001,
  ITEM_KEYSET_CLIENT = 0x22010011,
};
// Fetch orientations sent in the third field of an ExtendedFetchArgs; NEXT is also how a
// scrollable statement reaches its fetched step.
enum { NEXT = 1, FIRST = 2, PRIOR = 4, ABSOLUTE = 5, RELATIVE = 6, BOOKMARK = 8 };
// Cursor types set through OPT_CURSOR_TYPE; the argument tables use 9, outside these four, as a
// type no state takes.
enum { FORWARD = 0, KEYSET = 1, DYNAMIC = 2, STATIC = 3 };
// Concurrencies set through OPT_CONCURRENCY; 9, outside these, is the refused value in the
// argument tables.
enum { READ_ONLY = 1, LOCK = 2, VALUES = 4 };
// Only these two procedures get their own handling: the get-errors result is freed by its number,
// and a connect's result is read for the messages its reply carries.
enum { PROC_GET_ERRORS = 3, PROC_CONNECT = 6 };

// The states tell a query from the UPDATE by comparing a cursor's text pointer with this array. A
// cursor that runs the query must therefore name kQuery itself, not an equal copy.
const char kQuery[] = "SELECT ID, V, L FROM W ORDER BY ID";

/* One call's answer: the status, and for a connect the messages its reply
 * carries. */
struct Answer {
  // Stays -1 when qc_codecs does not know the procedure, so nothing is sent. It becomes -2 when
  // the transport call itself fails.
  int32_t status = -1;
  // Empty unless a connect's reply carried messages; the walk counts a non-empty one as one
  // message.
  std::string reply_messages;
};

/* The client of the walk: a transport, an environment and a connection
 * that is a keyset client (so that dynamic cursors are granted). */
struct Client {
  QClient *qc = nullptr;
  uint32_t env = 0, conn = 0;
  // qc is set as soon as open_loopback returns, so a client whose open failed later is still
  // closed here.
  ~Client() {
    if (qc) qc_close(qc);
  }
  // Opens the transport, then an environment and a connection, then asks the connection for
  // ITEM_KEYSET_CLIENT. Any failing step returns false, and the assertions in the test stop there.
  bool open(int port, const qmrtest::DriverEnv &db) {
    qc = open_loopback(port);
    if (!qc || !open_connection(qc, db.info.driver_class, db.url.c_str(), db.user.c_str(),
                                db.password.c_str(), &env, &conn))
      return false;
    GetInfoArgs gi{conn, ITEM_KEYSET_CLIENT};
    GetInfoRes gr{};
    if (qc_GetInfo(qc, &gi, &gr) != 0) return false;
    // The GetInfo result is freed under GetInfo's procedure number, 1.
    qc_free(1, &gr);
    return true;
  }
  /* Any procedure: its status (the first field of every result). */
  Answer call(uint32_t proc, void *args) {
    XdrProc xa, xr;
    uint32_t size = 0;
    Answer a;
    if (!qc_codecs(proc, &xa, &xr, &size)) return a;
    // The result buffer is the codec's size rounded up to whole 8-byte words, plus one spare word,
    // zeroed. The 8-byte words keep it aligned for reading as a result record. For example, a size
    // of 20 gives (27 / 8) + 1 = 4 words, which is 32 bytes.
    std::vector<uint64_t> res((size + 7) / 8 + 1, 0);
    if (qc_call(qc, proc, args, res.data()) != 0) {
      a.status = -2; /* the call itself failed */
      return a;
    }
    // Every result record begins with its status, so it is read here without knowing the record's
    // type.
    memcpy(&a.status, res.data(), sizeof a.status);
    if (proc == PROC_CONNECT) {
      // Only a connect's result is read as a ConnectRes. Its message text is copied before qc_free
      // releases the result.
      const ConnectRes *cr = reinterpret_cast<const ConnectRes *>(res.data());
      if (cr->messages) a.reply_messages = cr->messages;
    }
    qc_free(proc, res.data());
    return a;
  }
  int32_t status(uint32_t proc, void *args) { return call(proc, args).status; }
  /* The messages pending on h: how many the get-errors procedure read
   * (all of them), or -1 when it did not answer 0. */
  int drain(uint32_t h, std::string *texts = nullptr) {
    int n = 0;
    for (;;) {
      GetErrorsRes r{};
      // The get-errors argument record is the handle alone, passed by address.
      if (qc_GetErrors(qc, &h, &r) != 0) return -1;
      const int32_t st = r.status;
      const uint32_t got = r.texts.count;
      // Texts are appended before the status is checked; a null text adds nothing.
      for (uint32_t i = 0; texts && i < got; i++) *texts += r.texts.texts[i] ? r.texts.texts[i] : "";
      qc_free(PROC_GET_ERRORS, &r);
      // Returns -1 both when the transport fails and when get-errors refuses the handle. The
      // NOT_OWN states rely on the second case.
      if (st != 0) return -1;
      n += static_cast<int>(got);
      if (got < MESSAGE_TEXTS_MAX) return n;
    }
  }
  // Returns 0 when no statement could be allocated; the cursor states check for that.
  uint32_t stmt() { return alloc_stmt(qc, conn); }
  // SetOption, procedure 2, with an integer value; returns the call's status.
  int option(uint32_t h, uint32_t code, int32_t v) {
    SetOptionArgs a{h, code, OPTVAL_INT, nullptr, v};
    return status(2, &a);
  }
  int prepare(uint32_t h, const char *sql) {
    PrepareArgs a{h, const_cast<char *>(sql)};
    // Prepare is procedure 12.
    return status(12, &a);
  }
  // PrepareExecute, procedure 44, with no parameter values. The test uses it to create and fill
  // the table and to run the other client's query.
  int run(uint32_t h, const char *sql) {
    PrepareExecuteArgs a{h, const_cast<char *>(sql), nullptr, {0, nullptr}};
    return status(44, &a);
  }
  // FreeStmt, procedure 9. Its status is ignored because it runs in cleanup and in making the
  // freed-statement state.
  void free_stmt(uint32_t h) { (void)status(9, &h); }
};

/* ---- the states --------------------------------------------------------- */

/* A cursor: its type, concurrency, keyset size (mixed when below the
 * result's rows) and rowset size; the text its statement runs. */
struct Cursor {
  const char *name;
  // keyset 0 leaves the keyset size unset. rowset is the number of rows a scrolling fetch returns.
  int type, concurrency, keyset, rowset;
  const char *sql;
};
// Eight cursors. The mixed one has a keyset of 3, below the 6 rows the test inserts. The UPDATE
// matches no row, since the IDs are 1 to 6; it leaves no result to fetch, so it gets no fetched
// step.
const Cursor kCursors[] = {
    {"forward-only", FORWARD, READ_ONLY, 0, 1, kQuery},
    {"keyset read-only", KEYSET, READ_ONLY, 0, 2, kQuery},
    {"keyset values", KEYSET, VALUES, 0, 2, kQuery},
    {"mixed values", KEYSET, VALUES, 3, 2, kQuery},
    {"dynamic lock", DYNAMIC, LOCK, 0, 2, kQuery},
    {"static read-only", STATIC, READ_ONLY, 0, 2, kQuery},
    {"static values", STATIC, VALUES, 0, 2, kQuery},
    {"forward-only update", FORWARD, READ_ONLY, 0, 1, "UPDATE W SET V = V WHERE ID < 0"},
};
// The steps are cumulative: a later step also performs every earlier one, because the state maker
// compares with >=.
enum Step { FRESH, PREPARED, EXECUTED, FETCHED };
// Indexed by Step, so the order must follow the enum.
const char *const kStepNames[] = {"fresh", "prepared", "executed", "after a fetch"};

/* What a state's handle is to the walking client. */
enum Holder {
  OWN,     /* the client's own handle: a failure's message is read on it */
  NOT_OWN, /* not the client's: answered without a message */
};

/* A state: made before a procedure's arguments are walked from it, ended
 * after. */
struct State {
  // The state's name is used in assertion messages and in the report lines.
  std::string name;
  // Decides what is checked after an error answer: that a message can be read on the handle, or
  // that nothing can be read there.
  Holder holder;
  std::function<uint32_t(Client &)> make; /* the handle; 0 when a step failed (but for "handle 0") */
  // Called only for OWN states, after every argument of the procedure has been walked. It is given
  // the procedure number so that it can skip a release the procedure already made.
  std::function<void(Client &, uint32_t, uint32_t)> end; /* (client, handle, procedure walked) */
  // Set only for query statements at the executed and fetched steps; WITH_A_RESULT arguments are
  // refused only from these states.
  bool result = false; /* a statement whose query ran */
};

// Declared ahead because the states capture a Walk pointer, and Walk is defined after the
// procedure tables.
struct Walk;

std::vector<State> states(Walk *w);

/* ---- the arguments -------------------------------------------------------- */

/* Where an argument is refused: neither taken nor answered "no data". */
enum Refused { NOWHERE, ALWAYS, WITH_A_RESULT /* from a statement with a result */ };

/* One argument of a procedure, called with the state's handle. */
struct Arg {
  // Names the argument in the report lines and in the set of distinct error paths.
  const char *what;
  std::function<Answer(Client &, uint32_t)> call;
  // NOWHERE means a success or "no data" answer is accepted from any state the client holds.
  Refused refused = NOWHERE;
};
// Returns a marked copy; without a second argument the argument is refused from every state.
Arg refused(Arg a, Refused where = ALWAYS) {
  a.refused = where;
  return a;
}
struct Procedure {
  // Sent as the procedure number, and handed to the state's end.
  uint32_t number;
  const char *name;
  std::vector<Arg> args;
};

/* Arguments of a procedure whose argument record is filled by fill(h). */
template <typename A>
Arg arg(const char *what, uint32_t proc, std::function<A(uint32_t)> fill) {
  // fill builds a fresh record on every call. The record lives on this lambda's stack for the
  // whole call.
  return {what, [proc, fill](Client &c, uint32_t h) {
            A a = fill(h);
            return c.call(proc, &a);
          }};
}
/* A procedure whose argument is the handle alone. */
Procedure handle_only(uint32_t number, const char *name) {
  // The argument record is the handle itself, passed by address, as with FreeStmt and get-errors.
  return {number, name, {{"the handle", [number](Client &c, uint32_t h) { return c.call(number, &h); }}}};
}

SetOptionArgs int_option(uint32_t h, uint32_t code, int32_t v) { return {h, code, OPTVAL_INT, nullptr, v}; }

/* A row set of one row of n 32-bit integers (value 1). */
RowSet *int_row(uint16_t n) {
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  rs_init(rs, n);
  for (uint16_t c = 0; c < n; c++) {
    rs->cols[c].type = RST_LONG;
    rs->cols[c].elem_len = 4;
  }
  // cols_used and rows_filled are set by hand after rs_init and rs_alloc_rows.
  rs->cols_used = n;
  rs_alloc_rows(rs, 1);
  rs->rows_filled = 1;
  for (uint16_t c = 0; c < n; c++) {
    int32_t v = 1;
    memcpy(rs_slot(&rs->cols[c], 0), &v, 4);
    rs->cols[c].ind[0] = 0;
  }
  return rs;
}

// SetPos, procedure 27. With nvalues 0 no row set is sent. The columns vector lives until the call
// returns, so the list can point into it.
Answer set_pos(Client &c, uint32_t h, int32_t row, uint16_t op, uint16_t lock, uint16_t nvalues,
               std::vector<uint16_t> columns) {
  RowSet *values = nvalues ? int_row(nvalues) : nullptr;
  SetPosArgs a{h, row, op, lock, values, {static_cast<uint32_t>(columns.size()), columns.data()}};
  Answer r = c.call(27, &a);
  // The row set is destroyed whatever the call answered.
  rs_destroy(&values);
  return r;
}

// BulkOperations, procedure 43. count is sent apart from the bookmark list's own length; this is
// how the "more bookmarks counted than sent" case passes 2 with a single bookmark.
Answer bulk(Client &c, uint32_t h, uint16_t op, std::vector<uint32_t> bookmarks, uint16_t count,
            uint16_t nvalues, std::vector<uint16_t> columns, uint16_t further) {
  RowSet *values = nvalues ? int_row(nvalues) : nullptr;
  BulkOperationsArgs a{h,      op, {static_cast<uint32_t>(bookmarks.size()), bookmarks.data()}, count,
                       values, {static_cast<uint32_t>(columns.size()), columns.data()}, further};
  Answer r = c.call(43, &a);
  rs_destroy(&values);
  return r;
}

// SetParams, procedure 13. With ncols 0 no row set is sent.
Answer set_params(Client &c, uint32_t h, uint16_t ncols) {
  RowSet *rows = ncols ? int_row(ncols) : nullptr;
  SetParamsArgs a{h, rows};
  Answer r = c.call(13, &a);
  rs_destroy(&rows);
  return r;
}

// Serves both describe procedures, 45 and 53, with the same record type; the rowset size is its
// last field.
template <typename A>
Answer prep_exec_describe(Client &c, uint32_t proc, uint32_t h, const char *sql, int32_t rowset) {
  A a{h, const_cast<char *>(sql), nullptr, {0, nullptr}, rowset};
  return c.call(proc, &a);
}

// ExecBatch, procedure 50. Each item is a text with no parameter values. The items vector holds
// the array for the duration of the call, and an empty list sends a count of 0.
Answer batch(Client &c, uint32_t h, std::vector<const char *> texts) {
  std::vector<SqlBatchItem> items;
  for (const char *t : texts) items.push_back({const_cast<char *>(t), {0, nullptr}, nullptr});
  ExecBatchArgs a{h, {static_cast<uint32_t>(items.size()), items.data()}};
  return c.call(50, &a);
}

/* The catalog procedures: their record absent; every text absent, with
 * the numbers out of range where the procedure takes any. */
template <typename A, typename P>
Procedure catalog(uint32_t number, const char *name, std::function<void(P *)> fill = nullptr) {
  // Each catalog procedure gets two arguments: a null parameter pointer, and a zeroed record in
  // which every text is null. fill, when given, also puts that record's numbers out of range.
  Procedure p{number, name, {}};
  p.args.push_back({"no parameter record", [number](Client &c, uint32_t h) {
                      A a{h, nullptr};
                      return c.call(number, &a);
                    }});
  p.args.push_back({"every text absent", [number, fill](Client &c, uint32_t h) {
                      P params{};
                      if (fill) fill(&params);
                      A a{h, &params};
                      return c.call(number, &a);
                    }});
  return p;
}

// Every procedure walked, each with its bad arguments. Arguments not wrapped in refused may be
// answered 0 or "no data" from an OWN state without counting as taken.
std::vector<Procedure> procedures() {
  std::vector<Procedure> t;
  // A statement item on a connection and a connection item on a statement, as well as item 0 and
  // an unknown item. None is refused, so success is accepted anywhere.
  t.push_back({1, "GetInfo", {
      arg<GetInfoArgs>("a statement item", 1, [](uint32_t h) { return GetInfoArgs{h, OPT_CURSOR_TYPE}; }),
      arg<GetInfoArgs>("a connection item", 1, [](uint32_t h) { return GetInfoArgs{h, ITEM_KEYSET_CLIENT}; }),
      arg<GetInfoArgs>("item 0", 1, [](uint32_t h) { return GetInfoArgs{h, 0}; }),
      arg<GetInfoArgs>("an unknown item", 1, [](uint32_t h) { return GetInfoArgs{h, 0x3201FFFF}; }),
  }});
  // Every argument is refused except "cursor type static", which is a value the option takes.
  t.push_back({2, "SetOption", {
      refused(arg<SetOptionArgs>("cursor type 9", 2, [](uint32_t h) { return int_option(h, OPT_CURSOR_TYPE, 9); })),
      refused(arg<SetOptionArgs>("concurrency 9", 2, [](uint32_t h) { return int_option(h, OPT_CONCURRENCY, 9); })),
      refused(arg<SetOptionArgs>("rowset size 0", 2, [](uint32_t h) { return int_option(h, OPT_ROWSET_SIZE, 0); })),
      refused(arg<SetOptionArgs>("keyset size -1", 2, [](uint32_t h) { return int_option(h, OPT_KEYSET_SIZE, -1); })),
      arg<SetOptionArgs>("cursor type static", 2, [](uint32_t h) { return int_option(h, OPT_CURSOR_TYPE, STATIC); }),
      refused(arg<SetOptionArgs>("an unknown option", 2, [](uint32_t h) { return int_option(h, 0x3203FFFF, 1); })),
      refused(arg<SetOptionArgs>("a value of the other kind", 2,
                         [](uint32_t h) { return SetOptionArgs{h, OPT_CURSOR_TYPE, OPTVAL_STRING, const_cast<char *>("1"), 0}; })),
      refused(arg<SetOptionArgs>("an option of no value type", 2, [](uint32_t h) { return int_option(h, 0x00030001, 1); })),
      refused(arg<SetOptionArgs>("a key file without a path", 2,
                         [](uint32_t h) { return SetOptionArgs{h, OPT_TLS_KEY_FILE, OPTVAL_STRING, nullptr, 0}; })),
  }});
  // From the environment state this frees that state's own environment reference, which is why
  // that state's end skips procedure 5.
  t.push_back(handle_only(5, "FreeEnv"));
  t.push_back({6, "Connect", {
      arg<ConnectArgs>("no connect record", 6, [](uint32_t h) { return ConnectArgs{h, nullptr}; }),
      {"a driver class that does not exist", [](Client &c, uint32_t h) {
         // The record is zeroed, so user and password are sent null.
         ConnectRecord r{};
         r.driver_class = const_cast<char *>("no.such.Driver");
         r.url = const_cast<char *>("jdbc:h2:mem:nowhere");
         ConnectArgs a{h, &r};
         return c.call(6, &a);
       }},
      {"a URL no driver takes", [](Client &c, uint32_t h) {
         ConnectRecord r{};
         r.driver_class = const_cast<char *>("org.h2.Driver");
         r.url = const_cast<char *>("jdbc:nosuch:x");
         ConnectArgs a{h, &r};
         return c.call(6, &a);
       }},
  }});
  t.push_back(handle_only(7, "Disconnect"));
  t.push_back(handle_only(8, "AllocStmt"));
  t.push_back(handle_only(9, "FreeStmt"));
  t.push_back(handle_only(10, "GetCursorName"));
  t.push_back({11, "SetCursorName", {
      arg<SetCursorNameArgs>("no name", 11, [](uint32_t h) { return SetCursorNameArgs{h, nullptr}; }),
      arg<SetCursorNameArgs>("an empty name", 11, [](uint32_t h) { return SetCursorNameArgs{h, const_cast<char *>("")}; }),
      {"a name of 200 characters", [](Client &c, uint32_t h) {
         // The string outlives the call, so data() stays valid while the record points at it.
         std::string name(200, 'C');
         SetCursorNameArgs a{h, name.data()};
         return c.call(11, &a);
       }},
  }});
  t.push_back({12, "Prepare", {
      arg<PrepareArgs>("no text", 12, [](uint32_t h) { return PrepareArgs{h, nullptr}; }),
      arg<PrepareArgs>("an empty text", 12, [](uint32_t h) { return PrepareArgs{h, const_cast<char *>("")}; }),
      arg<PrepareArgs>("a syntax error", 12, [](uint32_t h) { return PrepareArgs{h, const_cast<char *>("SELEC ID FROM W")}; }),
      arg<PrepareArgs>("the query", 12, [](uint32_t h) { return PrepareArgs{h, const_cast<char *>(kQuery)}; }),
  }});
  // The query has no markers, so the three values have nothing to bind.
  t.push_back({13, "SetParams", {
      {"no row set", [](Client &c, uint32_t h) { return set_params(c, h, 0); }},
      {"values for three markers", [](Client &c, uint32_t h) { return set_params(c, h, 3); }},
  }});
  t.push_back(handle_only(14, "Execute"));
  t.push_back({15, "Reserved14", {
      arg<Reserved14Args>("values 0", 15, [](uint32_t h) { return Reserved14Args{h, 0, 0}; }),
  }});
  t.push_back(handle_only(16, "DescribeCols"));
  t.push_back(handle_only(17, "DescribeParams"));
  t.push_back({18, "NativeSql", {
      arg<NativeSqlArgs>("no text", 18, [](uint32_t h) { return NativeSqlArgs{h, nullptr}; }),
      arg<NativeSqlArgs>("an escape with no end", 18, [](uint32_t h) { return NativeSqlArgs{h, const_cast<char *>("SELECT {fn UCASE('a')")}; }),
  }});
  t.push_back({19, "SetParamDescs", {
      {"a description of type 9999", [](Client &c, uint32_t h) {
         // A single parameter description with type 9999; the count in the list is 1.
         ParamDesc d{9999, 99, 4, 0, 1};
         SetParamDescsArgs a{h, {1, &d}};
         return c.call(19, &a);
       }},
  }});
  t.push_back({20, "Fetch", {
      arg<FetchArgs>("one row", 20, [](uint32_t h) { return FetchArgs{h, 1}; }),
      arg<FetchArgs>("no rows", 20, [](uint32_t h) { return FetchArgs{h, 0}; }),
  }});
  t.push_back(handle_only(21, "CloseCursor"));
  t.push_back(handle_only(22, "Commit"));
  t.push_back(handle_only(23, "Rollback"));
  t.push_back({24, "GetTypeConversions", {
      arg<GetTypeConversionsArgs>("list kind 1", 24, [](uint32_t h) { return GetTypeConversionsArgs{h, 1}; }),
      arg<GetTypeConversionsArgs>("list kind 2", 24, [](uint32_t h) { return GetTypeConversionsArgs{h, 2}; }),
  }});
  t.push_back(handle_only(25, "MoreResults"));
  t.push_back({26, "ScrollFetch", {
      arg<ScrollFetchArgs>("row 1", 26, [](uint32_t h) { return ScrollFetchArgs{h, 1}; }),
      arg<ScrollFetchArgs>("row -7", 26, [](uint32_t h) { return ScrollFetchArgs{h, -7}; }),
  }});
  // The operation codes follow the labels: 0 positions, 1 refreshes, 2 updates and 3 deletes.
  // "update of column 99" sends one value for a column the query does not have.
  t.push_back({27, "SetPos", {
      {"position row 1", [](Client &c, uint32_t h) { return set_pos(c, h, 1, 0, 0, 0, {}); }},
      {"refresh row 99", [](Client &c, uint32_t h) { return set_pos(c, h, 99, 1, 0, 0, {}); }},
      {"delete row -1", [](Client &c, uint32_t h) { return set_pos(c, h, -1, 3, 0, 0, {}); }},
      {"operation 99", [](Client &c, uint32_t h) { return set_pos(c, h, 1, 99, 0, 0, {}); }},
      {"lock type 9", [](Client &c, uint32_t h) { return set_pos(c, h, 1, 0, 9, 0, {}); }},
      {"update without values", [](Client &c, uint32_t h) { return set_pos(c, h, 1, 2, 0, 0, {}); }},
      {"update of column 99", [](Client &c, uint32_t h) { return set_pos(c, h, 1, 2, 0, 1, {99}); }},
  }});
  t.push_back({28, "GetData", {
      arg<GetDataArgs>("column 1", 28, [](uint32_t h) { return GetDataArgs{h, 1, RST_LONG, 4}; }),
      arg<GetDataArgs>("column 99", 28, [](uint32_t h) { return GetDataArgs{h, 99, RST_LONG, 4}; }),
  }});
  t.push_back({29, "PutData", {
      {"a value nobody waits for", [](Client &c, uint32_t h) {
         // The fields after the type are 0, 1 and a one-character text.
         PutDataArgs a{h, RST_LONGCHAR, 0, 1, const_cast<char *>("x")};
         return c.call(29, &a);
       }},
      {"a value of type 99", [](Client &c, uint32_t h) {
         PutDataArgs a{h, 99, 0, 1, const_cast<char *>("x")};
         return c.call(29, &a);
       }},
  }});
  // Procedures 30 to 39, each walked with an absent record and a record whose texts are all
  // absent.
  t.push_back(catalog<DDColumnPrivilegesArgs, DDColumnPrivilegesParams>(30, "DDColumnPrivileges"));
  t.push_back(catalog<DDColumnsArgs, DDColumnsParams>(31, "DDColumns"));
  t.push_back(catalog<DDForeignKeysArgs, DDForeignKeysParams>(32, "DDForeignKeys"));
  t.push_back(catalog<DDPrimaryKeysArgs, DDPrimaryKeysParams>(33, "DDPrimaryKeys"));
  t.push_back(catalog<DDProcedureColumnsArgs, DDProcedureColumnsParams>(34, "DDProcedureColumns"));
  t.push_back(catalog<DDProceduresArgs, DDProceduresParams>(35, "DDProcedures"));
  t.push_back(catalog<DDSpecialColumnsArgs, DDSpecialColumnsParams>(
      36, "DDSpecialColumns", [](DDSpecialColumnsParams *p) { p->identifier_type = 99, p->scope = 99, p->nullable = 99; }));
  t.push_back(catalog<DDStatisticsArgs, DDStatisticsParams>(
      37, "DDStatistics", [](DDStatisticsParams *p) { p->unique = 99, p->accuracy = 99; }));
  t.push_back(catalog<DDTablePrivilegesArgs, DDTablePrivilegesParams>(38, "DDTablePrivileges"));
  t.push_back(catalog<DDTablesArgs, DDTablesParams>(39, "DDTables"));
  t.push_back({40, "DDTypeInfo", {
      arg<DDTypeInfoArgs>("type 9999", 40, [](uint32_t h) { return DDTypeInfoArgs{h, 9999}; }),
  }});
  t.push_back(handle_only(41, "Reserved38"));
  // "relative by the most" moves by 0x7FFFFFFF, the largest 32-bit signed value.
  t.push_back({42, "ExtendedFetch", {
      arg<ExtendedFetchArgs>("next", 42, [](uint32_t h) { return ExtendedFetchArgs{h, 1, NEXT}; }),
      arg<ExtendedFetchArgs>("prior", 42, [](uint32_t h) { return ExtendedFetchArgs{h, 1, PRIOR}; }),
      arg<ExtendedFetchArgs>("orientation 0", 42, [](uint32_t h) { return ExtendedFetchArgs{h, 1, 0}; }),
      arg<ExtendedFetchArgs>("orientation 99", 42, [](uint32_t h) { return ExtendedFetchArgs{h, 1, 99}; }),
      arg<ExtendedFetchArgs>("bookmark 99", 42, [](uint32_t h) { return ExtendedFetchArgs{h, 99, BOOKMARK}; }),
      arg<ExtendedFetchArgs>("relative by the most", 42,
                             [](uint32_t h) { return ExtendedFetchArgs{h, 0x7FFFFFFF, RELATIVE}; }),
  }});
  t.push_back({43, "BulkOperations", {
      {"operation 99", [](Client &c, uint32_t h) { return bulk(c, h, 99, {1}, 1, 0, {}, 0); }},
      {"fetch by bookmark 99", [](Client &c, uint32_t h) { return bulk(c, h, 7, {99}, 1, 0, {}, 0); }},
      {"more bookmarks counted than sent", [](Client &c, uint32_t h) { return bulk(c, h, 7, {1}, 2, 0, {}, 0); }},
      {"more value columns than column numbers",
       [](Client &c, uint32_t h) { return bulk(c, h, 5, {1}, 1, 2, {2}, 0); }},
      {"more further columns than column numbers",
       [](Client &c, uint32_t h) { return bulk(c, h, 5, {1}, 1, 1, {2}, 3); }},
      {"an add without values", [](Client &c, uint32_t h) { return bulk(c, h, 4, {}, 0, 0, {}, 0); }},
  }});
  t.push_back({44, "PrepareExecute", {
      arg<PrepareExecuteArgs>("no text", 44, [](uint32_t h) { return PrepareExecuteArgs{h, nullptr, nullptr, {0, nullptr}}; }),
      arg<PrepareExecuteArgs>("a syntax error", 44,
                              [](uint32_t h) { return PrepareExecuteArgs{h, const_cast<char *>("SELEC 1"), nullptr, {0, nullptr}}; }),
      arg<PrepareExecuteArgs>("a marker without a value", 44, [](uint32_t h) {
        return PrepareExecuteArgs{h, const_cast<char *>("SELECT ID FROM W WHERE ID = ?"), nullptr, {0, nullptr}};
      }),
  }});
  // 45 and 53 take the same arguments. Each lambda captures number by value, so it calls its own
  // procedure.
  for (uint32_t number : {45u, 53u}) {
    const char *name = number == 45 ? "PrepExecDescribe" : "PrepExecDescribeEx";
    t.push_back({number, name, {
        {"a syntax error", [number](Client &c, uint32_t h) {
           return prep_exec_describe<PrepExecDescribeArgs>(c, number, h, "SELEC 1", 1); }},
        {"rowset size 0", [number](Client &c, uint32_t h) {
           return prep_exec_describe<PrepExecDescribeArgs>(c, number, h, kQuery, 0); }},
        {"rowset size -1", [number](Client &c, uint32_t h) {
           return prep_exec_describe<PrepExecDescribeArgs>(c, number, h, kQuery, -1); }},
    }});
  }
  // cursor type 9 and concurrency 9 are each paired with otherwise ordinary values, so only one
  // field is out of range at a time.
  t.push_back({46, "AllocPrepare", {
      arg<AllocPrepareArgs>("a syntax error", 46,
                            [](uint32_t h) { return AllocPrepareArgs{h, const_cast<char *>("SELEC 1"), 0, READ_ONLY}; }),
      arg<AllocPrepareArgs>("cursor type 9", 46,
                            [](uint32_t h) { return AllocPrepareArgs{h, const_cast<char *>(kQuery), 9, READ_ONLY}; }),
      arg<AllocPrepareArgs>("concurrency 9", 46,
                            [](uint32_t h) { return AllocPrepareArgs{h, const_cast<char *>(kQuery), KEYSET, 9}; }),
  }});
  t.push_back(handle_only(47, "GetColTypes"));
  // Takes ExtendedFetchArgs, the same record as ExtendedFetch.
  t.push_back({48, "FetchSplitLong", {
      arg<ExtendedFetchArgs>("next", 48, [](uint32_t h) { return ExtendedFetchArgs{h, 1, NEXT}; }),
      arg<ExtendedFetchArgs>("orientation 99", 48, [](uint32_t h) { return ExtendedFetchArgs{h, 1, 99}; }),
      arg<ExtendedFetchArgs>("absolute -99", 48, [](uint32_t h) { return ExtendedFetchArgs{h, -99, ABSOLUTE}; }),
  }});
  // The second field is the column; the table's L, column 3, is the CLOB. Column 99 is refused
  // only from a statement with a result, since elsewhere "no data" is an accepted answer. Column 0
  // is refused from every state.
  t.push_back({49, "GetLongData", {
      arg<GetDataArgs>("column 3 of row 1", 49, [](uint32_t h) { return GetDataArgs{h, 3, 1, 100}; }),
      refused(arg<GetDataArgs>("column 99", 49, [](uint32_t h) { return GetDataArgs{h, 99, 1, 100}; }), WITH_A_RESULT),
      refused(arg<GetDataArgs>("column 0", 49, [](uint32_t h) { return GetDataArgs{h, 0, 1, 100}; })),
      arg<GetDataArgs>("row 99", 49, [](uint32_t h) { return GetDataArgs{h, 3, 99, 100}; }),
  }});
  t.push_back({50, "ExecBatch", {
      {"no items", [](Client &c, uint32_t h) { return batch(c, h, {}); }},
      {"an item with a syntax error", [](Client &c, uint32_t h) { return batch(c, h, {"UPDAT W SET V = V"}); }},
      {"a query", [](Client &c, uint32_t h) { return batch(c, h, {kQuery}); }},
  }});
  t.push_back({51, "Reserved50", {
      arg<Reserved50Args>("value 1", 51, [](uint32_t h) { return Reserved50Args{h, 1, const_cast<char *>("x")}; }),
  }});
  t.push_back(handle_only(52, "ColAttributes"));
  t.push_back({55, "PrepareExecuteNamed", {
      {"a syntax error", [](Client &c, uint32_t h) {
         PrepareExecuteNamedArgs a{h, const_cast<char *>("SELEC 1"), nullptr, {0, nullptr}};
         return c.call(55, &a);
       }},
      {"a description without a name", [](Client &c, uint32_t h) {
         // The description's name, its last field, is null.
         NamedParamDesc d{4, RST_LONG, 4, 0, 1, nullptr};
         PrepareExecuteNamedArgs a{h, const_cast<char *>("SELECT ID FROM W WHERE ID = ?"), nullptr, {1, &d}};
         return c.call(55, &a);
       }},
  }});
  t.push_back({66, "SetNamedParamDescs", {
      {"a description without a name", [](Client &c, uint32_t h) {
         NamedParamDesc d{4, RST_LONG, 4, 0, 1, nullptr};
         SetNamedParamDescsArgs a{h, {1, &d}};
         return c.call(66, &a);
       }},
  }});
  return t;
}

/* ---- the walk -------------------------------------------------------------- */

struct Walk {
  // own makes every call of the walk. other only supplies target handles, and at the end is
  // checked for messages.
  Client own, other;
  // A statement of the other client whose query has run, so it holds a result while the walk goes
  // on.
  uint32_t other_stmt = 0;
  qmrtest::DriverEnv db;
  int port = 0;
};

// Five NOT_OWN states, the environment, a connection, and 31 statement states: seven query cursors
// at four steps and the UPDATE at three. That makes 38 states, rebuilt for each procedure.
std::vector<State> states(Walk *w) {
  std::vector<State> s;
  // Given to the NOT_OWN states, whose end the walk never calls.
  auto none = [](Client &, uint32_t, uint32_t) {};
  s.push_back({"handle 0", NOT_OWN, [](Client &) { return 0u; }, none});
  s.push_back({"an unknown handle", NOT_OWN, [](Client &) { return 0xFFFFFFFFu; }, none});
  // Allocated and freed anew for each procedure, so its number is one the client held until just
  // before the walk.
  s.push_back({"a freed statement", NOT_OWN, [](Client &c) {
                 uint32_t h = c.stmt();
                 c.free_stmt(h);
                 return h;
               }, none});
  // The other client's handles are read when the state is made; the test sets them before the walk
  // starts.
  s.push_back({"another client's connection", NOT_OWN, [w](Client &) { return w->other.conn; }, none});
  s.push_back({"another client's statement", NOT_OWN, [w](Client &) { return w->other_stmt; }, none});
  s.push_back({"the environment", OWN,
               [](Client &c) {
                 /* A reference of its own, which a free-environment call may give back. */
                 AllocEnvArgs ea{};
                 HandleRes hr{};
                 // Gives 0 when the transport or the allocation fails; the OWN assertion then
                 // names the state.
                 return qc_AllocEnv(c.qc, &ea, &hr) == 0 && hr.status == 0 ? hr.handle : 0u;
               },
               [](Client &c, uint32_t h, uint32_t proc) {
                 // When the walked procedure was FreeEnv, the reference has already been released
                 // by it.
                 if (proc != 5) (void)c.status(5, &h);
               }});
  s.push_back({"a connection", OWN,
               [w](Client &c) {
                 ConnectRecord r{};
                 r.driver_class = const_cast<char *>(w->db.info.driver_class);
                 r.url = const_cast<char *>(w->db.url.c_str());
                 r.user = const_cast<char *>(w->db.user.c_str());
                 r.password = const_cast<char *>(w->db.password.c_str());
                 // A second connection on the client's environment, with the same database, user
                 // and password as the first.
                 ConnectArgs a{c.env, &r};
                 ConnectRes cr{};
                 if (qc_Connect(c.qc, &a, &cr) != 0) return 0u;
                 // A refused connect gives 0, and the connect's result is freed either way.
                 const uint32_t conn = cr.status == 0 ? cr.handle : 0;
                 qc_free(PROC_CONNECT, &cr);
                 return conn;
               },
               [](Client &c, uint32_t h, uint32_t) { (void)c.status(7, &h); }});
  for (const Cursor &k : kCursors) {
    for (int step = FRESH; step <= FETCHED; step++) {
      const bool query = k.sql == kQuery;
      if (!query && step == FETCHED) continue;
      s.push_back({std::string(k.name) + ", " + kStepNames[step], OWN,
                   [k, step](Client &c) {
                     uint32_t h = c.stmt();
                     if (!h) return 0u;
                     // The options are set in the order type, concurrency, keyset size (only when
                     // nonzero) and rowset size. && stops at the first option refused.
                     bool ok = c.option(h, OPT_CURSOR_TYPE, k.type) == 0 &&
                               c.option(h, OPT_CONCURRENCY, k.concurrency) == 0 &&
                               (k.keyset == 0 || c.option(h, OPT_KEYSET_SIZE, k.keyset) == 0) &&
                               c.option(h, OPT_ROWSET_SIZE, k.rowset) == 0;
                     if (ok && step >= PREPARED) ok = c.prepare(h, k.sql) == 0;
                     // Execute is procedure 14, whose argument is the handle alone.
                     if (ok && step >= EXECUTED) ok = c.status(14, &h) == 0;
                     if (ok && step >= FETCHED) {
                       // A forward-only cursor is fetched with Fetch for one row; the others use
                       // ExtendedFetch with NEXT.
                       if (k.type == FORWARD) {
                         FetchArgs a{h, 1};
                         ok = c.status(20, &a) == 0;
                       } else {
                         ExtendedFetchArgs a{h, 1, NEXT};
                         ok = c.status(42, &a) == 0;
                       }
                     }
                     // A failed step frees the statement and gives 0, so the OWN assertion reports
                     // the state instead of walking a statement in some other step.
                     if (!ok) {
                       c.free_stmt(h);
                       return 0u;
                     }
                     return h;
                   },
                   [](Client &c, uint32_t h, uint32_t) { c.free_stmt(h); }, query && step >= EXECUTED});
    }
  }
  return s;
}

/* On the multi-threaded program, whose stack has every layer (the
 * single-threaded one lacks the multi-threaded layer; both share the
 * dispatcher, the cursor layer and the bridge). */
TEST(MessagesWire, EveryFailureOfEveryProcedurePostsItsMessage) {
  Walk w;
  w.db = qmrtest::driver_env(qmrtest::DB_H2, "messageswalk");
  QMR_REQUIRE_DRIVER(w.db);
  Server srv;
  // Agent started in its multi-threaded form, on TCP only.
  ASSERT_TRUE(qmrtest::start_agent(&srv, AGENT_MT, {"--tcp-only"}));
  ASSERT_TRUE(w.own.open(srv.tcp_port, w.db));
  ASSERT_TRUE(w.other.open(srv.tcp_port, w.db));
  Client &c = w.own;
  {
    // W gets 6 rows: ID 1 to 6, V 'v1' to 'v6', and L holding ID copies of 'l', so row 3's L is
    // 'lll'.
    uint32_t h = c.stmt();
    ASSERT_EQ(c.run(h, "CREATE TABLE W (ID INT PRIMARY KEY, V VARCHAR(20), L CLOB)"), 0);
    ASSERT_EQ(c.run(h, "INSERT INTO W SELECT X, 'v' || X, REPEAT('l', X) FROM SYSTEM_RANGE(1, 6)"), 0);
    c.free_stmt(h);
  }
  // The other client's statement runs the query before the walk, so its handles are in use while
  // the own client targets them.
  w.other_stmt = w.other.stmt();
  ASSERT_NE(w.other_stmt, 0u);
  ASSERT_EQ(w.other.run(w.other_stmt, kQuery), 0);

  // paths counts error answers; silent counts error answers on OWN handles that leave nothing to
  // read; stray counts NOT_OWN handles on which get-errors answered 0; taken counts success or "no
  // data" where the argument or handle should have been refused.
  int calls = 0, paths = 0, silent = 0, stray = 0, taken = 0;
  std::set<std::string> kinds; /* procedure, argument and answer of each error path */
  std::string report;
  // Each procedure is walked from every state, and each state is made fresh for that procedure and
  // ended after it.
  for (const Procedure &p : procedures()) {
    for (const State &st : states(&w)) {
      // NOT_OWN states may give 0 on purpose, so only OWN handles are asserted nonzero.
      const uint32_t h = st.make(c);
      if (st.holder == OWN) {
        ASSERT_NE(h, 0u) << "state " << st.name;
      }
      // Before each argument, messages left on an OWN handle, by the steps that made it or by an
      // earlier success, are drained. This way each error path's count covers only its own call.
      // The drain is skipped when the previous argument's error path has just emptied the handle.
      bool drained = false; /* nothing can be pending on h */
      for (const Arg &a : p.args) {
        if (st.holder == OWN && !drained) {
          ASSERT_GE(c.drain(h), 0) << st.name;
        }
        drained = false;
        const Answer ans = a.call(c, h);
        calls++;
        const std::string where = std::string(p.name) + " from " + st.name + " with " + a.what + ": " +
                                  std::to_string(ans.status);
        // -2 means the transport call failed, which no argument table expects.
        ASSERT_NE(ans.status, -2) << where << " (the call failed)";
        const bool no_error = ans.status == 0 || ans.status == STATUS_NO_DATA || ans.status == STATUS_NO_MORE_RESULTS;
        // An accepted answer counts as taken when it comes on a handle the client does not hold,
        // for an argument refused everywhere, or for a WITH_A_RESULT argument on a statement with
        // a result.
        if (no_error && (st.holder == NOT_OWN || a.refused == ALWAYS || (a.refused == WITH_A_RESULT && st.result))) {
          taken++;
          report += "  taken: " + where + "\n";
        }
        // Accepted answers are not error paths and leave drained false, so the next argument
        // drains first.
        if (no_error) continue;
        paths++;
        // For example "Fetch/no rows/" followed by the status number; calls that repeat the same
        // procedure, argument and answer from several states count once.
        kinds.insert(std::string(p.name) + "/" + a.what + "/" + std::to_string(ans.status));
        if (st.holder == NOT_OWN) {
          /* Nothing to read a message on, nor was one left anywhere. */
          if (c.drain(h) != -1) {
            stray++;
            report += "  readable: " + where + "\n";
          }
          continue;
        }
        // A connect's reply messages count as one message, added to those read on the handle.
        const int n = c.drain(h) + (ans.reply_messages.empty() ? 0 : 1);
        drained = true;
        if (n <= 0) {
          silent++;
          report += "  silent: " + where + "\n";
        }
      }
      // Runs after all arguments, so one state serves every argument of the procedure.
      if (st.holder == OWN) st.end(c, h, p.number);
    }
  }
  /* The other client's handles carry nothing of the walk. */
  std::string left;
  // drain returns 0 only when get-errors answers and no message is pending. Any texts read are
  // collected for the failure output.
  EXPECT_EQ(w.other.drain(w.other.conn, &left), 0) << left;
  EXPECT_EQ(w.other.drain(w.other_stmt, &left), 0) << left;
  EXPECT_EQ(w.other.drain(w.other.env, &left), 0) << left;
  printf("[ walk     ] %d calls, %d error paths (%zu of them different in procedure, argument and answer), "
         "%d silent\n",
         calls, paths, kinds.size(), silent);
  // report lists every silent, readable and taken call, so one failing expectation shows them all.
  EXPECT_EQ(silent, 0) << report;
  EXPECT_EQ(stray, 0) << report;
  EXPECT_EQ(taken, 0) << report;
  // Ensures the walk actually reached some error paths.
  EXPECT_GT(paths, 0);
}

}  // namespace
