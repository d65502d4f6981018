# The test message catalog: tests/fixtures/xx.po compiled into the build's
# locale/xx/LC_MESSAGES/quillmar.mo, which the logging, option and start-up
# tests read through QMR_LOCALEDIR and LANGUAGE=xx.
find_program(QMR_MSGFMT msgfmt REQUIRED)
set(_qmr_test_mo ${PROJECT_BINARY_DIR}/locale/xx/LC_MESSAGES/quillmar.mo)
add_custom_command(OUTPUT ${_qmr_test_mo}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/locale/xx/LC_MESSAGES
  COMMAND ${QMR_MSGFMT} --check-format -o ${_qmr_test_mo} ${PROJECT_SOURCE_DIR}/tests/fixtures/xx.po
  DEPENDS ${PROJECT_SOURCE_DIR}/tests/fixtures/xx.po
  COMMENT "Compiling the test message catalog")
add_custom_target(qmr_test_catalog ALL DEPENDS ${_qmr_test_mo})
foreach(_t log_test options_test startup_test)
  if(TARGET ${_t})
    add_dependencies(${_t} qmr_test_catalog)
  endif()
endforeach()
