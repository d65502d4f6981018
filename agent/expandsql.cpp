/* SQL template expander (not yet written). */
#include "agent/expandsql.h"
