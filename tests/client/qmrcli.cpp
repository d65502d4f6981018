/* qmrcli: a small command-line client of the agent. Connects over TCP
 * (optionally turned to TLS), opens a database connection with a driver
 * class, URL and user, runs SQL statements and prints result rows as
 * tab-separated text. The password is read from a file or an environment
 * variable, never from the command line, and is wiped after connecting. */
#include <arpa/inet.h>
#include <getopt.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "rpc/svc_ssl.h"
#include "support/unicode.h"
#include "tests/client/qclient.h"

namespace {

// FETCH_ROWS is the number of rows asked for by each Fetch call in run_statement. The other two
// values are sent to the agent unchanged.
enum : uint32_t { OPT_START_TLS_CODE = 0x10030002, FETCH_ROWS = 100, AGENT_HANDSHAKE_ITEM = 0x11010000 };

const char USAGE[] =
    "usage: qmrcli -H host -P port -d driver-class -U url [-u user]\n"
    "              [--password-file file | --password-env variable]\n"
    "              [--tls-ca certificate-file] [[-p value]... -e sql]...\n"
    "Statements come from -e options, else one per line from standard input.\n"
    "Each -p gives a text value for the next -e statement's parameter markers, in order.\n";

struct Statement {
  std::string sql;
  std::vector<std::string> params;
};

struct Options {
  // The host defaults to loopback. Port, driver and url stay empty until given, and parse rejects
  // empty ones.
  std::string host = "127.0.0.1", port, driver, url, user, password_file, password_env, tls_ca;
  std::vector<Statement> sql;
  // Collects -p values until the next -e takes them into its Statement.
  std::vector<std::string> pending_params; /* for the next -e */
};

// The password and TLS options have no short letters in the option string, so only their long
// forms reach the 'f', 'v' and 't' cases. Parsing succeeds only when no operands remain after the
// options and port, driver and url are all set.
bool parse(int argc, char **argv, Options *o) {
  static const option longopts[] = {{"host", required_argument, nullptr, 'H'},
                                    {"port", required_argument, nullptr, 'P'},
                                    {"driver", required_argument, nullptr, 'd'},
                                    {"url", required_argument, nullptr, 'U'},
                                    {"user", required_argument, nullptr, 'u'},
                                    {"password-file", required_argument, nullptr, 'f'},
                                    {"password-env", required_argument, nullptr, 'v'},
                                    {"tls-ca", required_argument, nullptr, 't'},
                                    {"execute", required_argument, nullptr, 'e'},
                                    {"param", required_argument, nullptr, 'p'},
                                    {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "H:P:d:U:u:e:p:", longopts, nullptr)) != -1) {
    switch (c) {
      case 'H': o->host = optarg; break;
      case 'P': o->port = optarg; break;
      case 'd': o->driver = optarg; break;
      case 'U': o->url = optarg; break;
      case 'u': o->user = optarg; break;
      case 'f': o->password_file = optarg; break;
      case 'v': o->password_env = optarg; break;
      case 't': o->tls_ca = optarg; break;
      case 'p': o->pending_params.push_back(optarg); break;
      case 'e':
        // The moved-from vector is valid but its contents are unspecified, so it is cleared to
        // start the next statement's list empty.
        o->sql.push_back({optarg, std::move(o->pending_params)});
        o->pending_params.clear();
        break;
      default: return false;
    }
  }
  return optind == argc && !o->port.empty() && !o->driver.empty() && !o->url.empty();
}

/* The password: the first line of the file, or the variable's value; an
 * empty string when neither is given. False when the source is unusable. */
bool read_password(const Options &o, std::string *out) {
  // Clearing first means the empty string is the result when neither source is configured.
  out->clear();
  if (!o.password_file.empty()) {
    FILE *f = fopen(o.password_file.c_str(), "r");
    if (!f) {
      fprintf(stderr, "qmrcli: cannot read password file %s\n", o.password_file.c_str());
      return false;
    }
    int ch;
    while ((ch = fgetc(f)) != EOF && ch != '\n' && ch != '\r') out->push_back(static_cast<char>(ch));
    fclose(f);
  } else if (!o.password_env.empty()) {
    const char *v = getenv(o.password_env.c_str());
    if (!v) {
      fprintf(stderr, "qmrcli: environment variable %s is not set\n", o.password_env.c_str());
      return false;
    }
    *out = v;
  }
  return true;
}

