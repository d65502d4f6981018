# The lost-update end-to-end suite drives the agent through the protocol
# client library, with the Java test fixtures (qmrtest.HookDriver) on the
# agent's class path (linked once every folder has been read).
function(_qmr_lostupdate_wire_links)
  if(TARGET lostupdate_wire_test AND TARGET qclient)
    target_link_libraries(lostupdate_wire_test PRIVATE qclient)
  endif()
  if(TARGET lostupdate_wire_test AND TARGET qjdbc_test_classes)
    add_dependencies(lostupdate_wire_test qjdbc_test_classes)
    target_compile_definitions(lostupdate_wire_test PRIVATE
      QMR_JAVA_TEST_CLASSES="${PROJECT_BINARY_DIR}/jdbc/test-classes")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _qmr_lostupdate_wire_links)
