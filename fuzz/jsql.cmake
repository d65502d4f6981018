# Escape translation and marker scanning of statement texts. The scanner
# needs no JNI, so its source is built into the target directly rather than
# linking the whole bridge and the VM library.
qmr_fuzz(jsql ${PROJECT_SOURCE_DIR}/fuzz/jsql_fuzz.cpp qsupport)
target_sources(fuzz_jsql PRIVATE ${PROJECT_SOURCE_DIR}/jdbc/j-sql.cpp)
