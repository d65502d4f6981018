# Row-set codec benchmark (not a test): times the inline-region codec
# against the value-by-value reference path. Built with QMR_BUILD_BENCH.
if(QMR_BUILD_BENCH AND NOT QMR_FUZZ)
  add_executable(rowset_codec_bench ${PROJECT_SOURCE_DIR}/bench/rowset_codec_bench.cpp)
  target_include_directories(rowset_codec_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(rowset_codec_bench PRIVATE qagent qrpc qcursor qsupport)
endif()