void wipe(std::string *s) {
  // The bytes are overwritten before clear, because clear alone would leave the characters in the
  // string's buffer.
  if (!s->empty()) explicit_bzero(s->data(), s->size());
  s->clear();
}

bool resolve(const std::string &host, const std::string &port, sockaddr_in *addr) {
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  // Only IPv4 stream addresses are requested. The first answer is copied, and it is the size of a
  // sockaddr_in because of AF_INET.
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return false;
  memcpy(addr, res->ai_addr, sizeof *addr);
  freeaddrinfo(res);
  return true;
}

/* Prints the pending messages of a handle after a failed step. */
void report(QClient *qc, uint32_t h, const char *step, int32_t status) {
  // The status is printed before the messages are fetched, so it still appears when the GetErrors
  // call itself fails.
  fprintf(stderr, "qmrcli: %s failed with status %d\n", step, status);
  GetErrorsRes r{};
  // The handle is copied into h because the wrapper takes its argument by pointer. The decoded
  // texts are released with procedure 3's codecs.
  if (qc_GetErrors(qc, &h, &r) == RPC_SUCCESS) {
    for (uint32_t i = 0; i < r.texts.count; i++)
      fprintf(stderr, "  %s\n", r.texts.texts[i] ? r.texts.texts[i] : "");
    qc_free(3, &r);
  }
}

// Values beyond the Unicode range (0x110000 and above) become '?'. Surrogates are printed as the
// replacement character, and the value itself is not changed.
void append_utf8(std::string *out, uint32_t c) {
  if (c >= 0x110000) {
    out->push_back('?');
    return;
  }
  if (uni_is_surrogate(c)) c = UNI_REPLACEMENT; /* shown, not kept */
  char bytes[UNI_UTF8_MAX];
  out->append(bytes, static_cast<size_t>(uni_utf8_put(c, bytes)));
}

// Each character is 4 bytes in host byte order, copied with memcpy so an unaligned slot is read
// correctly. With stop_at_nul, the first zero value ends the text, as in a terminated string.
std::string wide(const unsigned char *p, size_t chars, bool stop_at_nul) {
  std::string out;
  for (size_t i = 0; i < chars; i++) {
    uint32_t c;
    memcpy(&c, p + 4 * i, 4);
    if (stop_at_nul && c == 0) break;
    append_utf8(&out, c);
  }
  return out;
}

