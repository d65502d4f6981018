# The scrolling and row-version end-to-end suites drive the agent through
# the protocol client library (linked once every folder of tests/ has been
# read).
function(_qmr_scroll_wire_e2e_links)
  foreach(t scroll_wire_test rowver_wire_test)
    if(TARGET ${t} AND TARGET qclient)
      target_link_libraries(${t} PRIVATE qclient)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL _qmr_scroll_wire_e2e_links)
