# The MD5 test checks the digest against OpenSSL's as an independent oracle;
# only that test links the crypto library.
if(TARGET md5_test)
  target_link_libraries(md5_test PRIVATE OpenSSL::Crypto)
endif()