// Two lowercase digits per byte, high nibble first: 0xA3 becomes "a3".
std::string hex(const unsigned char *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

template <typename T>
T load(const unsigned char *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

/* One value as text; lengths are clamped to the slot. */
std::string value_text(const ColumnBuffer &col, int32_t row) {
  // Any nonzero indicator prints as NULL, and the slot is not read.
  if (col.ind[row] != 0) return "NULL";
  const unsigned char *p = rs_slot(&col, row);
  size_t len = col.elem_len;
  char buf[96];
  switch (col.type) {
    // A fixed-length text slot may lack a NUL, so strnlen caps the length at the slot size.
    case RST_CHAR: return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), len));
    case RST_UTINYINT:
    case RST_BIT: return std::to_string(load<uint8_t>(p));
    case RST_STINYINT: return std::to_string(load<int8_t>(p));
    case RST_SHORT: return std::to_string(load<int16_t>(p));
    case RST_LONG: return std::to_string(load<int32_t>(p));
    case RST_USHORT: return std::to_string(load<uint16_t>(p));
    case RST_ULONG: return std::to_string(load<uint32_t>(p));
    case RST_FLOAT: snprintf(buf, sizeof buf, "%g", static_cast<double>(load<float>(p))); return buf;
    case RST_DOUBLE: snprintf(buf, sizeof buf, "%.17g", load<double>(p)); return buf;
    case RST_DATE: {
      RsDate d = load<RsDate>(p);
      snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, d.month, d.day);
      return buf;
    }
    case RST_TIME: {
      RsTime t = load<RsTime>(p);
      snprintf(buf, sizeof buf, "%02u:%02u:%02u", t.hour, t.minute, t.second);
      return buf;
    }
    case RST_TIMESTAMP: {
      RsTimestamp t = load<RsTimestamp>(p);
      snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month, t.day, t.hour,
               t.minute, t.second, t.fraction);
      return buf;
    }
    case RST_BINARY: return hex(p, len);
    case RST_LONGCHAR:
    case RST_LONGBINARY:
    case RST_LONGWCHAR: {
      // Long values point outside the slot. size is used as a byte count for text and binary, but
      // as a count of 4-byte characters for the wide form.
      LongValue lv = load<LongValue>(p);
      if (!lv.buf) return "";
      const unsigned char *b = static_cast<const unsigned char *>(lv.buf);
      if (col.type == RST_LONGCHAR) return std::string(reinterpret_cast<const char *>(b), lv.size);
      if (col.type == RST_LONGBINARY) return hex(b, lv.size);
      return wide(b, lv.size, false);
    }
    case RST_STRING: return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), len));
    case RST_VARCHAR8:
    case RST_VARBIN8:
    case RST_VARCHAR16:
    case RST_VARBIN16:
    case RST_VARCHAR32:
    case RST_VARBIN32: {
      // The length prefix is 1, 2 or 4 bytes wide, according to the type. For a 16-bit form in a
      // 10-byte slot, a stored length of 20 is clamped to 8.
      size_t prefix = (col.type == RST_VARCHAR8 || col.type == RST_VARBIN8) ? 1
                      : (col.type == RST_VARCHAR16 || col.type == RST_VARBIN16) ? 2 : 4;
      if (len < prefix) return "";
      size_t n = prefix == 1 ? load<uint8_t>(p) : prefix == 2 ? load<uint16_t>(p) : load<uint32_t>(p);
      if (n > len - prefix) n = len - prefix;
      // Whether the bytes print as hex or as text depends on the type code's order relative to
      // RST_VARBIN8.
      if (col.type >= RST_VARBIN8) return hex(p + prefix, n);
      return std::string(reinterpret_cast<const char *>(p + prefix), n);
    }
    case RST_WCHAR: return wide(p, len / 4, false);
    case RST_WSTRING: return wide(p, len / 4, true);
    case RST_WVARCHAR32: {
      if (len < 4) return "";
      size_t n = load<uint32_t>(p);
      // Caps the character count at what the slot holds after its 4-byte count: a 20-byte slot
      // allows at most 4 characters.
      if (n > (len - 4) / 4) n = (len - 4) / 4;
      return wide(p + 4, n, false);
    }
    default: return "?";
  }
}

/* Binds the texts as VARCHAR parameters of the prepared statement. */
bool bind_text_params(QClient *qc, uint32_t stmt, const std::vector<std::string> &params) {
  // One descriptor and one single-row column per text. The count is taken as 16 bits.
  const uint16_t n = static_cast<uint16_t>(params.size());
  std::vector<ParamDesc> descs(n);
  RowSet *rs = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  if (!rs || rs_init(rs, n) != 0) {
    free(rs);
    return false;
  }
  for (uint16_t c = 0; c < n; c++) {
    // Each length includes the terminating NUL, which is copied into the slot along with the text.
    const uint32_t len = static_cast<uint32_t>(params[c].size()) + 1;
    descs[c] = ParamDesc{12, 17, len, 0, 1};
    rs->cols[c].type = RST_STRING;
    rs->cols[c].elem_len = rs_type_size(RST_STRING, len);
  }
  rs->cols_used = n;
  bool ok = rs_alloc_rows(rs, 1) == 0;
  if (ok) {
    rs->rows_filled = 1;
    for (uint16_t c = 0; c < n; c++) {
      memcpy(rs_slot(&rs->cols[c], 0), params[c].c_str(), params[c].size() + 1);
      rs->cols[c].ind[0] = 0;
    }
    SetParamDescsArgs da{stmt, {n, descs.data()}};
    // If a call fails at the RPC level, the status stays -1 and that is what report prints.
    int32_t status = -1;
    // Descriptors are sent before the values, and the values are sent only when the descriptors
    // were accepted.
    ok = qc_SetParamDescs(qc, &da, &status) == RPC_SUCCESS && status == 0;
    if (ok) {
      SetParamsArgs pa{stmt, rs};
      ok = qc_SetParams(qc, &pa, &status) == RPC_SUCCESS && status == 0;
    }
    if (!ok) report(qc, stmt, "parameter binding", status);
  }
  // The row set is released on every path after it was initialised.
  rs_destroy(&rs);
  return ok;
}

