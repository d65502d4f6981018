/* Dispatcher and procedures through an in-process server on loopback
 * sockets (TCP and UDP), with the scripted driver as the bottom table.
 * Expected slot arguments and result fields are written by hand from the
 * procedure and slot tables. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/dbsv_code.h"
#include "agent/engine.h"
#include "agent/handles.h"
#include "rpc/svc.h"
#include "support/log.h"
#include "tests/client/loopback_socket.h"
#include "tests/client/qclient.h"
#include "tests/client/scripted_driver.h"
#include "rpc/svc_ssl.h"

// The service routine registered below for program 300272, version 2, on both transports; every
// test reaches it through a client or a raw socket.
void dbsv_dispatch(SvcReq *req, Xprt *xprt);

namespace {

// Short names for the scripted driver's three handle values, which the slot notes print as
// aaaa0001, bbbb0001 and cccc0001.
constexpr uint32_t ENV = SCRIPTED_ENV, CONN = SCRIPTED_CONN, STMT = SCRIPTED_STMT;

// Filled by loopback_socket in ServerEnv::SetUp with the address each listener is bound to;
// clients and raw_call connect to these.
sockaddr_in tcp_addr, udp_addr;

// The log callback runs on server threads while tests read the lines, so both sides take this
// mutex.
std::mutex log_mu;
std::vector<std::string> log_lines;

// Stores each line as the level, a space and the text, which is the form logged() matches against.
void capture_log(LogTarget *, int level, const char *text) {
  std::lock_guard<std::mutex> g(log_mu);
  log_lines.push_back(std::to_string(level) + " " + text);
}

/* A captured line of the level that holds the text. */
bool logged(int level, const std::string &needle) {
  // The prefix includes the space, so level 3 does not match a line of level 30.
  std::string prefix = std::to_string(level) + " ";
  std::lock_guard<std::mutex> g(log_mu);
  for (const std::string &l : log_lines)
    if (l.compare(0, prefix.size(), prefix) == 0 && l.find(needle) != std::string::npos) return true;
  return false;
}

/* One server per test process: a TCP listener and a UDP transport served
 * by the service loop on a thread of its own. */
class ServerEnv : public ::testing::Environment {
 public:
  // Runs once per process, before any test. All fixtures share this one server and its two
  // addresses, and the service loop is never stopped.
  void SetUp() override {
    // Registered before the transports exist, so messages logged while serving any later call are
    // captured.
    log_add_callback(capture_log, nullptr, 7, ~0u, 0);
    Xprt *t = svctcp_create(loopback_socket(SOCK_STREAM, 16, &tcp_addr), 0, 0);
    Xprt *u = svcudp_create(loopback_socket(SOCK_DGRAM, 16, &udp_addr));
    ASSERT_NE(t, nullptr);
    ASSERT_NE(u, nullptr);
    ASSERT_TRUE(svc_register(t, 300272, 2, dbsv_dispatch, 0));
    ASSERT_TRUE(svc_register(u, 300272, 2, dbsv_dispatch, 0));
    // svc_run does not return, so the thread is detached and ends with the process.
    std::thread([] { svc_run(); }).detach();
  }
};
// Registering at static initialisation makes gtest run SetUp before the first test.
const auto *server_env = ::testing::AddGlobalTestEnvironment(new ServerEnv);

// Closes its client on scope exit; a test that closes the client itself sets qc to null
// afterwards.
struct ClientGuard {
  QClient *qc;
  explicit ClientGuard(QClient *c) : qc(c) {}
  ~ClientGuard() { qc_close(qc); }
};

// Each test starts from a reset scripted driver, an engine rebuilt from the full scripted table
// and a fresh TCP connection. Rebuilding here also undoes the table with empty slots that
// EmptySlotsAnswerNotCapableOrAnXaErrorWithoutCalls installs.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    scripted_reset();
    // Flags 0: these tests use the service loop without the threaded setting that the concurrency
    // tests use.
    drv_engine_build(&drv_engine, &scripted_entries, 0);
    tcp = qc_open_tcp(&tcp_addr);
    ASSERT_NE(tcp, nullptr);
  }
  // The connection is closed before the reset, so no call on it can add notes after the driver is
  // cleared.
  void TearDown() override {
    qc_close(tcp);
    scripted_reset();
  }
  QClient *tcp = nullptr;
};

/* ---- building arguments ---- */

RowSet *ints(std::initializer_list<int32_t> values) {
  // A one-column RST_LONG row set of 4-byte values, one row per value and each marked present with
  // indicator 0; ints({1, 2}) shows in slot notes as "1x2".
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  rs_init(rs, 1);
  rs->cols[0].type = RST_LONG;
  rs->cols[0].elem_len = 4;
  rs->cols_used = 1;
  // The rows must be allocated before rs_slot can address them; rows_filled is set only after
  // every value is written.
  rs_alloc_rows(rs, static_cast<int32_t>(values.size()));
  int32_t r = 0;
  for (int32_t v : values) {
    memcpy(rs_slot(&rs->cols[0], r), &v, 4);
    rs->cols[0].ind[r++] = 0;
  }
  rs->rows_filled = r;
  return rs;
}

// Allocates at least one element so an empty list still has storage, while count stays 0; the
// items come from calloc so the argument's free routine can release them.
template <typename T>
WireArray<T> array(std::initializer_list<T> items) {
  WireArray<T> a{static_cast<uint32_t>(items.size()), nullptr};
  a.items = static_cast<T *>(calloc(items.size() ? items.size() : 1, sizeof(T)));
  size_t i = 0;
  for (const T &t : items) a.items[i++] = t;
  return a;
}

// Copies the text so the argument's free pass can release it; a null text stays null and travels
// as absent.
char *str(const char *s) { return s ? strdup(s) : nullptr; }

// Only the first data byte is set and the rest stays zero from calloc; the slot notes print
// exactly these four fields as fmt, gtrid, bqual and data0.
XID *xid(int64_t fmt, int64_t gtrid, int64_t bqual, unsigned char first) {
  XID *x = static_cast<XID *>(calloc(1, sizeof(XID)));
  x->formatID = fmt;
  x->gtrid_length = gtrid;
  x->bqual_length = bqual;
  x->data[0] = static_cast<char>(first);
  return x;
}

/* ---- describing results ---- */

std::string rowset_text(const RowSet &rs) {
  // Columns by rows, plus the values when there is one RST_LONG column: two rows 10 and 20 give
  // "1x2[10,20]". Other row sets show only their shape.
  std::string out = std::to_string(rs.cols_used) + "x" + std::to_string(rs.rows_filled);
  if (rs.cols_used == 1 && rs.cols[0].type == RST_LONG) {
    out += "[";
    for (int32_t r = 0; r < rs.rows_filled; r++) {
      int32_t v;
      memcpy(&v, rs_slot(&rs.cols[0], r), 4);
      out += (r ? "," : "") + std::to_string(v);
    }
    out += "]";
  }
  return out;
}

// Column names joined by commas; an empty array gives an empty string, as in "params=" for
// procedure 53.
std::string names(const WireArray<ColumnDescriptor> &a) {
  std::string out;
  for (uint32_t i = 0; i < a.count; i++) out += std::string(i ? "," : "") + a.items[i].name;
  return out;
}

template <typename T>
std::string numbers(const WireArray<T> &a) {
  // Comma-separated values of an integer array, such as "0,2" for two statuses.
  std::string out;
  for (uint32_t i = 0; i < a.count; i++) out += (i ? "," : "") + std::to_string(a.items[i]);
  return out;
}

std::string srs_text(const StatusRowSet *s) {
  // A null status row set prints "absent"; otherwise count and statuses, such as "2[0,1]".
  if (!s) return "absent";
  std::string out = std::to_string(s->count) + "[";
  for (int32_t i = 0; i < s->count; i++) out += (i ? "," : "") + std::to_string(s->statuses[i]);
  return out + "]";
}

// Tells an absent text, printed "(absent)", apart from an empty one.
std::string opt(const char *s) { return s ? s : "(absent)"; }

/* Calls one procedure with typed records; answers the result described,
 * or "rpc error N". The argument record is released afterwards. */
template <typename A, typename R>
std::string run(QClient *qc, uint32_t proc, A args, std::function<std::string(R &)> describe,
                XdrProc free_args = nullptr) {
  // The result starts zeroed so fields the reply leaves alone have known values and qc_free sees
  // no stray pointers.
  R res{};
  // args is a by-value copy, but its pointers still name the caller's heap parts, so freeing the
  // copy releases those.
  int32_t st = qc_call(qc, proc, &args, &res);
  // The argument's heap parts are released whether or not the call succeeded, so a failing case
  // leaks nothing.
  if (free_args) xdr_free(free_args, &args);
  // No result was decoded on failure, so nothing is described or freed.
  if (st != RPC_SUCCESS) return "rpc error " + std::to_string(st);
  // The result is described before qc_free releases the texts and arrays the description reads.
  std::string text = describe(res);
  // qc_free picks the result codec by procedure number, so proc must match the result type R.
  qc_free(proc, &res);
  return text;
}

// Describes procedures whose whole result is one int32 status.
std::string status_of(int32_t &s) { return "status=" + std::to_string(s); }

template <typename A>
std::string run_status(QClient *qc, uint32_t proc, A args, XdrProc free_args = nullptr) {
  // Fixes R to int32_t; callers still pass the argument free routine when the argument has heap
  // parts.
  return run<A, int32_t>(qc, proc, args, status_of, free_args);
}

std::string handle_res(HandleRes &r) {
  char buf[64];
  // The handle as eight hex digits, the same form the slot notes use.
  snprintf(buf, sizeof buf, "status=%d handle=%08x", r.status, r.handle);
  return buf;
}

std::string scroll_res(ScrollFetchRes &r) {
  return "status=" + std::to_string(r.status) + " srs=" + srs_text(r.rows) +
         " fetched=" + std::to_string(r.rows_fetched) + " size=" + std::to_string(r.result_size);
}

