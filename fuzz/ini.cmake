qmr_fuzz(ini ${PROJECT_SOURCE_DIR}/fuzz/ini_fuzz.cpp qsupport)