/* Runs one statement and prints its rows; false when a step failed. */
bool run_statement(QClient *qc, uint32_t conn, const std::string &sql,
                   const std::vector<std::string> &params = {}) {
  HandleRes st{};
  uint32_t h = conn;
  // The statement is allocated under the connection handle. Its failure is therefore reported
  // against that handle, and later steps report against the statement.
  if (qc_AllocStmt(qc, &h, &st) != RPC_SUCCESS) return false;
  if (st.status != 0) {
    report(qc, conn, "statement allocation", st.status);
    return false;
  }
  uint32_t stmt = st.handle;
  bool ok = true;
  PrepareArgs pa{stmt, const_cast<char *>(sql.c_str())};
  int32_t status = 0;
  if (qc_Prepare(qc, &pa, &status) != RPC_SUCCESS || status != 0) {
    report(qc, stmt, "prepare", status);
    ok = false;
  } else if (!params.empty() && !bind_text_params(qc, stmt, params)) {
    ok = false;
  } else if (qc_Execute(qc, &stmt, &status) != RPC_SUCCESS || status != 0) {
    report(qc, stmt, "execute", status);
    ok = false;
  } else {
    DescribeRes d{};
    // The header line uses each column's column name when there is one, else its name. A statement
    // without result columns prints nothing.
    if (qc_DescribeCols(qc, &stmt, &d) == RPC_SUCCESS && d.status == 0 && d.cols.count > 0) {
      for (uint32_t i = 0; i < d.cols.count; i++)
        printf("%s%s", i ? "\t" : "", d.cols.items[i].column ? d.cols.items[i].column : d.cols.items[i].name);
      printf("\n");
      // Rows are fetched in batches of FETCH_ROWS until a batch is empty or its status is nonzero.
      for (;;) {
        FetchArgs fa{stmt, FETCH_ROWS};
        FetchRes fr{};
        if (qc_Fetch(qc, &fa, &fr) != RPC_SUCCESS) {
          ok = false;
          break;
        }
        int32_t rows = fr.rows.rows_filled;
        for (int32_t r = 0; r < rows; r++) {
          for (uint16_t c = 0; c < fr.rows.cols_used; c++)
            printf("%s%s", c ? "\t" : "", value_text(fr.rows.cols[c], r).c_str());
          printf("\n");
        }
        // The status is saved because qc_free releases the result before the loop decides whether
        // to stop.
        int32_t fstatus = fr.status;
        qc_free(20, &fr);
        if (fstatus != 0 || rows == 0) break;
      }
    }
    qc_free(16, &d);
  }
  // The statement is freed whether or not an earlier step failed. Its status is not checked.
  qc_FreeStmt(qc, &stmt, &status);
  return ok;
}

}  // namespace