std::string data_res(DataValue &r) {
  return "status=" + std::to_string(r.status) + " value=" + std::string(r.value, r.value_len) +
         " type=" + std::to_string(r.type) + " length=" + std::to_string(r.length);
}

// One row of the procedure table. proc is the number on the wire and slot the driver entry it must
// reach, which can differ (procedure 26 reaches slot 36); status is set through
// scripted_set_status before the call.
struct ProcCase {
  uint32_t proc;
  int slot;
  int status;                  /* the slot's scripted answer */
  const char *slot_saw;        /* the slot's note */
  const char *result;          /* the result fields as decoded by the client */
  std::function<std::string(QClient *)> call;
};

// The argument free routine for a record type, as given to run.
#define P(T) xdr_proc<xdr_##T>

const std::vector<ProcCase> &proc_cases() {
  // Built once on first use. One case per procedure 1 to 66 except 54; procedure 1 has three cases
  // and procedure 2 two.
  static const std::vector<ProcCase> cases = {
      {1, 0, 0, "0: h=cccc0001 code=01010005 buflen=4096 len=none", "status=0 kind=1 text=scripted info",
       [](QClient *qc) {
         // In these three information cases the code's top byte matches the kind in the result:
         // 0x01 gives text, 0x02 an integer and 0x00 no value.
         return run<GetInfoArgs, GetInfoRes>(qc, 1, {STMT, 0x01010005}, [](GetInfoRes &r) {
           return "status=" + std::to_string(r.status) + " kind=" + std::to_string(r.kind) +
                  " text=" + opt(r.text);
         });
       }},
      {1, 0, 7, "0: h=bbbb0001 code=02010006 buflen=4096 len=none", "status=7 kind=2 int=4242",
       [](QClient *qc) {
         // The slot answers 7, and the integer value still comes back with it.
         return run<GetInfoArgs, GetInfoRes>(qc, 1, {CONN, 0x02010006}, [](GetInfoRes &r) {
           return "status=" + std::to_string(r.status) + " kind=" + std::to_string(r.kind) +
                  " int=" + std::to_string(r.ival);
         });
       }},
      {1, 0, 0, "0: h=cccc0001 code=00010007 buflen=4096 len=none", "status=0 kind=0",
       [](QClient *qc) {
         return run<GetInfoArgs, GetInfoRes>(qc, 1, {STMT, 0x00010007}, [](GetInfoRes &r) {
           return "status=" + std::to_string(r.status) + " kind=" + std::to_string(r.kind);
         });
       }},
      {2, 1, 75, "1: h=bbbb0001 code=01030109 str=cat", "status=75",
       [](QClient *qc) {
         // SetOption with a text value: the text reaches the slot, and P(SetOptionArgs) frees the
         // copy.
         return run_status<SetOptionArgs>(qc, 2, {CONN, 0x01030109, 1, str("cat"), 0}, P(SetOptionArgs));
       }},
      {2, 1, 0, "1: h=cccc0001 code=02030001 int=50", "status=0",
       [](QClient *qc) { return run_status<SetOptionArgs>(qc, 2, {STMT, 0x02030001, 2, nullptr, 50}); }},
      {3, 2, 0, "2: h=aaaa0001 max=10", "status=0 native=77 texts=0",
       [](QClient *qc) {
         // GetErrors takes the bare handle; the slot note shows it is asked for at most ten
         // messages, the limit GetErrorsSendsTenTextsAndKeepsTheRestPending relies on.
         return run<uint32_t, GetErrorsRes>(qc, 3, ENV, [](GetErrorsRes &r) {
           return "status=" + std::to_string(r.status) + " native=" +
                  std::to_string(r.texts.native_code) + " texts=" + std::to_string(r.texts.count);
         });
       }},
      {4, 3, 0, "3: s1=a s2=b", "status=0 handle=aaaa0001",
       [](QClient *qc) {
         // AllocEnv answers aaaa0001, the same value the later calls use as ENV.
         return run<AllocEnvArgs, HandleRes>(qc, 4, {str("a"), str("b")}, handle_res, P(AllocEnvArgs));
       }},
      {5, 4, 0, "4: h=aaaa0001", "status=0", [](QClient *qc) { return run_status<uint32_t>(qc, 5, ENV); }},
      {6, 5, 0, "5: h=aaaa0001 class=org.Drv url=jdbc:x user=u password=given ro=1",
       "status=0 handle=bbbb0001 messages=(absent)",
       [](QClient *qc) {
         // The record is allocated apart from the arguments and released by P(ConnectArgs). The
         // password "p" shows in the note only as "given", and a successful connect sends no
         // messages.
         ConnectRecord *rec = static_cast<ConnectRecord *>(calloc(1, sizeof(ConnectRecord)));
         rec->driver_class = str("org.Drv");
         rec->url = str("jdbc:x");
         rec->user = str("u");
         rec->password = str("p");
         rec->read_only = 1;
         // The new connection's handle comes back as bbbb0001, the value CONN stands for.
         return run<ConnectArgs, ConnectRes>(
             qc, 6, {ENV, rec},
             [](ConnectRes &r) {
               char buf[64];
               snprintf(buf, sizeof buf, "status=%d handle=%08x messages=", r.status, r.handle);
               return buf + opt(r.messages);
             },
             P(ConnectArgs));
       }},
      {7, 6, 0, "6: h=bbbb0001", "status=0", [](QClient *qc) { return run_status<uint32_t>(qc, 7, CONN); }},
      {8, 7, 0, "7: h=bbbb0001", "status=0 handle=cccc0001",
       [](QClient *qc) { return run<uint32_t, HandleRes>(qc, 8, CONN, handle_res); }},
      {9, 8, 0, "8: h=cccc0001", "status=0", [](QClient *qc) { return run_status<uint32_t>(qc, 9, STMT); }},
      {10, 9, 0, "9: h=cccc0001 buflen=64 len=none", "status=0 name=SQL_CUR1",
       [](QClient *qc) {
         // The slot is asked with a buffer of 64 for the cursor name.
         return run<uint32_t, GetCursorNameRes>(qc, 10, STMT, [](GetCursorNameRes &r) {
           return "status=" + std::to_string(r.status) + " name=" + opt(r.name);
         });
       }},
      {11, 10, 0, "10: h=cccc0001 name=cur", "status=0",
       [](QClient *qc) { return run_status<SetCursorNameArgs>(qc, 11, {STMT, str("cur")}, P(SetCursorNameArgs)); }},
      {12, 11, 4, "11: h=cccc0001 sql=select 1", "status=4",
       [](QClient *qc) { return run_status<PrepareArgs>(qc, 12, {STMT, str("select 1")}, P(PrepareArgs)); }},
      {13, 12, 0, "12: h=cccc0001 params=1x2", "status=0",
       [](QClient *qc) { return run_status<SetParamsArgs>(qc, 13, {STMT, ints({1, 2})}, P(SetParamsArgs)); }},
      {14, 13, 0, "13: h=cccc0001", "status=0", [](QClient *qc) { return run_status<uint32_t>(qc, 14, STMT); }},
      {15, 14, 0, "14: h=cccc0001 a=3 b=4", "status=0 value=7",
       [](QClient *qc) {
         // The slot note shows both input numbers, and the value comes back in the result.
         return run<Reserved14Args, Reserved14Res>(qc, 15, {STMT, 3, 4}, [](Reserved14Res &r) {
           return "status=" + std::to_string(r.status) + " value=" + std::to_string(r.value);
         });
       }},
      {16, 15, 0, "15: h=cccc0001", "status=0 cols=C1,C2",
       [](QClient *qc) {
         // Procedures 16 and 17 both answer DescribeRes; the note tells them apart by slot, 15 and
         // 16.
         return run<uint32_t, DescribeRes>(qc, 16, STMT, [](DescribeRes &r) {
           return "status=" + std::to_string(r.status) + " cols=" + names(r.cols);
         });
       }},
      {17, 16, 0, "16: h=cccc0001", "status=0 cols=P1",
       [](QClient *qc) {
         return run<uint32_t, DescribeRes>(qc, 17, STMT, [](DescribeRes &r) {
           return "status=" + std::to_string(r.status) + " cols=" + names(r.cols);
         });
       }},
      {18, 17, 0, "17: h=bbbb0001 sql={fn x} buflen=4096 len=none", "status=0 sql=native({fn x})",
       [](QClient *qc) {
         // The slot rewrites the text, and the result carries the rewritten SQL.
         return run<NativeSqlArgs, NativeSqlRes>(
             qc, 18, {CONN, str("{fn x}")},
             [](NativeSqlRes &r) { return "status=" + std::to_string(r.status) + " sql=" + opt(r.sql); },
             P(NativeSqlArgs));
       }},
      {19, 18, 0, "18: h=cccc0001 n=2 last=12/17/30/2/1", "status=0",
       [](QClient *qc) {
         // The slot sees the count and the fields of the last description, 12/17/30/2/1.
         return run_status<SetParamDescsArgs>(
             qc, 19, {STMT, array<ParamDesc>({{4, 5, 4, 0, 1}, {12, 17, 30, 2, 1}})}, P(SetParamDescsArgs));
       }},
      {20, 19, 0, "19: h=cccc0001 rows=2", "status=0 rows=1x2[10,20]",
       [](QClient *qc) {
         // Asking for two rows answers a one-column row set holding 10 and 20.
         return run<FetchArgs, FetchRes>(qc, 20, {STMT, 2}, [](FetchRes &r) {
           return "status=" + std::to_string(r.status) + " rows=" + rowset_text(r.rows);
         });
       }},
      {21, 20, 0, "20: h=cccc0001", "status=0", [](QClient *qc) { return run_status<uint32_t>(qc, 21, STMT); }},
      {22, 21, 0, "21: h=bbbb0001", "status=0", [](QClient *qc) { return run_status<uint32_t>(qc, 22, CONN); }},
      {23, 22, 0, "22: h=bbbb0001", "status=0", [](QClient *qc) { return run_status<uint32_t>(qc, 23, CONN); }},
      {24, 23, 0, "23: h=bbbb0001 kind=1", "status=0 list=1:5/1/2,17/3/4",
       [](QClient *qc) {
         // A list is sent only when the result has one; kind 1 here gives two rows of type, value
         // and mask.
         return run<GetTypeConversionsArgs, GetTypeConversionsRes>(qc, 24, {CONN, 1}, [](GetTypeConversionsRes &r) {
           std::string out = "status=" + std::to_string(r.status) + " list=";
           // An absent list ends the description early.
           if (!r.list) return out + "absent";
           out += std::to_string(r.list->kind) + ":";
           for (uint32_t i = 0; i < r.list->rows.count; i++) {
             const ClientTypeRow &row = r.list->rows.items[i];
             out += (i ? "," : "") + std::to_string(row.c_type) + "/" + std::to_string(row.value) + "/" +
                    std::to_string(row.mask);
           }
           return out;
         });
       }},
      {25, 24, 0, "24: h=cccc0001", "status=0", [](QClient *qc) { return run_status<uint32_t>(qc, 25, STMT); }},
      {26, 36, 0, "36: h=cccc0001 row=7", "status=0 srs=2[0,1] fetched=2 size=10",
       [](QClient *qc) { return run<ScrollFetchArgs, ScrollFetchRes>(qc, 26, {STMT, 7}, scroll_res); }},
      {27, 37, 0, "37: h=cccc0001 row=1 op=2 lock=0 values=1x1 cols=1,3", "status=0 statuses=0,2",
       [](QClient *qc) {
         // The row set and the column numbers 1 and 3 both reach slot 37, as the note shows.
         return run<SetPosArgs, SetPosRes>(
             qc, 27, {STMT, 1, 2, 0, ints({9}), array<uint16_t>({1, 3})},
             [](SetPosRes &r) { return "status=" + std::to_string(r.status) + " statuses=" + numbers(r.statuses); },
             P(SetPosArgs));
       }},
      {28, 40, 0, "40: h=cccc0001 col=2 type=1 buflen=100", "status=0 value=abc type=1 length=3",
       [](QClient *qc) { return run<GetDataArgs, DataValue>(qc, 28, {STMT, 2, 1, 100}, data_res); }},
      {29, 39, 0, "39: h=cccc0001 type=1 ind=0 size=3 bytes=xyz", "status=0",
       [](QClient *qc) { return run_status<PutDataArgs>(qc, 29, {STMT, 1, 0, 3, str("xyz")}, P(PutDataArgs)); }},
      {30, 25, 0, "25: h=cccc0001 q/o/t/c", "status=0",
       [](QClient *qc) {
         // Each catalogue procedure sends its texts in a separately allocated record that the
         // argument holds by pointer; P(...) releases record and texts.
         auto *p = static_cast<DDColumnPrivilegesParams *>(calloc(1, sizeof(DDColumnPrivilegesParams)));
         *p = {str("q"), str("o"), str("t"), str("c")};
         return run_status<DDColumnPrivilegesArgs>(qc, 30, {STMT, p}, P(DDColumnPrivilegesArgs));
       }},
      {31, 26, 0, "26: h=cccc0001 q/o/t/(null)", "status=0",
       [](QClient *qc) {
         // A null fourth text arrives at the slot as "(null)", so the catalogue texts are optional
         // one by one.
         auto *p = static_cast<DDColumnsParams *>(calloc(1, sizeof(DDColumnsParams)));
         *p = {str("q"), str("o"), str("t"), nullptr};
         return run_status<DDColumnsArgs>(qc, 31, {STMT, p}, P(DDColumnsArgs));
       }},
      {32, 27, 0, "27: h=cccc0001 a/b/c d/e/f", "status=0",
       [](QClient *qc) {
         auto *p = static_cast<DDForeignKeysParams *>(calloc(1, sizeof(DDForeignKeysParams)));
         *p = {str("a"), str("b"), str("c"), str("d"), str("e"), str("f")};
         return run_status<DDForeignKeysArgs>(qc, 32, {STMT, p}, P(DDForeignKeysArgs));
       }},
      {33, 28, 0, "28: h=cccc0001 q/o/t", "status=0",
       [](QClient *qc) {
         auto *p = static_cast<DDPrimaryKeysParams *>(calloc(1, sizeof(DDPrimaryKeysParams)));
         *p = {str("q"), str("o"), str("t")};
         return run_status<DDPrimaryKeysArgs>(qc, 33, {STMT, p}, P(DDPrimaryKeysArgs));
       }},
      {34, 29, 0, "29: h=cccc0001 q/o/p/c", "status=0",
       [](QClient *qc) {
         auto *p = static_cast<DDProcedureColumnsParams *>(calloc(1, sizeof(DDProcedureColumnsParams)));
         *p = {str("q"), str("o"), str("p"), str("c")};
         return run_status<DDProcedureColumnsArgs>(qc, 34, {STMT, p}, P(DDProcedureColumnsArgs));
       }},
      {35, 30, 0, "30: h=cccc0001 q/o/p", "status=0",
       [](QClient *qc) {
         auto *p = static_cast<DDProceduresParams *>(calloc(1, sizeof(DDProceduresParams)));
         *p = {str("q"), str("o"), str("p")};
         return run_status<DDProceduresArgs>(qc, 35, {STMT, p}, P(DDProceduresArgs));
       }},
      {36, 31, 0, "31: h=cccc0001 q/o/t 1/2/3", "status=0",
       [](QClient *qc) {
         auto *p = static_cast<DDSpecialColumnsParams *>(calloc(1, sizeof(DDSpecialColumnsParams)));
         *p = {str("q"), str("o"), str("t"), 1, 2, 3};
         return run_status<DDSpecialColumnsArgs>(qc, 36, {STMT, p}, P(DDSpecialColumnsArgs));
       }},
      {37, 32, 0, "32: h=cccc0001 q/o/t 0/1", "status=0",
       [](QClient *qc) {
         auto *p = static_cast<DDStatisticsParams *>(calloc(1, sizeof(DDStatisticsParams)));
         *p = {str("q"), str("o"), str("t"), 0, 1};
         return run_status<DDStatisticsArgs>(qc, 37, {STMT, p}, P(DDStatisticsArgs));
       }},
      {38, 33, 0, "33: h=cccc0001 q/o/t", "status=0",
       [](QClient *qc) {
         auto *p = static_cast<DDTablePrivilegesParams *>(calloc(1, sizeof(DDTablePrivilegesParams)));
         *p = {str("q"), str("o"), str("t")};
         return run_status<DDTablePrivilegesArgs>(qc, 38, {STMT, p}, P(DDTablePrivilegesArgs));
       }},
      {39, 34, 0, "34: h=cccc0001 q/o/t/TABLE", "status=0",
       [](QClient *qc) {
         auto *p = static_cast<DDTablesParams *>(calloc(1, sizeof(DDTablesParams)));
         *p = {str("q"), str("o"), str("t"), str("TABLE")};
         return run_status<DDTablesArgs>(qc, 39, {STMT, p}, P(DDTablesArgs));
       }},
      {40, 35, 0, "35: h=cccc0001 type=-5", "status=0",
       [](QClient *qc) { return run_status<DDTypeInfoArgs>(qc, 40, {STMT, -5}); }},
      {41, 38, 0, "38: h=cccc0001", "status=0 a=1 b=2 values=7",
       [](QClient *qc) {
         // Slot 38 answers two numbers and one value array of 7.
         return run<uint32_t, Reserved38Res>(qc, 41, STMT, [](Reserved38Res &r) {
           return "status=" + std::to_string(r.status) + " a=" + std::to_string(r.value1) +
                  " b=" + std::to_string(r.value2) + " values=" + numbers(r.values);
         });
       }},
      {42, 41, 0, "41: h=cccc0001 row=3 orientation=2", "status=0 srs=2[0,1] fetched=2 size=10",
       [](QClient *qc) { return run<ExtendedFetchArgs, ScrollFetchRes>(qc, 42, {STMT, 3, 2}, scroll_res); }},
      {43, 42, 0, "42: h=cccc0001 op=4 books=11,12 values=1x2 further=2 cols=1,2",
       "status=0 statuses=1,2 rows=2 srs=absent",
       [](QClient *qc) {
         // Three bookmarks travel, but the bookmark count of 2 passes only 11 and 12 to the slot;
         // the result has no status row set here.
         return run<BulkOperationsArgs, BulkOperationsRes>(
             qc, 43, {STMT, 4, array<uint32_t>({11, 12, 13}), 2, ints({5, 6}), array<uint16_t>({1, 2}), 2},
             [](BulkOperationsRes &r) {
               return "status=" + std::to_string(r.status) + " statuses=" + numbers(r.statuses) +
                      " rows=" + std::to_string(r.rows) + " srs=" + srs_text(r.rowset);
             },
             P(BulkOperationsArgs));
       }},
      {44, 43, 0, "43: h=cccc0001 sql=insert params=1x1 n=1", "status=0",
       [](QClient *qc) {
         // One description for a one-row parameter set; the note shows "n=1".
         return run_status<PrepareExecuteArgs>(
             qc, 44, {STMT, str("insert"), ints({1}), array<ParamDesc>({{4, 5, 4, 0, 1}})}, P(PrepareExecuteArgs));
       }},
      {45, 44, 0, "44: h=cccc0001 sql=select params=null n=0 rowset=20",
       "status=0 rowset=21 cols=C1 params=P1,P2 value=99",
       [](QClient *qc) {
         // A null parameter row set reaches the slot as "params=null"; asked for a row set size of
         // 20, the scripted slot answers 21.
         return run<PrepExecDescribeArgs, PrepExecDescribeRes>(
             qc, 45, {STMT, str("select"), nullptr, {0, nullptr}, 20},
             [](PrepExecDescribeRes &r) {
               return "status=" + std::to_string(r.status) + " rowset=" + std::to_string(r.rowset_size) +
                      " cols=" + names(r.cols) + " params=" + names(r.params) + " value=" + std::to_string(r.value);
             },
             P(PrepExecDescribeArgs));
       }},
      {46, 45, 0, "45: h=bbbb0001 sql=select 2 cursor_type=3 concurrency=2", "status=0 handle=cccc0002",
       [](QClient *qc) {
         // The second statement handle comes back as cccc0002.
         return run<AllocPrepareArgs, AllocPrepareRes>(
             qc, 46, {CONN, str("select 2"), 3, 2},
             [](AllocPrepareRes &r) {
               // AllocPrepareRes is turned into a HandleRes only so handle_res can print it.
               HandleRes h{r.status, r.handle};
               return handle_res(h);
             },
             P(AllocPrepareArgs));
       }},
      {47, 46, 0, "46: h=cccc0001", "status=0 cols=C1 rows=1x1[5]",
       [](QClient *qc) {
         // The result carries both column descriptions and a row set, here one row holding 5.
         return run<uint32_t, GetColTypesRes>(qc, 47, STMT, [](GetColTypesRes &r) {
           return "status=" + std::to_string(r.status) + " cols=" + names(r.cols) + " rows=" + rowset_text(r.rows);
         });
       }},
      {48, 47, 0, "47: h=cccc0001 row=1 orientation=1", "status=0 srs=2[0,1] fetched=2 size=10",
       [](QClient *qc) { return run<ExtendedFetchArgs, ScrollFetchRes>(qc, 48, {STMT, 1, 1}, scroll_res); }},
      {49, 48, 0, "48: h=cccc0001 col=3 type=1 buflen=60000", "status=0 value=long type=1 length=4",
       [](QClient *qc) { return run<GetDataArgs, DataValue>(qc, 49, {STMT, 3, 1, 60000}, data_res); }},
      {50, 49, 0, "49: h=cccc0001 n=2 items=a[0,null]|b[1,1x1]", "status=0 counts=1,2",
       [](QClient *qc) {
         // Two batch items: the first with no descriptions and no row set, the second with one of
         // each. The note shows them as a[0,null] and b[1,1x1].
         WireArray<SqlBatchItem> items = array<SqlBatchItem>(
             {{str("a"), {0, nullptr}, nullptr}, {str("b"), array<ParamDesc>({{4, 5, 4, 0, 1}}), ints({3})}});
         return run<ExecBatchArgs, ExecBatchRes>(
             qc, 50, {STMT, items},
             [](ExecBatchRes &r) { return "status=" + std::to_string(r.status) + " counts=" + numbers(r.counts); },
             P(ExecBatchArgs));
       }},
      {51, 50, 0, "50: h=cccc0001 value=9 text=t", "status=0",
       [](QClient *qc) { return run_status<Reserved50Args>(qc, 51, {STMT, 9, str("t")}, P(Reserved50Args)); }},
      {52, 51, 0, "51: h=cccc0001", "status=0 ncols=1 nattrs=1 cols=C1 attrs=1/2/1:5",
       [](QClient *qc) {
         // Each attribute prints as column/attribute/kind:value; this case reads the value as its
         // i32 member.
         return run<uint32_t, ColAttributesRes>(qc, 52, STMT, [](ColAttributesRes &r) {
           std::string out = "status=" + std::to_string(r.status) + " ncols=" + std::to_string(r.column_count) +
                             " nattrs=" + std::to_string(r.attr_count) + " cols=" + names(r.cols) + " attrs=";
           for (uint32_t i = 0; i < r.attrs.count; i++)
             out += std::to_string(r.attrs.items[i].column) + "/" + std::to_string(r.attrs.items[i].attribute) +
                    "/" + std::to_string(r.attrs.items[i].kind) + ":" + std::to_string(r.attrs.items[i].value.i32);
           return out;
         });
       }},
      {53, 52, 0, "52: h=cccc0001 sql=select params=null n=0 rowset=5",
       "status=0 rowset=6 cols=C1 params= value=98 nattrs=1 attrs=0/3/2:8",
       [](QClient *qc) {
         return run<PrepExecDescribeExArgs, PrepExecDescribeExRes>(
             qc, 53, {STMT, str("select"), nullptr, {0, nullptr}, 5},
             [](PrepExecDescribeExRes &r) {
               // This case reads the attribute value as its u32 member; the empty "params=" shows
               // an empty description array.
               std::string out = "status=" + std::to_string(r.status) + " rowset=" + std::to_string(r.rowset_size) +
                                 " cols=" + names(r.cols) + " params=" + names(r.params) +
                                 " value=" + std::to_string(r.value) + " nattrs=" + std::to_string(r.attr_count) +
                                 " attrs=";
               for (uint32_t i = 0; i < r.attrs.count; i++)
                 out += std::to_string(r.attrs.items[i].column) + "/" + std::to_string(r.attrs.items[i].attribute) +
                        "/" + std::to_string(r.attrs.items[i].kind) + ":" + std::to_string(r.attrs.items[i].value.u32);
               return out;
             },
             P(PrepExecDescribeExArgs));
       }},
      {55, 54, 0, "54: h=cccc0001 sql=call p params=null n=1 first=@a", "status=0",
       [](QClient *qc) {
         // A named description carries its name, and the note shows the first as "@a".
         return run_status<PrepareExecuteNamedArgs>(
             qc, 55, {STMT, str("call p"), nullptr, array<NamedParamDesc>({{4, 5, 4, 0, 1, str("@a")}})},
             P(PrepareExecuteNamedArgs));
       }},
      {56, 55, -7, "55: h=bbbb0001 info=info rmid=1 flags=0", "status=-7",
       [](QClient *qc) { return run_status<XaCloseArgs>(qc, 56, {CONN, str("info"), 1, 0}, P(XaCloseArgs)); }},
      {57, 56, 0, "56: h=bbbb0001 fmt=7 gtrid=3 bqual=2 data0=80 rmid=1 flags=0", "status=0",
       [](QClient *qc) { return run_status<XaXidArgs>(qc, 57, {CONN, xid(7, 3, 2, 0x80), 1, 0}, P(XaXidArgs)); }},
      {58, 57, 0, "57: h=bbbb0001 handle=4 retval_in=0 rmid=1 flags=0", "status=0 retval=5",
       [](QClient *qc) {
         // The handle is sent by pointer; the note shows 4 as its value and 0 as retval_in.
         int32_t *handle = static_cast<int32_t *>(calloc(1, sizeof(int32_t)));
         *handle = 4;
         return run<XaCompleteArgs, XaCompleteRes>(
             qc, 58, {CONN, handle, 1, 0},
             [](XaCompleteRes &r) { return "status=" + std::to_string(r.status) + " retval=" + std::to_string(r.retval); },
             P(XaCompleteArgs));
       }},
      {59, 58, 0, "58: h=bbbb0001 fmt=1 gtrid=1 bqual=0 data0=41 rmid=0 flags=33554432", "status=0",
       [](QClient *qc) { return run_status<XaXidArgs>(qc, 59, {CONN, xid(1, 1, 0, 'A'), 0, 0x2000000}, P(XaXidArgs)); }},
      {60, 59, 0, "59: h=bbbb0001 fmt=2 gtrid=1 bqual=1 data0=00 rmid=0 flags=0", "status=0",
       [](QClient *qc) { return run_status<XaXidArgs>(qc, 60, {CONN, xid(2, 1, 1, 0), 0, 0}, P(XaXidArgs)); }},
      {61, 60, 0, "60: h=bbbb0001 worker=1 info=i rmid=2 flags=3", "status=0",
       [](QClient *qc) { return run_status<XaOpenArgs>(qc, 61, {CONN, 1, str("i"), 2, 3}, P(XaOpenArgs)); }},
      {62, 61, 3, "61: h=bbbb0001 fmt=3 gtrid=1 bqual=0 data0=ff rmid=0 flags=0", "status=3",
       [](QClient *qc) { return run_status<XaXidArgs>(qc, 62, {CONN, xid(3, 1, 0, 0xff), 0, 0}, P(XaXidArgs)); }},
      {63, 62, 2, "62: h=bbbb0001 capacity=5 rmid=1 flags=8388608", "status=2 xids=1:80,2:81",
       [](QClient *qc) {
         // Each recovered identifier prints as its format number and first data byte; the slot
         // answers 2 and two identifiers come back.
         return run<XaRecoverArgs, XaRecoverRes>(qc, 63, {CONN, 5, 1, 0x800000}, [](XaRecoverRes &r) {
           std::string out = "status=" + std::to_string(r.status) + " xids=";
           for (uint32_t i = 0; i < r.xids.count; i++) {
             char buf[32];
             snprintf(buf, sizeof buf, "%s%lld:%02x", i ? "," : "", static_cast<long long>(r.xids.items[i].formatID),
                      static_cast<unsigned char>(r.xids.items[i].data[0]));
             out += buf;
           }
           return out;
         });
       }},
      {64, 63, 0, "63: h=bbbb0001 fmt=4 gtrid=1 bqual=0 data0=00 rmid=0 flags=0", "status=0",
       [](QClient *qc) { return run_status<XaXidArgs>(qc, 64, {CONN, xid(4, 1, 0, 0), 0, 0}, P(XaXidArgs)); }},
      {65, 64, -8, "64: h=bbbb0001 fmt=5 gtrid=1 bqual=0 data0=00 rmid=0 flags=0", "status=-8",
       [](QClient *qc) { return run_status<XaXidArgs>(qc, 65, {CONN, xid(5, 1, 0, 0), 0, 0}, P(XaXidArgs)); }},
      {66, 65, 0, "65: h=cccc0001 n=1 first=@x", "status=0",
       [](QClient *qc) {
         return run_status<SetNamedParamDescsArgs>(
             qc, 66, {STMT, array<NamedParamDesc>({{4, 5, 4, 0, 1, str("@x")}})}, P(SetNamedParamDescsArgs));
       }},
  };
  // Returned by reference to the static, so every test sees the same cases.
  return cases;
}

