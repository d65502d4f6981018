# Protocol argument and result records decoded from arbitrary bytes.
qmr_fuzz(protocol_decode ${PROJECT_SOURCE_DIR}/fuzz/protocol_decode.cpp qagent qrpc qsql qsupport)
