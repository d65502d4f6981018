# Record stream, call header and AUTH_UNIX decoding from connection bytes.
qmr_fuzz(rpc_record ${PROJECT_SOURCE_DIR}/fuzz/rpc_record.cpp qrpc)