// Every case must give exactly one slot note, so each procedure calls its slot once. seen has 67
// entries so it can be indexed by procedure number directly.
TEST_F(Dispatch, EveryProcedureReachesItsSlotWithItsArgumentsAndReturnsItsResultFields) {
  std::vector<bool> seen(67, false);
  for (const ProcCase &c : proc_cases()) {
    SCOPED_TRACE("procedure " + std::to_string(c.proc));
    // Clears notes and scripted answers from the previous case before the new status is set.
    scripted_reset();
    scripted_set_status(c.slot, c.status);
    EXPECT_EQ(c.call(tcp), c.result);
    std::vector<std::string> notes = scripted_notes();
    // Exactly one note: the procedure called one slot, once.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], c.slot_saw);
    seen[c.proc] = true;
  }
  // Procedure 54 is skipped because ProcedureNumbersWithoutRowAnswerProcUnavail expects it to be
  // unavailable.
  for (uint32_t p = 1; p <= 66; p++)
    if (p != 54) {
      EXPECT_TRUE(seen[p]) << "procedure " << p << " has no case";
    }
}

TEST_F(Dispatch, ParameterRowSetsPassToTheSlotAndStayAliveAfterTheReply) {
  /* The batch of three items: all three parameter row sets reach the slot;
   * the free pass afterwards releases only texts and descriptions (a
   * second release would show under the address sanitizer at reset). */
  WireArray<SqlBatchItem> items = array<SqlBatchItem>({{str("s1"), array<ParamDesc>({{4, 5, 4, 0, 1}}), ints({1})},
                                                       {str("s2"), {0, nullptr}, ints({2, 3})},
                                                       {str("s3"), {0, nullptr}, ints({4, 5, 6})}});
  // Three items give three counts, one per item.
  EXPECT_EQ((run<ExecBatchArgs, ExecBatchRes>(
                tcp, 50, {STMT, items},
                [](ExecBatchRes &r) { return "status=" + std::to_string(r.status) + " counts=" + numbers(r.counts); },
                P(ExecBatchArgs))),
            "status=0 counts=1,2,3");
  // Read after the reply, so the three row sets outlived the call and its free pass, in item
  // order.
  std::vector<RowSet *> kept = scripted_kept_rowsets();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(rowset_text(*kept[0]), "1x1[1]");
  EXPECT_EQ(rowset_text(*kept[1]), "1x2[2,3]");
  EXPECT_EQ(rowset_text(*kept[2]), "1x3[4,5,6]");

  // Each procedure that carries a parameter row set must hand it to its slot, which keeps it past
  // the reply.
  struct Passing {
    uint32_t proc;
    std::function<std::string(QClient *)> call;
    const char *rowset;
  };
  const Passing passing[] = {
      {13, [](QClient *qc) { return run_status<SetParamsArgs>(qc, 13, {STMT, ints({7})}, P(SetParamsArgs)); }, "1x1[7]"},
      {27,
       [](QClient *qc) {
         return run<SetPosArgs, SetPosRes>(qc, 27, {STMT, 1, 2, 0, ints({8}), array<uint16_t>({1})},
                                           [](SetPosRes &r) { return status_of(r.status); }, P(SetPosArgs));
       },
       "1x1[8]"},
      {43,
       [](QClient *qc) {
         return run<BulkOperationsArgs, BulkOperationsRes>(
             qc, 43, {STMT, 4, array<uint32_t>({1}), 1, ints({9}), array<uint16_t>({1}), 1},
             [](BulkOperationsRes &r) { return status_of(r.status); }, P(BulkOperationsArgs));
       },
       "1x1[9]"},
      {44,
       [](QClient *qc) {
         return run_status<PrepareExecuteArgs>(qc, 44, {STMT, str("x"), ints({10}), {0, nullptr}}, P(PrepareExecuteArgs));
       },
       "1x1[10]"},
      {45,
       [](QClient *qc) {
         return run<PrepExecDescribeArgs, PrepExecDescribeRes>(qc, 45, {STMT, str("x"), ints({11}), {0, nullptr}, 1},
                                                               [](PrepExecDescribeRes &r) { return status_of(r.status); },
                                                               P(PrepExecDescribeArgs));
       },
       "1x1[11]"},
      {53,
       [](QClient *qc) {
         return run<PrepExecDescribeExArgs, PrepExecDescribeExRes>(
             qc, 53, {STMT, str("x"), ints({12}), {0, nullptr}, 1},
             [](PrepExecDescribeExRes &r) { return status_of(r.status); }, P(PrepExecDescribeExArgs));
       },
       "1x1[12]"},
      {55,
       [](QClient *qc) {
         return run_status<PrepareExecuteNamedArgs>(qc, 55, {STMT, str("x"), ints({13}), {0, nullptr}},
                                                    P(PrepareExecuteNamedArgs));
       },
       "1x1[13]"},
  };
  for (const Passing &p : passing) {
    SCOPED_TRACE("procedure " + std::to_string(p.proc));
    scripted_reset();
    EXPECT_EQ(p.call(tcp), "status=0");
    // Replaced for each procedure, since scripted_reset cleared the list before the call.
    kept = scripted_kept_rowsets();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(rowset_text(*kept[0]), p.rowset);
  }
}

