# Scanner, grammar and regeneration of the cursor layer's SQL analysis.
qmr_fuzz(sql_parse ${PROJECT_SOURCE_DIR}/fuzz/sql_parse.cpp qsql)