// Exit status is 2 for bad usage and 1 for any failure. After the password is read, every exit
// path wipes it.
int main(int argc, char **argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    fputs(USAGE, stderr);
    return 2;
  }
  sockaddr_in addr{};
  if (!resolve(o.host, o.port, &addr)) {
    fprintf(stderr, "qmrcli: cannot resolve %s:%s\n", o.host.c_str(), o.port.c_str());
    return 1;
  }
  std::string password;
  if (!read_password(o, &password)) return 1;

  QClient *qc = qc_open_tcp(&addr);
  if (!qc) {
    fprintf(stderr, "qmrcli: cannot connect to %s:%s\n", o.host.c_str(), o.port.c_str());
    wipe(&password);
    return 1;
  }
  if (!o.tls_ca.empty()) {
    /* TLS before any credential travels. */
    SetOptionArgs sa{0, OPT_START_TLS_CODE, 0, nullptr, 0};
    int32_t status = -1;
    SSL_CTX *ctx = svc_ssl_ctx_new(0, nullptr);
    bool ok = ctx && SSL_CTX_load_verify_locations(ctx, o.tls_ca.c_str(), nullptr) == 1 &&
              qc_SetOption(qc, &sa, &status) == RPC_SUCCESS && status == 0 && qc_start_tls(qc, ctx);
    if (!ok) {
      fprintf(stderr, "qmrcli: TLS could not be started (status %d)\n", status);
      if (ctx) SSL_CTX_free(ctx);
      qc_close(qc);
      wipe(&password);
      return 1;
    }
  }

  AllocEnvArgs ea{nullptr, nullptr};
  HandleRes env{};
  if (qc_AllocEnv(qc, &ea, &env) != RPC_SUCCESS || env.status != 0) {
    fprintf(stderr, "qmrcli: environment allocation failed (status %d)\n", env.status);
    qc_close(qc);
    wipe(&password);
    return 1;
  }
  /* The agent serves statements only to a client that has asked for its
   * agent item first. */
  GetInfoArgs ga{env.handle, AGENT_HANDSHAKE_ITEM};
  GetInfoRes gr{};
  // gr is freed on the failure path too, since a partly decoded result may still hold allocations.
  if (qc_GetInfo(qc, &ga, &gr) != RPC_SUCCESS || gr.status != 0) {
    fprintf(stderr, "qmrcli: the agent did not answer its handshake item (status %d)\n", gr.status);
    qc_free(1, &gr);
    qc_close(qc);
    wipe(&password);
    return 1;
  }
  qc_free(1, &gr);
  ConnectRecord rec{};
  rec.driver_class = const_cast<char *>(o.driver.c_str());
  rec.url = const_cast<char *>(o.url.c_str());
  rec.user = o.user.empty() ? nullptr : const_cast<char *>(o.user.c_str());
  // An empty password or user is sent as a null pointer, not an empty string.
  rec.password = password.empty() ? nullptr : password.data();
  ConnectArgs ca{env.handle, &rec};
  ConnectRes cr{};
  int32_t rpc = qc_Connect(qc, &ca, &cr);
  // The password is wiped right after the Connect call, before its outcome is checked, so no path
  // keeps it.
  wipe(&password);
  if (rpc != RPC_SUCCESS || cr.status != 0) {
    fprintf(stderr, "qmrcli: connect failed (status %d)\n", cr.status);
    if (cr.messages) fprintf(stderr, "%s\n", cr.messages);
    qc_free(6, &cr);
    qc_close(qc);
    return 1;
  }
  uint32_t conn = cr.handle;
  qc_free(6, &cr);

  bool ok = true;
  if (o.sql.empty()) {
    std::string line;
    while (std::getline(std::cin, line))
      if (!line.empty()) ok = run_statement(qc, conn, line) && ok;
  } else {
    for (const Statement &s : o.sql) ok = run_statement(qc, conn, s.sql, s.params) && ok;
  }

  int32_t status = 0;
  // Disconnect comes before FreeEnv, since the connection belongs to the environment. Neither
  // status is checked, and only the statements' results decide the exit code.
  qc_Disconnect(qc, &conn, &status);
  qc_FreeEnv(qc, &env.handle, &status);
  qc_close(qc);
  return ok ? 0 : 1;
}
