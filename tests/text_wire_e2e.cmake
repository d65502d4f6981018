# The text end-to-end suite drives the agent through the protocol client
# library (linked once every folder has been read).
function(_qmr_text_wire_links)
  if(TARGET text_wire_test AND TARGET qclient)
    target_link_libraries(text_wire_test PRIVATE qclient)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _qmr_text_wire_links)
