#ifndef QMR_AGENT_EXPANDSQL_H
#define QMR_AGENT_EXPANDSQL_H
/* SQL template expander: text templates with 0xFF escapes, expanded into a
 * memory pool. */
#include "support/alloc.h"

int expandSqlTemplate(MplPool *pool, const char *tmpl, const char *const *args, int nargs);

#endif
