// Arbitrary bytes as a template and its arguments: the expansion stays
// within the template and the arguments, whatever escapes are cut short.
// Layout: byte 0 gives the argument count (low 3 bits) and which argument is
// absent (bits 3-5, 0 none); then the template and the arguments, each ended
// by a zero byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/expandsql.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  int nargs = data[0] & 7;
  int absent = (data[0] >> 3) & 7;
  std::vector<std::string> parts(1 + (size_t)nargs);
  size_t part = 0;
  for (size_t i = 1; i < size && part < parts.size(); ++i) {
    if (data[i] == 0)
      ++part;
    else
      parts[part] += (char)data[i];
  }
  std::vector<std::vector<char>> store;
  std::vector<char *> args;
  size_t argBytes = 4; /* "NULL" */
  for (int k = 1; k <= nargs; ++k) {
    store.emplace_back(parts[(size_t)k].begin(), parts[(size_t)k].end());
    store.back().push_back('\0');
    argBytes += parts[(size_t)k].size();
  }
  for (int k = 0; k < nargs; ++k) args.push_back(k + 1 == absent ? nullptr : store[(size_t)k].data());

  MplPool pool;
  mpl_start(&pool);
  expandSqlTemplate(&pool, parts[0].c_str(), args.data(), nargs);
  const char *out = static_cast<const char *>(mpl_finish(&pool));
  /* Every output byte comes from the template or from one argument
   * substitution (3 template bytes each). */
  size_t bound = parts[0].size() + (parts[0].size() / 3 + 1) * argBytes;
  if (std::strlen(out) > bound) std::abort();
  mpl_destroy(&pool);
  return 0;
}
