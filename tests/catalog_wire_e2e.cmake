# The catalog end-to-end suite drives the agent through the protocol client
# library (linked once every folder of tests/ has been read).
function(_qmr_catalog_wire_links)
  if(TARGET catalog_wire_test AND TARGET qclient)
    target_link_libraries(catalog_wire_test PRIVATE qclient)
  endif()
endfunction()
cmake_language(DEFER CALL _qmr_catalog_wire_links)
