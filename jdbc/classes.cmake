# Carried Java classes: compiled with the pinned JDK's javac at build time
# and embedded in qjdbc as byte arrays (see jdbc/java/embed.cmake). Also
# builds the Java fixture classes of the bridge's tests.
set(QMR_JAVAC ${QMR_JAVA_HOME}/bin/javac)
set(_qmr_carried_names XAXid QMRClassLoader RowReader)
set(_qmr_carried_src)
foreach(n IN LISTS _qmr_carried_names)
  list(APPEND _qmr_carried_src ${CMAKE_CURRENT_SOURCE_DIR}/java/quillmar/support/${n}.java)
endforeach()
set(_qmr_carried_dir ${CMAKE_CURRENT_BINARY_DIR}/carried)
set(_qmr_carried_cpp ${CMAKE_CURRENT_BINARY_DIR}/carried_classes.cpp)
add_custom_command(
  OUTPUT ${_qmr_carried_cpp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_qmr_carried_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_qmr_carried_dir}
  COMMAND ${QMR_JAVAC} --release 8 -g:source -nowarn -d ${_qmr_carried_dir} ${_qmr_carried_src}
  COMMAND ${CMAKE_COMMAND} -DOUT=${_qmr_carried_cpp} -DDIR=${_qmr_carried_dir}
          "-DNAMES=${_qmr_carried_names}" -P ${CMAKE_CURRENT_SOURCE_DIR}/java/embed.cmake
  DEPENDS ${_qmr_carried_src} ${CMAKE_CURRENT_SOURCE_DIR}/java/embed.cmake
  COMMENT "Compiling and embedding the carried Java classes"
  VERBATIM)
target_sources(qjdbc PRIVATE ${_qmr_carried_cpp})

# Java fixtures of the tests (exceptions with chosen SQLSTATEs and texts).
if(NOT QMR_FUZZ)
  file(GLOB _qmr_jfix_src CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/java/qmrtest/*.java)
  if(_qmr_jfix_src)
    set(_qmr_jfix_dir ${CMAKE_CURRENT_BINARY_DIR}/test-classes)
    add_custom_command(
      OUTPUT ${_qmr_jfix_dir}/.stamp
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_qmr_jfix_dir}
      COMMAND ${QMR_JAVAC} --release 8 -nowarn -d ${_qmr_jfix_dir} ${_qmr_jfix_src}
      COMMAND ${CMAKE_COMMAND} -E touch ${_qmr_jfix_dir}/.stamp
      DEPENDS ${_qmr_jfix_src}
      VERBATIM)
    add_custom_target(qjdbc_test_classes DEPENDS ${_qmr_jfix_dir}/.stamp)
    file(GLOB _qmr_jtests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    foreach(t IN LISTS _qmr_jtests)
      get_filename_component(tn ${t} NAME_WE)
      add_dependencies(${tn} qjdbc_test_classes)
      target_compile_definitions(${tn} PRIVATE QMR_JAVA_TEST_CLASSES="${_qmr_jfix_dir}")
    endforeach()
  endif()
endif()