TEST_F(Dispatch, ProcedureNumbersWithoutRowAnswerProcUnavail) {
  // Numbers 0, 54 and those past 66 have no procedure. The raw call sends a handle and expects an
  // int32, so only the number can be refused.
  for (uint32_t proc : {0u, 54u, 67u, 1000u}) {
    int32_t res = 0;
    uint32_t h = STMT;
    EXPECT_EQ(qc_call_raw(tcp, proc, xdr_proc<xdr_handle>, &h, xdr_proc<xdr_int32>, &res, sizeof res),
              RPC_PROCUNAVAIL)
        << proc;
  }
  // Refused numbers reach no slot.
  EXPECT_TRUE(scripted_notes().empty());
}

/* A batch that claims two items but carries one: the first item (text,
 * descriptions, row set) is decoded, then decoding fails. */
int truncated_batch(XdrStream *xdrs, void *) {
  // The count says two items but only one is written, so the server decodes the first item in full
  // and then runs out of bytes.
  uint32_t h = STMT, count = 2;
  SqlBatchItem item{str("sql"), array<ParamDesc>({{4, 5, 4, 0, 1}}), ints({1, 2})};
  int ok = xdr_handle(xdrs, &h) && xdr_u_int(xdrs, &count) && xdr_SqlBatchItem(xdrs, &item);
  // The item's heap parts were made here and are released here once encoding is done, whether or
  // not it succeeded.
  xdr_free(xdr_proc<xdr_SqlBatchItem>, &item);
  return ok;
}

