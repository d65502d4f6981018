# The escape end-to-end suite drives the agent through the protocol client
# library and needs the test-only Presto driver classes on the agent's class
# path (linked once every folder has been read).
function(_qmr_escapes_wire_links)
  if(TARGET escapes_wire_test AND TARGET qclient)
    target_link_libraries(escapes_wire_test PRIVATE qclient)
  endif()
  if(TARGET escapes_wire_test AND TARGET qjdbc_presto_standin)
    add_dependencies(escapes_wire_test qjdbc_presto_standin)
    target_compile_definitions(escapes_wire_test PRIVATE
      QMR_PRESTO_CLASSES="${PROJECT_BINARY_DIR}/jdbc/test-classes")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _qmr_escapes_wire_links)
