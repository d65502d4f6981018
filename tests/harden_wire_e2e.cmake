# The hardening end-to-end suite drives the agent through the protocol
# client library (linked once every folder of tests/ has been read).
function(_qmr_harden_wire_e2e_links)
  if(TARGET harden_wire_test AND TARGET qclient)
    target_link_libraries(harden_wire_test PRIVATE qclient)
  endif()
endfunction()
cmake_language(DEFER CALL _qmr_harden_wire_e2e_links)