int only_a_handle(XdrStream *xdrs, void *) {
  // Sends only the handle to procedures whose arguments carry more, so decoding runs out after it.
  uint32_t h = STMT;
  return xdr_handle(xdrs, &h);
}

TEST_F(Dispatch, UndecodableArgumentsAnswerGarbageArgsWithoutCallingTheSlot) {
  struct Case {
    uint32_t proc;
    XdrProc args;
  } cases[] = {{1, xdr_proc<xdr_void>}, {6, only_a_handle}, {20, xdr_proc<xdr_void>}, {43, only_a_handle},
               {50, truncated_batch},   {63, only_a_handle}, {29, only_a_handle}, {3, xdr_proc<xdr_void>}};
  for (const Case &c : cases) {
    char res[512];
    XdrProc xa, xr;
    uint32_t size;
    // Confirms the client knows the procedure's codecs, so the refusal checked below comes from
    // decoding and not from an unknown number.
    ASSERT_TRUE(qc_codecs(c.proc, &xa, &xr, &size));
    // The reply is not decoded, so xdr_void and a spare buffer serve as its codec.
    EXPECT_EQ(qc_call_raw(tcp, c.proc, c.args, nullptr, xdr_proc<xdr_void>, res, sizeof res), RPC_CANTDECODEARGS)
        << c.proc;
  }
  EXPECT_TRUE(scripted_notes().empty());
}

