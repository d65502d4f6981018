/* The resident size of this process, for tests and benchmarks that bound
 * or report what a cursor keeps in memory. */
#ifndef QMR_TESTS_SUPPORT_RESIDENT_H
#define QMR_TESTS_SUPPORT_RESIDENT_H
#include <unistd.h>

#include <cstdio>

namespace qmrtest {

/* Resident kilobytes now; 0 when /proc cannot tell. */
inline long resident_kb() {
  FILE *f = fopen("/proc/self/statm", "r");
  long size = 0, resident = 0;
  if (f) {
    if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace qmrtest

#endif
