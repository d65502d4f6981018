# Response-file words and comma-list / path helpers from arbitrary bytes.
qmr_fuzz(options ${PROJECT_SOURCE_DIR}/fuzz/options_fuzz.cpp qsupport)