// With these slots empty the dispatcher answers without calling anything: 43 for the non-XA
// entries, -3 for every XA entry.
TEST_F(Dispatch, EmptySlotsAnswerNotCapableOrAnXaErrorWithoutCalls) {
  DRV_Entries holes = scripted_entries;
  holes.DRV_Reserved38 = nullptr;
  holes.DRV_PutData = nullptr;
  holes.DRV_GetData = nullptr;
  holes.DRV_Reserved50 = nullptr;
  holes.DRV_XaClose = nullptr;
  holes.DRV_XaCommit = nullptr;
  holes.DRV_XaComplete = nullptr;
  holes.DRV_XaEnd = nullptr;
  holes.DRV_XaForget = nullptr;
  holes.DRV_XaOpen = nullptr;
  holes.DRV_XaPrepare = nullptr;
  holes.DRV_XaRecover = nullptr;
  holes.DRV_XaRollback = nullptr;
  holes.DRV_XaStart = nullptr;
  // Only this test runs with the empty slots; the fixture's SetUp rebuilds the full table for the
  // next one.
  drv_engine_build(&drv_engine, &holes, 0);

  struct Case {
    uint32_t proc;
    const char *result;
    std::function<std::string(QClient *)> call;
  } cases[] = {
      {41, "status=43", [](QClient *qc) { return run<uint32_t, Reserved38Res>(qc, 41, STMT, [](Reserved38Res &r) {
                          // Any returned values would show in the text, so an empty array is
                          // checked along with the status.
                          return status_of(r.status) + (r.values.count ? " values" : "");
                        }); }},
      {29, "status=43", [](QClient *qc) { return run_status<PutDataArgs>(qc, 29, {STMT, 1, 0, 1, str("x")}, P(PutDataArgs)); }},
      {28, "status=43 value= type=0 length=0", [](QClient *qc) { return run<GetDataArgs, DataValue>(qc, 28, {STMT, 1, 1, 10}, data_res); }},
      {51, "status=43", [](QClient *qc) { return run_status<Reserved50Args>(qc, 51, {STMT, 1, str("t")}, P(Reserved50Args)); }},
      {56, "status=-3", [](QClient *qc) { return run_status<XaCloseArgs>(qc, 56, {CONN, str("i"), 0, 0}, P(XaCloseArgs)); }},
      {57, "status=-3", [](QClient *qc) { return run_status<XaXidArgs>(qc, 57, {CONN, xid(1, 1, 0, 0), 0, 0}, P(XaXidArgs)); }},
      {58, "status=-3 retval=0", [](QClient *qc) {
         return run<XaCompleteArgs, XaCompleteRes>(qc, 58, {CONN, nullptr, 0, 0}, [](XaCompleteRes &r) {
           return status_of(r.status) + " retval=" + std::to_string(r.retval);
         });
       }},
      {59, "status=-3", [](QClient *qc) { return run_status<XaXidArgs>(qc, 59, {CONN, xid(1, 1, 0, 0), 0, 0}, P(XaXidArgs)); }},
      {60, "status=-3", [](QClient *qc) { return run_status<XaXidArgs>(qc, 60, {CONN, xid(1, 1, 0, 0), 0, 0}, P(XaXidArgs)); }},
      {61, "status=-3", [](QClient *qc) { return run_status<XaOpenArgs>(qc, 61, {CONN, 0, str("i"), 0, 0}, P(XaOpenArgs)); }},
      {62, "status=-3", [](QClient *qc) { return run_status<XaXidArgs>(qc, 62, {CONN, xid(1, 1, 0, 0), 0, 0}, P(XaXidArgs)); }},
      {63, "status=-3 xids=0", [](QClient *qc) {
         return run<XaRecoverArgs, XaRecoverRes>(qc, 63, {CONN, 3, 0, 0}, [](XaRecoverRes &r) {
           return status_of(r.status) + " xids=" + std::to_string(r.xids.count);
         });
       }},
      {64, "status=-3", [](QClient *qc) { return run_status<XaXidArgs>(qc, 64, {CONN, xid(1, 1, 0, 0), 0, 0}, P(XaXidArgs)); }},
      {65, "status=-3", [](QClient *qc) { return run_status<XaXidArgs>(qc, 65, {CONN, xid(1, 1, 0, 0), 0, 0}, P(XaXidArgs)); }},
  };
  for (const Case &c : cases) EXPECT_EQ(c.call(tcp), c.result) << "procedure " << c.proc;
  EXPECT_TRUE(scripted_notes().empty());
}

// Procedures refuse an absent required record with 21, and the XA entries refuse an absent
// identifier with -5.
TEST_F(Dispatch, RequiredFieldsThatArriveAbsentAreAnsweredWithoutCallingTheSlot) {
  struct Case {
    uint32_t proc;
    const char *result;
    std::function<std::string(QClient *)> call;
  } cases[] = {
      {6, "status=21", [](QClient *qc) {
         // The connect record pointer is null, so the record travels as absent.
         return run<ConnectArgs, ConnectRes>(qc, 6, {ENV, nullptr}, [](ConnectRes &r) { return status_of(r.status); });
       }},
      {39, "status=21", [](QClient *qc) { return run_status<DDTablesArgs>(qc, 39, {STMT, nullptr}); }},
      {30, "status=21", [](QClient *qc) { return run_status<DDColumnPrivilegesArgs>(qc, 30, {STMT, nullptr}); }},
      {57, "status=-5", [](QClient *qc) { return run_status<XaXidArgs>(qc, 57, {CONN, nullptr, 0, 0}); }},
      {65, "status=-5", [](QClient *qc) { return run_status<XaXidArgs>(qc, 65, {CONN, nullptr, 0, 0}); }},
  };
  for (const Case &c : cases) EXPECT_EQ(c.call(tcp), c.result) << "procedure " << c.proc;
  /* No slot ran: the refused connect only read its environment's messages
   * (the get-errors slot) for its reply, as every failed connect does. */
  EXPECT_EQ(scripted_notes(), std::vector<std::string>{"2: h=aaaa0001 max=0"});
  // No row set was handed to a slot either.
  EXPECT_TRUE(scripted_kept_rowsets().empty());
}

/* The SQL text of the combined entries and of batch items is optional on
 * the wire: an absent text reaches the slot as absent (the statement runs
 * as prepared, a statement is allocated without one, a batch item uses the
 * statement's own text). */
TEST_F(Dispatch, AbsentSqlTextsReachTheCombinedSlots) {
  // Same form as the procedure table: the slot note shows sql=(null) where no text was sent.
  const ProcCase cases[] = {
      {44, 43, 0, "43: h=cccc0001 sql=(null) params=1x1 n=0", "status=0",
       [](QClient *qc) {
         // Even with no text the row set still reaches the slot, and no descriptions give n=0.
         return run_status<PrepareExecuteArgs>(qc, 44, {STMT, nullptr, ints({1}), {0, nullptr}}, P(PrepareExecuteArgs));
       }},
      {45, 44, 0, "44: h=cccc0001 sql=(null) params=1x1 n=0 rowset=3", "status=0 rowset=4",
       [](QClient *qc) {
         // The scripted slot answers a row set size one above the 3 it is asked for.
         return run<PrepExecDescribeArgs, PrepExecDescribeRes>(
             qc, 45, {STMT, nullptr, ints({1}), {0, nullptr}, 3},
             [](PrepExecDescribeRes &r) { return status_of(r.status) + " rowset=" + std::to_string(r.rowset_size); },
             P(PrepExecDescribeArgs));
       }},
      {46, 45, 0, "45: h=bbbb0001 sql=(null) cursor_type=0 concurrency=0", "status=0 handle=cccc0002",
       [](QClient *qc) {
         // A statement is allocated without a text and still answers the new handle cccc0002.
         return run<AllocPrepareArgs, AllocPrepareRes>(qc, 46, {CONN, nullptr, 0, 0}, [](AllocPrepareRes &r) {
           HandleRes h{r.status, r.handle};
           return handle_res(h);
         });
       }},
      {53, 52, 0, "52: h=cccc0001 sql=(null) params=null n=0 rowset=5", "status=0",
       [](QClient *qc) {
         return run<PrepExecDescribeExArgs, PrepExecDescribeExRes>(
             qc, 53, {STMT, nullptr, nullptr, {0, nullptr}, 5},
             [](PrepExecDescribeExRes &r) { return status_of(r.status); }, P(PrepExecDescribeExArgs));
       }},
      {55, 54, 0, "54: h=cccc0001 sql=(null) params=null n=0 first=-", "status=0",
       [](QClient *qc) { return run_status<PrepareExecuteNamedArgs>(qc, 55, {STMT, nullptr, nullptr, {0, nullptr}}); }},
      {50, 49, 0, "49: h=cccc0001 n=2 items=(null)[0,1x1]|ok[0,1x1]", "status=0 counts=1,2",
       [](QClient *qc) {
         // A batch item without text sits next to one with text; each keeps its own row set, and
         // the counts come back 1,2.
         WireArray<SqlBatchItem> items =
             array<SqlBatchItem>({{nullptr, {0, nullptr}, ints({1})}, {str("ok"), {0, nullptr}, ints({2})}});
         return run<ExecBatchArgs, ExecBatchRes>(
             qc, 50, {STMT, items},
             [](ExecBatchRes &r) { return status_of(r.status) + " counts=" + numbers(r.counts); }, P(ExecBatchArgs));
       }},
  };
  for (const ProcCase &c : cases) {
    SCOPED_TRACE("procedure " + std::to_string(c.proc));
    scripted_reset();
    scripted_set_status(c.slot, c.status);
    EXPECT_EQ(c.call(tcp), c.result);
    std::vector<std::string> notes = scripted_notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], c.slot_saw);
  }
}

// A count above the items sent, or 65536 items where the slots take 16-bit counts (at most 65535),
// is answered 21. No slot runs and no row set is kept, so the refused row sets are released by the
// dispatcher.
TEST_F(Dispatch, CountsBeyondTheirArraysOrSixteenBitsAreRefused) {
  struct Case {
    const char *what;
    std::function<std::string(QClient *)> call;
  } cases[] = {
      {"bookmark count above the bookmarks", [](QClient *qc) {
         return run<BulkOperationsArgs, BulkOperationsRes>(
             qc, 43, {STMT, 4, array<uint32_t>({1, 2}), 3, ints({1}), array<uint16_t>({1}), 1},
             [](BulkOperationsRes &r) { return status_of(r.status); }, P(BulkOperationsArgs));
       }},
      {"column count above the columns", [](QClient *qc) {
         return run<BulkOperationsArgs, BulkOperationsRes>(
             qc, 43, {STMT, 4, array<uint32_t>({1}), 1, nullptr, array<uint16_t>({1, 2}), 3},
             [](BulkOperationsRes &r) { return status_of(r.status); }, P(BulkOperationsArgs));
       }},
      {"65536 positioned columns", [](QClient *qc) {
         // 65536 zeroed 16-bit column numbers, one more than a 16-bit count can hold.
         SetPosArgs a{STMT, 1, 2, 0, ints({1}), {65536, static_cast<uint16_t *>(calloc(65536, 2))}};
         return run<SetPosArgs, SetPosRes>(qc, 27, a, [](SetPosRes &r) { return status_of(r.status); }, P(SetPosArgs));
       }},
      {"65536 parameter descriptions", [](QClient *qc) {
         SetParamDescsArgs a{STMT, {65536, static_cast<ParamDesc *>(calloc(65536, sizeof(ParamDesc)))}};
         return run_status<SetParamDescsArgs>(qc, 19, a, P(SetParamDescsArgs));
       }},
      {"65536 named descriptions", [](QClient *qc) {
         SetNamedParamDescsArgs a{STMT, {65536, static_cast<NamedParamDesc *>(calloc(65536, sizeof(NamedParamDesc)))}};
         return run_status<SetNamedParamDescsArgs>(qc, 66, a, P(SetNamedParamDescsArgs));
       }},
      {"65536 execute descriptions", [](QClient *qc) {
         PrepareExecuteArgs a{STMT, str("x"), ints({1}), {65536, static_cast<ParamDesc *>(calloc(65536, sizeof(ParamDesc)))}};
         return run_status<PrepareExecuteArgs>(qc, 44, a, P(PrepareExecuteArgs));
       }},
  };
  // Every case is refused with the same status.
  for (const Case &c : cases) EXPECT_EQ(c.call(tcp), "status=21") << c.what;
  EXPECT_TRUE(scripted_notes().empty());
  EXPECT_TRUE(scripted_kept_rowsets().empty());
}

