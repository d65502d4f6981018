/* A client of the agent for the end-to-end suites that drive it through
 * the protocol client library: a loopback TCP connection, an environment
 * with the broker's handshake item asked, and a database connection. */
#ifndef QMR_TESTS_E2E_WIRE_CLIENT_H
#define QMR_TESTS_E2E_WIRE_CLIENT_H
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "tests/client/qclient.h"

namespace e2e {

/* A client connected to the agent's TCP port on loopback; null when the
 * connection cannot be made. */
inline QClient *open_loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return qc_open_tcp(&a);
}

/* Makes an environment (asking the handshake item) and connects it with
 * the driver class, URL, user, password and client options (UTF-8 mode:
 * "\x57\x7F\x01\x01"); true when every call answered 0. The handles are
 * written as they come. */
inline bool open_connection(QClient *qc, const char *driver, const char *url, const char *user,
                            const char *password, uint32_t *env, uint32_t *conn,
                            const char *client_options = nullptr) {
  AllocEnvArgs ea{};
  HandleRes hr{};
  if (qc_AllocEnv(qc, &ea, &hr) != 0 || hr.status != 0) return false;
  *env = hr.handle;
  GetInfoArgs gi{*env, 0x11010000};
  GetInfoRes gr{};
  if (qc_GetInfo(qc, &gi, &gr) != 0) return false;
  qc_free(1, &gr);
  ConnectRecord rec{};
  rec.driver_class = const_cast<char *>(driver);
  rec.url = const_cast<char *>(url);
  rec.user = const_cast<char *>(user);
  rec.password = const_cast<char *>(password);
  rec.client_options = const_cast<char *>(client_options);
  ConnectArgs ca{*env, &rec};
  ConnectRes cr{};
  if (qc_Connect(qc, &ca, &cr) != 0) return false;
  *conn = cr.handle;
  const int st = cr.status;
  qc_free(6, &cr);
  return st == 0;
}

/* A statement on connection conn; 0 when the call fails or is refused. */
inline uint32_t alloc_stmt(QClient *qc, uint32_t conn) {
  HandleRes hr{};
  return qc_AllocStmt(qc, &conn, &hr) == 0 && hr.status == 0 ? hr.handle : 0;
}

/* Integer option code set to v on handle h: the answer, -1 when the call
 * fails. */
inline int set_int_option(QClient *qc, uint32_t h, uint32_t code, int32_t v) {
  SetOptionArgs args{h, code, OPTVAL_INT, nullptr, v};
  int32_t res = -1;
  return qc_SetOption(qc, &args, &res) == 0 ? res : -1;
}

/* sql prepared and executed on statement h without parameters: the
 * answer, -1 when the call fails. */
inline int prepare_execute(QClient *qc, uint32_t h, const char *sql) {
  PrepareExecuteArgs pe{h, const_cast<char *>(sql), nullptr, {0, nullptr}};
  int32_t res = -1;
  return qc_PrepareExecute(qc, &pe, &res) == 0 ? res : -1;
}

/* Frees statement h, whatever it answers. */
inline void free_stmt(QClient *qc, uint32_t h) {
  int32_t res = -1;
  (void)qc_FreeStmt(qc, &h, &res);
}

/* sql on a statement of its own on connection conn, freed after: the
 * answer, -1 when there is no statement or the call fails. */
inline int exec_on_own_stmt(QClient *qc, uint32_t conn, const char *sql) {
  const uint32_t h = alloc_stmt(qc, conn);
  if (!h) return -1;
  const int st = prepare_execute(qc, h, sql);
  free_stmt(qc, h);
  return st;
}

/* Drains the pending messages of a handle, joined ("(call failed)" when
 * the call fails). */
inline std::string pending_messages(QClient *qc, uint32_t handle) {
  GetErrorsRes res{};
  std::string out;
  if (qc_GetErrors(qc, &handle, &res) != 0) return "(call failed)";
  for (uint32_t i = 0; i < res.texts.count; i++) out += res.texts.texts[i] ? res.texts.texts[i] : "";
  qc_free(3, &res);
  return out;
}

}  // namespace e2e

#endif
