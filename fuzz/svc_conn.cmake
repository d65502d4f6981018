# Whole request path of a TCP connection: record stream, call header,
# credentials, registry lookup, argument decoding and replies.
qmr_fuzz(svc_conn ${PROJECT_SOURCE_DIR}/fuzz/svc_conn.cpp qrpc qsupport OpenSSL::SSL OpenSSL::Crypto)