// In the accepted cases the top byte of the code matches the value kind: a text value for 0x01, an
// integer for 0x02. A kind that does not match answers 21, codes with top byte 0x00 or 0x03 answer
// 1, and only the last case reaches the slot.
TEST_F(Dispatch, SetOptionPassesOnlyValuesOfTheCodesValueType) {
  struct Case {
    uint32_t code;
    int16_t kind;
    const char *text;
    int32_t ival;
    const char *result;
    const char *note; /* empty: the slot is not called */
  } cases[] = {
      {0x01030109, 2, nullptr, 5, "status=21", ""},
      {0x02030001, 1, "5", 0, "status=21", ""},
      {0x02030001, 0, nullptr, 0, "status=21", ""},
      {0x00030001, 0, nullptr, 0, "status=1", ""},
      {0x03030001, 2, nullptr, 1, "status=1", ""},
      {0x01030109, 1, "db", 0, "status=0", "1: h=bbbb0001 code=01030109 str=db"},
  };
  for (const Case &c : cases) {
    scripted_reset();
    EXPECT_EQ(run_status<SetOptionArgs>(tcp, 2, {CONN, c.code, c.kind, str(c.text), c.ival}, P(SetOptionArgs)),
              c.result)
        << std::hex << c.code;
    std::vector<std::string> notes = scripted_notes();
    // An empty expected note means no note was made, since an empty list compares as an empty
    // string.
    EXPECT_EQ(notes.empty() ? std::string() : notes[0], c.note);
  }
}

std::string errors_res(GetErrorsRes &r) {
  std::string out = "status=" + std::to_string(r.status) + " texts=";
  // Texts in order, each through opt so an absent text shows as "(absent)".
  for (uint32_t i = 0; i < r.texts.count; i++) out += std::string(i ? "," : "") + opt(r.texts.texts[i]);
  return out;
}

TEST_F(Dispatch, GetErrorsSendsTenTextsAndKeepsTheRestPending) {
  // Twelve messages are posted, two more than one GetErrors reply carries.
  for (int i = 1; i <= 12; i++) scripted_post_message("m" + std::to_string(i));
  // The first reply carries the first ten in order.
  EXPECT_EQ((run<uint32_t, GetErrorsRes>(tcp, 3, STMT, errors_res)),
            "status=0 texts=m1,m2,m3,m4,m5,m6,m7,m8,m9,m10");
  // The two messages not sent stay pending and come with the next request.
  EXPECT_EQ(scripted_pending_messages(), 2u);
  EXPECT_EQ((run<uint32_t, GetErrorsRes>(tcp, 3, STMT, errors_res)), "status=0 texts=m11,m12");
  EXPECT_EQ(scripted_pending_messages(), 0u);
}

TEST_F(Dispatch, FailedConnectJoinsTheEnvironmentsMessagesWithNewlines) {
  for (const char *m : {"first", "second", "third"}) scripted_post_message(m);
  // Slot 5, the connect slot, answers 12.
  scripted_set_status(5, 12);
  ConnectRecord *rec = static_cast<ConnectRecord *>(calloc(1, sizeof(ConnectRecord)));
  rec->driver_class = str("x.Driver");
  // On failure the environment's messages are joined with single newlines, with none after the
  // last, into the connect reply.
  EXPECT_EQ((run<ConnectArgs, ConnectRes>(
                tcp, 6, {ENV, rec},
                [](ConnectRes &r) { return status_of(r.status) + " messages=" + opt(r.messages); }, P(ConnectArgs))),
            "status=12 messages=first\nsecond\nthird");
  // Joining the messages took them out of the environment, so none are left pending.
  EXPECT_EQ(scripted_pending_messages(), 0u);
  std::vector<std::string> notes = scripted_notes();
  ASSERT_EQ(notes.size(), 2u);
  // The first note is the connect slot's; the second is the message read that follows the failure.
  EXPECT_EQ(notes[1], "2: h=aaaa0001 max=0");

  /* A failure without messages leaves the message string absent. */
  scripted_reset();
  scripted_set_status(5, 12);
  // A fresh record, since the previous one was freed after the first call.
  rec = static_cast<ConnectRecord *>(calloc(1, sizeof(ConnectRecord)));
  EXPECT_EQ((run<ConnectArgs, ConnectRes>(
                tcp, 6, {ENV, rec},
                [](ConnectRes &r) { return status_of(r.status) + " messages=" + opt(r.messages); }, P(ConnectArgs))),
            "status=12 messages=(absent)");
}

TEST_F(Dispatch, FailingInformationRequestKeepsTheValueKindOfItsCode) {
  scripted_set_status(0, 1);
  // Slot 0 answers 1, yet the result still has kind 1 from the code, with an empty text rather
  // than an absent one.
  EXPECT_EQ((run<GetInfoArgs, GetInfoRes>(tcp, 1, {STMT, 0x01010005}, [](GetInfoRes &r) {
              return status_of(r.status) + " kind=" + std::to_string(r.kind) + " text=" + opt(r.text);
            })),
            "status=1 kind=1 text=");
}

TEST_F(Dispatch, TypeConversionsOfAnotherKindTravelWithoutAList) {
  // Kind 2 comes back with status 43 and no list at all.
  EXPECT_EQ((run<GetTypeConversionsArgs, GetTypeConversionsRes>(tcp, 24, {CONN, 2}, [](GetTypeConversionsRes &r) {
              return status_of(r.status) + (r.list ? " list" : " no list");
            })),
            "status=43 no list");
}

// The slot's capacity comes from the requested count: 0 and negative counts ask for 1, and a very
// large count asks for 64. Only the identifiers found travel; an answer of 9 with capacity 1 still
// sends status 1 and one identifier.
TEST_F(Dispatch, XaRecoverAsksForAtLeastOneIdentifierAndSendsOnlyWhatWasFound) {
  struct Case {
    int32_t count;
    bool scripted;
    int answer;
    const char *note;
    const char *result;
  } cases[] = {
      {0, false, 0, "62: h=bbbb0001 capacity=1 rmid=0 flags=0", "status=1 xids=1"},
      {-3, false, 0, "62: h=bbbb0001 capacity=1 rmid=0 flags=0", "status=1 xids=1"},
      {4, true, 0, "62: h=bbbb0001 capacity=4 rmid=0 flags=0", "status=0 xids=0"},
      {4, true, -4, "62: h=bbbb0001 capacity=4 rmid=0 flags=0", "status=-4 xids=0"},
      {1, true, 9, "62: h=bbbb0001 capacity=1 rmid=0 flags=0", "status=1 xids=1"},
      /* The array follows what the driver hands out, not the count: the
       * first piece of a large scan is 64 identifiers. */
      {0x7FFFFFFF, false, 0, "62: h=bbbb0001 capacity=64 rmid=0 flags=0", "status=2 xids=2"},
  };
  for (const Case &c : cases) {
    scripted_reset();
    // Slot 62 is the recover slot; an unscripted slot gives the results shown for the cases
    // without an answer.
    if (c.scripted) scripted_set_status(62, c.answer);
    EXPECT_EQ((run<XaRecoverArgs, XaRecoverRes>(tcp, 63, {CONN, c.count, 0, 0}, [](XaRecoverRes &r) {
                return status_of(r.status) + " xids=" + std::to_string(r.xids.count);
              })),
              c.result)
        << c.count;
    // One note per call: recover calls its slot once, even for the large count.
    std::vector<std::string> notes = scripted_notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], c.note);
  }
}

TEST_F(Dispatch, EachConnectionAndEachUdpSenderIsTheOwnerOfItsCalls) {
  // Each call is a bare procedure 14 on the statement handle, so the owner the driver saw is the
  // only thing that differs.
  auto owner_of_call = [](QClient *qc) {
    scripted_reset();
    EXPECT_EQ(run_status<uint32_t>(qc, 14, STMT), "status=0");
    return scripted_last_owner();
  };
  QClient *second = qc_open_tcp(&tcp_addr);
  ASSERT_NE(second, nullptr);
  ClientGuard g2(second);
  QClient *u1 = qc_open_udp(&udp_addr);
  QClient *u2 = qc_open_udp(&udp_addr);
  ASSERT_NE(u1, nullptr);
  ASSERT_NE(u2, nullptr);
  ClientGuard g3(u1), g4(u2);

  // Two calls on one connection share an owner, and a second connection has another.
  uintptr_t a = owner_of_call(tcp), a2 = owner_of_call(tcp), b = owner_of_call(second);
  uintptr_t c = owner_of_call(u1), c2 = owner_of_call(u1), d = owner_of_call(u2);
  EXPECT_NE(a, 0u);
  EXPECT_EQ(a, a2);
  EXPECT_NE(a, b);
  /* UDP: one owner per sender address and port, marked as a datagram
   * sender (never a transport's address). */
  EXPECT_NE(c, 0u);
  EXPECT_EQ(c, c2);
  EXPECT_NE(c, d);
  EXPECT_NE(c, a);
  EXPECT_NE(c & HDL_OWNER_DATAGRAM, 0u);
  EXPECT_EQ(a & HDL_OWNER_DATAGRAM, 0u);
  // On the test's own thread, outside any call, there is no current owner.
  EXPECT_EQ(drv_call_owner(), 0u);
}

