# Client-side decoding of replies, port-mapper lists and forwarded-call results.
qmr_fuzz(clnt_reply ${PROJECT_SOURCE_DIR}/fuzz/clnt_reply_fuzz.cpp qrpc)
