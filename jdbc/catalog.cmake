# The test-only driver under the Presto driver's class name (it lives in
# its own package directory): compiled into the same test class directory
# as the other Java fixtures, for the catalog and procedure-output tests.
if(NOT QMR_FUZZ)
  file(GLOB _qmr_presto_src CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/java/com/facebook/presto/jdbc/*.java)
  if(_qmr_presto_src)
    set(_qmr_presto_dir ${CMAKE_CURRENT_BINARY_DIR}/test-classes)
    add_custom_command(
      OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/presto-standin.stamp
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_qmr_presto_dir}
      COMMAND ${QMR_JAVA_HOME}/bin/javac --release 8 -nowarn -d ${_qmr_presto_dir} ${_qmr_presto_src}
      COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/presto-standin.stamp
      DEPENDS ${_qmr_presto_src}
      VERBATIM)
    add_custom_target(qjdbc_presto_standin DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/presto-standin.stamp)
    foreach(_t catalog_test procout_test)
      if(TARGET ${_t})
        add_dependencies(${_t} qjdbc_presto_standin)
        target_compile_definitions(${_t} PRIVATE QMR_PRESTO_CLASSES="${_qmr_presto_dir}")
      endif()
    endforeach()
  endif()
endif()
