# The XA suite drives the agent through the protocol client library; the
# suite's target is made by tests/e2e, so the link is added once every folder
# of tests/ has been read.
function(_qmr_xa_wire_e2e_links)
  if(TARGET xa_wire_test AND TARGET qclient)
    target_link_libraries(xa_wire_test PRIVATE qclient)
  endif()
endfunction()
cmake_language(DEFER CALL _qmr_xa_wire_e2e_links)
