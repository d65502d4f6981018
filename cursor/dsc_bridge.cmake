# The dataset cache filled through the JDBC bridge from H2 in the test VM.
# Built apart from the folder's unit tests because it links the bridge.
if(NOT QMR_FUZZ)
  add_executable(dsc_bridge_test ${CMAKE_CURRENT_SOURCE_DIR}/tests/vm/dsc_bridge_test.cpp)
  target_link_libraries(dsc_bridge_test PRIVATE qcursor qjdbc qagent qsql qrpc qsupport
    GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(dsc_bridge_test PRIVATE
    QMR_JAVA_TEST_CLASSES="${PROJECT_BINARY_DIR}/jdbc/test-classes")
  add_dependencies(dsc_bridge_test qjdbc_test_classes)
  qmr_gtest(dsc_bridge_test)
endif()
