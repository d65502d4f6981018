// Arbitrary statement texts through the escape scanner, the no-rows SELECT
// and the word splitter, on Presto and ordinary connections: no crash or
// leak, the translation stays within a fixed multiple of the input, and on
// Presto every 0x01 of the translated text is one counted marker.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jdbc/j-sql.h"
#include "support/log.h"

namespace {
// Unknown functions are logged at warning level; keep them off stderr.
void drop(LogTarget *, int, const char *) {}
LogTarget *const quiet = log_add_callback(drop, nullptr, 0, ~0u, 0);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const SqlConnTraits conn{(data[0] & 1) != 0};
  const std::string sql(reinterpret_cast<const char *>(data + 1), size - 1);
  const char *text = sql.c_str();  // stops at the first NUL, as a C text does
  const size_t len = std::strlen(text);

  ParsedStatement rec{};
  int status = parseStatement(&conn, &rec, text);
  if (status != 0 && status != 68 && status != 48) std::abort();
  if (!rec.text || !rec.translated) std::abort();
  size_t lead = 0;
  while (text[lead] == ' ' || (text[lead] >= '\t' && text[lead] <= '\r')) lead++;
  if (std::strlen(rec.text) != len - lead) std::abort();
  const size_t tlen = std::strlen(rec.translated);
  if (tlen > 3 * len + 16) std::abort();
  if (status == 0) {
    if (rec.kind < 1 || rec.kind > 3 || rec.markers < 0) std::abort();
    if ((rec.flags & ~0x6) != 0 || ((rec.flags & 0x2) != 0) != (rec.markers > 0)) std::abort();
    if (conn.presto) {
      long ones = 0;
      for (size_t i = 0; i < tlen; i++) ones += rec.translated[i] == SQL_PRESTO_MARKER;
      if (ones != rec.markers) std::abort();
    }
  }

  for (const char *s : {text, static_cast<const char *>(rec.translated)}) {
    char *norows = makeNoRowsSelect(s);
    if (std::strlen(norows) > std::strlen(s) + 32) std::abort();
    std::free(norows);

    const char *cur = s;
    const char *end = s + std::strlen(s);
    const char *last = s;
    int n = 0;
    while (const char *w = tokenizeSql(&cur, &n)) {
      if (w < last || n < 1 || w + n > end) std::abort();
      last = w + n;
    }
  }

  char buf[16];
  uint16_t out = 0;
  (void)nativeSqlCopyOut(rec.translated, buf, static_cast<int>(data[0] % 17), &out);
  parsedStatementClear(&rec);
  return 0;
}
