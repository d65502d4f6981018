#ifndef QMR_CURSOR_TESTS_OPEN_FDS_H
#define QMR_CURSOR_TESTS_OPEN_FDS_H
/* The number of descriptors the process holds, for tests that check that
 * temporary files are closed. */
#include <dirent.h>

inline int open_fds() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n - 1;  // the directory's own descriptor
}

#endif
