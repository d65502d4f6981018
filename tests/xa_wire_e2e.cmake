# The XA suites and the stop suite drive the agent through the protocol
# client library; the suites' targets are made by tests/e2e, so the link is
# added once every folder of tests/ has been read.
function(_qmr_xa_wire_e2e_links)
  foreach(t xa_wire_test xa_concurrency_test agent_stop_test)
    if(TARGET ${t} AND TARGET qclient)
      target_link_libraries(${t} PRIVATE qclient)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL _qmr_xa_wire_e2e_links)
