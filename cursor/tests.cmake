# The layer's tests run the agent's stack in process; they use the bridge's
# test fixture and its Java test classes.
if(NOT QMR_FUZZ AND TARGET scroll_test)
  add_dependencies(scroll_test qjdbc_test_classes)
  target_compile_definitions(scroll_test PRIVATE
    QMR_JAVA_TEST_CLASSES="${PROJECT_BINARY_DIR}/jdbc/test-classes")
endif()
