# Row-set codec: inline regions against the value-by-value path, through
# memory and record streams.
qmr_fuzz(rowset_runs ${PROJECT_SOURCE_DIR}/fuzz/rowset_runs.cpp qagent qrpc qsql qsupport)
