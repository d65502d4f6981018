# The end-to-end suites that speak to the agent through the protocol client
# library, and those that also put Java test classes on the agent's class
# path (the target that compiles them, and the definition that names their
# folder). Linked once every folder has been read.
function(_qmr_wire_links)
  set(client_suites
      agent_stop_test catalog_wire_test escapes_wire_test harden_wire_test info_wire_test
      messages_wire_test
      jdbc_bridge_e2e_test jdbc_exec_e2e_test lostupdate_wire_test rowver_wire_test
      scroll_wire_test text_wire_test xa_concurrency_test xa_wire_test)
  set(class_suites
      "escapes_wire_test qjdbc_presto_standin QMR_PRESTO_CLASSES"
      "lostupdate_wire_test qjdbc_test_classes QMR_JAVA_TEST_CLASSES"
      "scroll_wire_test qjdbc_test_classes QMR_JAVA_TEST_CLASSES")
  foreach(t IN LISTS client_suites)
    if(TARGET ${t} AND TARGET qclient)
      target_link_libraries(${t} PRIVATE qclient)
    endif()
  endforeach()
  foreach(row IN LISTS class_suites)
    separate_arguments(row)
    list(GET row 0 t)
    list(GET row 1 classes)
    list(GET row 2 definition)
    if(TARGET ${t} AND TARGET ${classes})
      add_dependencies(${t} ${classes})
      target_compile_definitions(${t} PRIVATE ${definition}="${PROJECT_BINARY_DIR}/jdbc/test-classes")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _qmr_wire_links)
