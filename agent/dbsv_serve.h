#ifndef QMR_AGENT_DBSV_SERVE_H
#define QMR_AGENT_DBSV_SERVE_H
/* The serving half of start-up: one transport per item of the `internal`
 * list, program registration, then the service loop. Never returns; the
 * process ends through serverExit. */
[[noreturn]] void dbsv_serve(const char *internal_list, int multi_threaded);

#endif
