/* Core allocation calls. Running out of memory is fatal: the failure is
 * logged and the process ends with status 1 through the fatal-exit hook, so
 * none of these calls ever hands back a null pointer. */
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/fatal.h"
#include "support/log.h"

[[noreturn]] static void alloc_failed(void) {
  log_msg(3, "utalloc", 44, "s_alloc: out of memory");
  support_fatal_exit(1);
}

/* A zero count or size gives a 1-byte block; a product that does not fit
 * size_t counts as memory exhausted. */
void *s_alloc(size_t count, size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) alloc_failed();
  void *p = std::calloc(1, total);
  if (!p) alloc_failed();
  return p;
}

/* Size 0 is taken as 1: a zero-size realloc may free the block and answer
 * null, which is neither a failure nor a usable pointer. */
void *s_realloc(void *ptr, size_t size) {
  if (size == 0) size = 1;
  void *p = std::realloc(ptr, size);
  if (!p) {
    log_msg(3, "utalloc", 58, "s_realloc: out of memory");
    support_fatal_exit(1);
  }
  return p;
}

char *s_strdup(const char *text) {
  size_t len = std::strlen(text);
  char *copy = static_cast<char *>(s_alloc(len + 1, 1));
  std::memcpy(copy, text, len);
  return copy;
}
