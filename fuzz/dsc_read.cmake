# Dataset cache: windows read from arbitrary data and index files.
qmr_fuzz(dsc_read ${PROJECT_SOURCE_DIR}/fuzz/dsc_read_fuzz.cpp qcursor qagent qsql qsupport)