/* A self-signed certificate naming 127.0.0.1 with its key and DH
 * parameters (the server's key file), and the certificate alone (the
 * client's trust store); made once per build tree. */
struct IpPem {
  std::string full, cert;
};
// Builds the fixture only if a file is missing. The flock serialises test processes that share the
// build tree, and the files are written under temporary names and moved into place last, so no
// reader sees a partial file.
IpPem ip_pem() {
  std::string dir = std::string(QMR_BINARY_DIR) + "/test-fixtures";
  mkdir(dir.c_str(), 0700);
  IpPem f{dir + "/dispatch_ip_full.pem", dir + "/dispatch_ip_cert.pem"};
  int lock = open((dir + "/dispatch_ip.lock").c_str(), O_CREAT | O_RDWR, 0600);
  if (lock >= 0) flock(lock, LOCK_EX);
  // Either file missing rebuilds both, so they always come from the same key.
  if (access(f.full.c_str(), R_OK) != 0 || access(f.cert.c_str(), R_OK) != 0) {
    std::string cmd =
        "cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 3650"
        " -addext subjectAltName=IP:127.0.0.1 -keyout dkey.tmp -out dcert.tmp >/dev/null 2>&1"
        " && openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out ddh.tmp >/dev/null 2>&1"
        " && cat dcert.tmp dkey.tmp ddh.tmp > dfull.tmp"
        " && mv dcert.tmp dispatch_ip_cert.pem && mv dfull.tmp dispatch_ip_full.pem && rm -f dkey.tmp ddh.tmp";
    // A failed openssl run leaves empty paths, which the test's assertion then reports.
    if (system(cmd.c_str()) != 0) f = IpPem{};
  }
  if (lock >= 0) close(lock);
  return f;
}

// The steps depend on each other: the process-wide context does not exist at first, is made by the
// first valid key file, and is then reported as present (22). Every answer comes from the
// dispatcher, so no slot note is made.
TEST_F(Dispatch, TlsKeyFileAndStartTlsAnswerTheirCodesInOrder) {
  IpPem pem = ip_pem();
  ASSERT_FALSE(pem.full.empty());
  QClient *udp = qc_open_udp(&udp_addr);
  ASSERT_NE(udp, nullptr);
  ClientGuard gu(udp);
  auto set = [](QClient *qc, uint32_t code, const char *path) {
    return run_status<SetOptionArgs>(qc, 2, {STMT, code, static_cast<int16_t>(path ? 1 : 0), str(path), 0},
                                     P(SetOptionArgs));
  };
  std::string missing = std::string(QMR_BINARY_DIR) + "/no-such-key.pem";

  // START_TLS before any key file is loaded answers 1.
  EXPECT_EQ(set(tcp, OPT_START_TLS, nullptr), "status=1"); /* no context yet */
  EXPECT_EQ(set(tcp, OPT_TLS_KEY_FILE, ""), "status=21");
  EXPECT_TRUE(logged(3, "no SSLKeyFile specified"));
  EXPECT_EQ(set(tcp, OPT_TLS_KEY_FILE, nullptr), "status=21");
  // A UDP connection cannot carry TLS and answers 1 even with a valid file.
  EXPECT_EQ(set(udp, OPT_TLS_KEY_FILE, pem.full.c_str()), "status=1"); /* not TLS capable */
  // A missing file answers 15, logs the path and leaves no context.
  EXPECT_EQ(set(tcp, OPT_TLS_KEY_FILE, missing.c_str()), "status=15");
  EXPECT_TRUE(logged(3, "unable to initialize SSL from '" + missing + "'"));
  EXPECT_EQ(dbsv_tls_context(), nullptr);
  EXPECT_EQ(set(tcp, OPT_TLS_KEY_FILE, pem.full.c_str()), "status=0");
  EXPECT_NE(dbsv_tls_context(), nullptr);
  EXPECT_EQ(set(tcp, OPT_TLS_KEY_FILE, pem.full.c_str()), "status=22");
  // START_TLS on UDP answers 54 once the context exists.
  EXPECT_EQ(set(udp, OPT_START_TLS, nullptr), "status=54");
  EXPECT_TRUE(scripted_notes().empty());

  /* Start TLS: accepted, then the connection speaks TLS after the reply. */
  QClient *tls = qc_open_tcp(&tcp_addr);
  ASSERT_NE(tls, nullptr);
  ClientGuard gt(tls);
  EXPECT_EQ(set(tls, OPT_START_TLS, nullptr), "status=0");
  SSL_CTX *client_ctx = svc_ssl_ctx_new(0, nullptr);
  ASSERT_NE(client_ctx, nullptr);
  // The client trusts only the certificate file, whose subject names 127.0.0.1.
  ASSERT_EQ(SSL_CTX_load_verify_locations(client_ctx, pem.cert.c_str(), nullptr), 1);
  EXPECT_EQ(qc_start_tls(tls, client_ctx), 1);
  // A normal call over the TLS connection still reaches its slot.
  EXPECT_EQ(run_status<uint32_t>(tls, 14, STMT), "status=0");
  /* A second start on a connection that already speaks TLS is refused. */
  EXPECT_EQ(set(tls, OPT_START_TLS, nullptr), "status=54");
  // Closed before client_ctx is freed, so the client's TLS session ends first; clearing gt.qc
  // hands the close back to the test.
  qc_close(tls);
  gt.qc = nullptr;
  SSL_CTX_free(client_ctx);
}

}  // namespace

namespace {

/* ---- byte-exact replies over a raw TCP connection ---- */

std::string unhex(const std::string &text) {
  // Non-hex characters such as spaces are skipped, and a last unpaired digit is dropped, so
  // expected bytes can be written in groups.
  std::string out, digits;
  for (char c : text)
    if (isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<char>(strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

std::string tohex(const std::string &bytes) {
  // Two digits per byte with a space after every fourth byte, the same grouping as the expected
  // texts.
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); i++) {
    snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(bytes[i]));
    out += buf;
    if (i % 4 == 3 && i + 1 < bytes.size()) out += ' ';
  }
  return out;
}

// Loops over short reads and gives false on end of stream or error.
bool read_all(int fd, char *p, size_t n) {
  while (n > 0) {
    ssize_t k = read(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

/* Sends one call (header with AUTH_NULL, then the argument bytes) as a
 * single record and answers the reply's bytes after its xid. */
std::string raw_call(uint32_t proc, const std::string &args_hex) {
  // A fresh connection per call, so no reply from an earlier call can be read.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(fd, reinterpret_cast<sockaddr *>(&tcp_addr), sizeof tcp_addr) != 0) return "no connection";
  char procbuf[16];
  snprintf(procbuf, sizeof procbuf, "%08x", proc);
  // Header words: xid 0x11, CALL, RPC version 2, program 0x494f0 (300272), version 2, the
  // procedure, then null credentials and verifier as flavour 0 with length 0 each.
  std::string msg = unhex("00000011 00000000 00000002 000494f0 00000002") + unhex(procbuf) +
                    unhex("00000000 00000000 00000000 00000000") + unhex(args_hex);
  // The record mark's top bit marks the last fragment; the low 31 bits hold the length.
  uint32_t mark = htonl(0x80000000u | static_cast<uint32_t>(msg.size()));
  std::string rec(reinterpret_cast<char *>(&mark), 4);
  rec += msg;
  std::string reply;
  if (write(fd, rec.data(), rec.size()) == static_cast<ssize_t>(rec.size())) {
    uint32_t hdr;
    if (read_all(fd, reinterpret_cast<char *>(&hdr), 4)) {
      // The top bit is masked off to leave the length, and a reply is read as one fragment.
      std::string body(ntohl(hdr) & 0x7FFFFFFF, '\0');
      // The first four bytes are the xid, which the expected replies leave out.
      if (read_all(fd, body.data(), body.size())) reply = body.substr(4);
    }
  }
  close(fd);
  // An empty reply, when writing or reading failed, gives an empty string that matches no case.
  return tohex(reply);
}

// Repeats a hex group, used for the fixed-size identifier array in the recover reply.
std::string repeat(const std::string &unit, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += unit;
  return out;
}

// The expected replies are written by hand from the result layouts, such as 0x1092 for 4242 and
// 0x0a and 0x14 for the fetched 10 and 20.
TEST_F(Dispatch, RepliesAreByteExact) {
  /* After the xid: REPLY, MSG_ACCEPTED, null verifier, accept status. */
  const std::string ok = "00000001 00000000 00000000 00000000 00000000 ";
  struct Case {
    const char *what;
    uint32_t proc;
    std::string args, reply;
    const char *message; /* posted before the call, or null */
  } cases[] = {
      {"information text", 1, "cccc0001 01010005",
       ok + "00000000 00000001 0000000e 73637269 70746564 20696e66 6f000000", nullptr},
      {"information integer", 1, "cccc0001 02010006", ok + "00000000 00000002 00001092", nullptr},
      {"fetch of two rows", 20, "cccc0001 00000002",
       ok + "00000000 00000001 00000002 00000005 00000004 00000000 0000000a 00000000 00000014", nullptr},
      {"one message", 3, "cccc0001", ok + "00000000 0000004d 00000001 00000003 61620000", "ab"},
      {"recover with count 0", 63, "bbbb0001 00000000 00000000 00000000",
       ok + "00000001 00000001 00000001 00000001 00000000 ffffff80" + repeat(" 00000000", 127), nullptr},
      {"procedure 54", 54, "cccc0001", "00000001 00000000 00000000 00000000 00000003", nullptr},
      {"procedure 0", 0, "", "00000001 00000000 00000000 00000000 00000003", nullptr},
      {"fetch without arguments", 20, "", "00000001 00000000 00000000 00000000 00000004", nullptr},
  };
  for (const Case &c : cases) {
    scripted_reset();
    if (c.message) scripted_post_message(c.message);
    // The expected text is put through unhex and tohex so its spacing does not have to match.
    EXPECT_EQ(raw_call(c.proc, c.args), tohex(unhex(c.reply))) << c.what;
  }
}

}  // namespace
