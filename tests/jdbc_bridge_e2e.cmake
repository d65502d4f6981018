# The JDBC bridge's end-to-end suite drives the agent through the protocol
# client library; the suite's target is made by tests/e2e, so the link is
# added once every folder of tests/ has been read.
function(_qmr_jdbc_bridge_e2e_links)
  if(TARGET jdbc_bridge_e2e_test AND TARGET qclient)
    target_link_libraries(jdbc_bridge_e2e_test PRIVATE qclient)
  endif()
endfunction()
cmake_language(DEFER CALL _qmr_jdbc_bridge_e2e_links)
