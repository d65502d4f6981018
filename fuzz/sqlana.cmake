# Template expansion from arbitrary templates and arguments.
qmr_fuzz(expandsql ${PROJECT_SOURCE_DIR}/fuzz/expandsql_fuzz.cpp qsqltemplate qsupport)
# Query analysis, rewrites and parameter probing of arbitrary statements.
qmr_fuzz(sqlanalyse ${PROJECT_SOURCE_DIR}/fuzz/sqlanalyse_fuzz.cpp qsql qsqltemplate qsupport)
