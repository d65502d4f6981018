# The layer's tests run the agent's stack in process; they use the bridge's
# test fixture and its Java test classes.
foreach(t scroll_test scroll_model_test analysis_test sqltext_test longdata_test setpos_test bulk_test rowver_test
          autocommit_test other_types_test compare_types_test wide_slots_test
          snapshot_test names_test stmt_options_test)
  if(NOT QMR_FUZZ AND TARGET ${t})
    add_dependencies(${t} qjdbc_test_classes)
    target_compile_definitions(${t} PRIVATE
      QMR_JAVA_TEST_CLASSES="${PROJECT_BINARY_DIR}/jdbc/test-classes")
  endif()
endforeach()

# The longest suite starts first, so that the others run beside it rather
# than after it (a clean build has no timings for ctest to order by).
if(TEST scroll_model_test)
  set_tests_properties(scroll_model_test PROPERTIES COST 1000)
endif()
