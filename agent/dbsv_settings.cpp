/* Storage of the command-line settings and the termination hook, kept in the
 * agent library so that the JDBC bridge and the tests can reach them without
 * the program entry. */
#include "agent/dbsv_main.h"

int opt_autocommit_off = 0;
int opt_max_rows = 0;
const char *opt_init_sql = nullptr;
int opt_jet_fix = 0;
int opt_no_rowset_limit = 0;
int opt_log_level = -1;
const char *opt_log_file = nullptr;
int opt_debug = 0;
const char *opt_internal = nullptr;
std::atomic<SigTermHookFn> sigTermHook{nullptr};
