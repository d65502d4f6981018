# The dispatcher and procedures from arbitrary argument bytes, with the
# scripted driver (built into the target: the test folders are not part of
# fuzz builds) as the bottom table.
qmr_fuzz(dispatch ${PROJECT_SOURCE_DIR}/fuzz/dispatch_fuzz.cpp qagent qrpc qsql qsupport
         OpenSSL::SSL OpenSSL::Crypto)
target_sources(fuzz_dispatch PRIVATE ${PROJECT_SOURCE_DIR}/tests/client/scripted_driver.cpp)
target_include_directories(fuzz_dispatch PRIVATE ${PROJECT_SOURCE_DIR})
