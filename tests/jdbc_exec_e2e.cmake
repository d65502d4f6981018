# The execution end-to-end suite drives the agent through the protocol
# client library (linked once every folder of tests/ has been read).
function(_qmr_jdbc_exec_e2e_links)
  if(TARGET jdbc_exec_e2e_test AND TARGET qclient)
    target_link_libraries(jdbc_exec_e2e_test PRIVATE qclient)
  endif()
endfunction()
cmake_language(DEFER CALL _qmr_jdbc_exec_e2e_links)

