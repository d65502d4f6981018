/* What the tests of whole values through the stack share: the rows of a
 * query as the driver's own getString gives them (the Java class
 * qmrtest.TextReference, on the session's Java connection), where two row
 * lists part, and the process's resident size. */
#ifndef QMR_CURSOR_TESTS_REFERENCE_ROWS_H
#define QMR_CURSOR_TESTS_REFERENCE_ROWS_H


#include <sstream>
#include <string>
#include <vector>

#include "cursor/tests/scroll_fixture.h"
#include "jdbc/j-call.h"
#include "tests/support/resident.h"

namespace scroll_test {

using qmrtest::resident_kb;

/* The rows of sql as the driver's getString gives them, a line each with
 * the values between '|', asked on the session's own Java connection. */
inline std::vector<std::string> reference(Session &s, const std::string &sql) {
  JNIEnv *env = bridge_test::jni();
  JLocalFrame frame(env, JFRAME_SMALL);
  jclass c = env->FindClass("qmrtest/TextReference");
  jmethodID m =
      c ? env->GetStaticMethodID(c, "rows", "(Ljava/sql/Connection;Ljava/lang/String;)Ljava/lang/String;") : nullptr;
  const JConn *conn = jdbc_conn_lookup(s.conn);
  jstring q = env->NewStringUTF(sql.c_str());
  jobject text = m && conn && q ? env->CallStaticObjectMethod(c, m, conn->connection, q) : nullptr;
  std::vector<std::string> rows;
  if (env->ExceptionCheck() || !text) {
    env->ExceptionDescribe();
    ADD_FAILURE() << "no reference for " << sql;
    return rows;
  }
  char *u = JStringToUtf8(env, static_cast<jstring>(text), nullptr);
  std::istringstream lines(u ? u : "");
  free(u);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

/* Where two row lists part: empty when they are equal, else the first
 * row that differs (or the counts). */
inline std::string first_difference(const std::vector<std::string> &got, const std::vector<std::string> &want) {
  for (size_t i = 0; i < got.size() && i < want.size(); i++)
    if (got[i] != want[i]) return "row " + std::to_string(i) + ": got\n" + got[i] + "\nwant\n" + want[i];
  if (got.size() != want.size())
    return "got " + std::to_string(got.size()) + " rows, want " + std::to_string(want.size());
  return "";
}

}  // namespace scroll_test

#endif
