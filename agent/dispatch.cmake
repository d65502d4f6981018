# The dispatcher tests talk to an in-process server through the protocol
# client and install the scripted driver as the bottom table.
foreach(t dispatch_test dispatch_concurrency_test engine_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE qclient qscripted OpenSSL::SSL OpenSSL::Crypto)
  endif()
endforeach()
