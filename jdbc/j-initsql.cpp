/* The initial SQL file run on every new connection: statements end with a
 * ';' that closes a line, '#' lines are comments, and each statement runs
 * on one plain Statement of the connection. Failures (a file that cannot be
 * opened or read among them) are logged, the statements without their
 * text, and never fail the connect; a failing statement leaves its Java
 * message on the connection. Lines may be of any length. */
#include <jni.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jdbc/j-bridge.h"
#include "jdbc/j-common.h"
#include "jdbc/j-wrappers.h"
#include "support/log.h"
#include "support/strutil.h"

static const char SRC[] = "j-initsql";

int runInitSql(JConn *conn, jobject connection, const char *file) {
  const char *with_ext = path_set_ext(file, "sql", PATH_EXT_DEFAULT);
  FILE *f = with_ext ? fopen(with_ext, "r") : nullptr;
  const int open_error = errno;
  /* path_set_ext's text is the thread's until its next call. */
  const std::string name = with_ext ? with_ext : file;
  if (!f) {
    log_msg(3, SRC, __LINE__, "unable to read from initial SQL file %s (%s)", name.c_str(),
            strerror(open_error));
    return -1;
  }
  JWrapCtx ctx;
  jconn_ctx(conn, &ctx);
  jobject stmt = nullptr;
  if (Connection_createStatement(&ctx, connection, &stmt) != 0 || !stmt) {
    log_msg(3, SRC, __LINE__, "cannot create jStmt for initial SQL request");
    fclose(f);
    return -1;
  }
  std::string pending;
  bool incomplete = false;
  unsigned line_no = 0;
  char *line = nullptr;
  size_t cap = 0;
  ssize_t got;
  int read_error = 0;
  for (;;) {
    errno = 0;
    if ((got = getline(&line, &cap, f)) < 0) {
      if (ferror(f)) read_error = errno ? errno : EIO;
      break;
    }
    size_t len = static_cast<size_t>(got);
    if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
    line_no++;
    const char *p = line;
    while (*p && isspace(static_cast<unsigned char>(*p))) p++;
    if (*p == '#') continue;
    size_t n = strlen(p);
    while (n > 0 && isspace(static_cast<unsigned char>(p[n - 1]))) n--;
    if (n == 0) continue;
    if (p[n - 1] == ';') {
      pending.append(p, n - 1);
      if (jvm_tracing()) log_msg(7, SRC, __LINE__, "execute initial SQL statement (line %u)", line_no);
      if (Statement_executeInConn(&ctx, stmt, pending.c_str()) != 0)
        log_msg(3, SRC, __LINE__, "Error while processing initial SQL statement:");
      pending.clear();
      incomplete = false;
    } else {
      pending.append(p, n);
      pending.push_back(' ');
      incomplete = true;
    }
  }
  free(line);
  fclose(f);
  (void)Statement_closeInConn(&ctx, stmt);
  if (ctx.env) ctx.env->DeleteLocalRef(stmt);
  /* A file that opens but cannot be read (a directory, a read error) is
   * reported as one that cannot be opened; what was read before ran. */
  if (read_error != 0) {
    log_msg(3, SRC, __LINE__, "unable to read from initial SQL file %s (%s)", name.c_str(),
            strerror(read_error));
    return -1;
  }
  if (incomplete) {
    log_msg(3, SRC, __LINE__, "Unterminated SQL request (line %u)", line_no);
    return -1;
  }
  return 0;
}
