qmr_fuzz(utf8 ${PROJECT_SOURCE_DIR}/fuzz/utf8_fuzz.cpp qsupport)
