# The execution end-to-end suite drives the agent through the protocol
# client library (linked once every folder of tests/ has been read). The
# fetch benchmark in bench/ is built only when asked: -DQMR_BUILD_BENCH=ON.
function(_qmr_jdbc_exec_e2e_links)
  if(TARGET jdbc_exec_e2e_test AND TARGET qclient)
    target_link_libraries(jdbc_exec_e2e_test PRIVATE qclient)
  endif()
endfunction()
cmake_language(DEFER CALL _qmr_jdbc_exec_e2e_links)

option(QMR_BUILD_BENCH "Build the benchmarks of bench/" OFF)
if(QMR_BUILD_BENCH AND NOT TARGET fetch_bench)
  add_subdirectory(${PROJECT_SOURCE_DIR}/bench ${PROJECT_BINARY_DIR}/bench)
endif()
