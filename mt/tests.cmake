# The layer's tests run it over a scripted table on top of the bridge; they
# use the bridge's VM fixture (without its Java test classes).
if(NOT QMR_FUZZ AND TARGET mt_test)
  target_compile_definitions(mt_test PRIVATE QMR_JAVA_TEST_CLASSES="")
endif()
