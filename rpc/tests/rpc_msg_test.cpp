/* RPC call headers, reply bodies and credential checks against wire bytes
 * written from the message layout. */
#include "rpc/rpc_msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "rpc/auth.h"
#include "rpc/tests/hex_util.h"
#include "rpc/xdr_rec.h"

namespace {

/* ---- streams to decode from: memory, record (clear, byte by byte, scrambled) ---- */

struct Feed {
  std::string in;
  size_t pos = 0;
  // Most bytes a single read may return; SIZE_MAX leaves reads limited only by the request and
  // what remains.
  size_t chunk = SIZE_MAX;
  std::string out;
};

// Read callback for the record streams: it returns -1 once the input is used up rather than 0, and
// otherwise returns the smallest of the requested size, chunk and the bytes left, so with chunk 1
// a 4-byte record mark takes four calls.
int feed_read(void *h, char *buf, int n) {
  Feed *f = static_cast<Feed *>(h);
  if (f->pos >= f->in.size()) return -1;
  size_t take = std::min({static_cast<size_t>(n), f->chunk, f->in.size() - f->pos});
  memcpy(buf, f->in.data() + f->pos, take);
  f->pos += take;
  return static_cast<int>(take);
}

// Write callback: keeps every byte and always reports the full count as written.
int feed_write(void *h, char *buf, int n) {
  static_cast<Feed *>(h)->out.append(buf, n);
  return n;
}

enum class Kind { Memory, RecordClear, RecordByteReads, RecordScrambled };
const Kind kKinds[] = {Kind::Memory, Kind::RecordClear, Kind::RecordByteReads, Kind::RecordScrambled};
const char *kind_name(Kind k) {
  switch (k) {
    case Kind::Memory: return "memory";
    case Kind::RecordClear: return "record";
    case Kind::RecordByteReads: return "record, one byte per read";
    case Kind::RecordScrambled: return "record, scrambled";
  }
  return "";
}

/* A decoding stream holding `wire` as one message. */
class Source {
 public:
  // wire_ is declared first and copied before anything points into it; the memory stream reads
  // wire_'s buffer directly, so the Source must outlive every use of stream().
  Source(Kind kind, const std::string &wire) : wire_(wire) {
    if (kind == Kind::Memory) {
      xdrmem_create(&x_, wire_.data(), static_cast<uint32_t>(wire_.size()), XDR_DECODE);
      return;
    }
    if (kind == Kind::RecordScrambled) {
      XdrStream w;
      // The flag is raised only while the writer is created and cleared before the decoder below
      // is created; the written record, marks included, becomes the decoder's input.
      xdrrec_data_encryption = 1;
      EXPECT_EQ(xdrrec_create(&w, 4000, 4000, &feed_, feed_read, feed_write), 1);
      xdrrec_data_encryption = 0;
      w.x_op = XDR_ENCODE;
      EXPECT_EQ(w.x_ops->x_putbytes(&w, wire_.data(), static_cast<uint32_t>(wire_.size())), 1);
      // Passing 1 flushes the record at once, so feed_.out holds the complete record before it is
      // copied into the input.
      EXPECT_EQ(xdrrec_endofrecord(&w, 1), 1);
      w.x_ops->x_destroy(&w);
      feed_.in = feed_.out;
    } else {
      char hdr[4];
      // A single fragment flagged last: top bit set and length in the low bits, so a 44-byte
      // message gets the mark 0x8000002c.
      uint32_t h = htonl(0x80000000u | static_cast<uint32_t>(wire_.size()));
      memcpy(hdr, &h, 4);
      feed_.in = std::string(hdr, 4) + wire_;
      if (kind == Kind::RecordByteReads) feed_.chunk = 1;
    }
    // xdrrec_create takes no direction, so x_op is set afterwards; skiprecord then moves to the
    // start of the first record before any field is decoded.
    EXPECT_EQ(xdrrec_create(&x_, 4000, 4000, &feed_, feed_read, feed_write), 1);
    x_.x_op = XDR_DECODE;
    EXPECT_EQ(xdrrec_skiprecord(&x_), 1);
  }
  ~Source() { x_.x_ops->x_destroy(&x_); }
  XdrStream *stream() { return &x_; }

 private:
  std::string wire_;
  Feed feed_;
  XdrStream x_{};
};

/* ---- call headers ---- */

std::string repeat(const char *hex, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += hex;
  return s;
}

// A 32-byte AUTH_UNIX body: time 0x11223344, a 4-byte machine name, uid 1000, gid 100 and a count
// of 2 gids, 10 and 20, as the credential tests below assert.
const std::string kUnixBody =
    "11223344 00000004 686f7374 000003e8 00000064 00000002 0000000a 00000014";

// Expected outcome of decoding one call header; the fields after ok are compared only when
// decoding must succeed.
struct CallCase {
  const char *name;
  std::string hex;
  bool ok;
  uint32_t proc = 0;
  int32_t cred_flavor = 0;
  uint32_t cred_len = 0;
  int32_t verf_flavor = 0;
  uint32_t verf_len = 0;
};

std::vector<CallCase> call_cases() {
  // Fields common to the valid cases: xid 0x0a0b0c0d, direction 0, RPC version 2, program 300272,
  // version 2, procedure 5; each case appends credential and verifier as flavor, length and padded
  // body.
  const std::string head = "0a0b0c0d 00000000 00000002 000494f0 00000002 00000005";
  return {
      {"auth_null", head + "00000000 00000000 00000000 00000000", true, 5, 0, 0, 0, 0},
      {"auth_unix", head + "00000001 00000020" + kUnixBody + "00000000 00000000", true, 5, 1, 32, 0,
       0},
      {"verifier_with_body", head + "00000000 00000000 00000001 00000008 0102030405060708", true, 5,
       0, 0, 1, 8},
      {"cred_400_bytes", head + "00000001 00000190" + repeat("00", 400) + "00000000 00000000",
       true, 5, 1, 400, 0, 0},
      {"cred_padded_body", head + "00000007 00000005 0102030405000000 00000000 00000000", true, 5,
       7, 5, 0, 0},
      {"rpc_version_3", "0a0b0c0d 00000000 00000003 000494f0 00000002 00000005"
                        "00000000 00000000 00000000 00000000",
       false},
      {"direction_reply", "0a0b0c0d 00000001 00000002 000494f0 00000002 00000005"
                          "00000000 00000000 00000000 00000000",
       false},
      {"cred_401_bytes", head + "00000001 00000191" + repeat("00", 404) + "00000000 00000000",
       false},
      {"verf_401_bytes", head + "00000000 00000000 00000000 00000191" + repeat("00", 404), false},
      {"cred_body_cut", head + "00000001 00000020 11223344", false},
      {"verifier_missing", head + "00000000 00000000", false},
  };
}

// Each case runs on all four stream kinds, and ASSERT_EQ ends the whole test at the first wrong
// result. A 401-byte credential or verifier fails while a 400-byte one succeeds, and truncated
// input gives 0.
TEST(RpcCallHeader, DecodesOrSilentlyRefusesOnEveryStreamKind) {
  for (Kind kind : kKinds) {
    for (const CallCase &c : call_cases()) {
      SCOPED_TRACE(testing::Message() << c.name << " / " << kind_name(kind));
      Source src(kind, from_hex(c.hex));
      char cred_body[MAX_AUTH_BYTES], verf_body[MAX_AUTH_BYTES];
      RpcMsg msg{};
      msg.rm_call.cb_cred.oa_base = cred_body;
      msg.rm_call.cb_verf.oa_base = verf_body;
      int r = xdr_callmsg(src.stream(), &msg);
      ASSERT_EQ(r, c.ok ? 1 : 0);
      /* Bodies land in the caller's storage: nothing was allocated. */
      EXPECT_EQ(msg.rm_call.cb_cred.oa_base, cred_body);
      EXPECT_EQ(msg.rm_call.cb_verf.oa_base, verf_body);
      // After a failure only the buffer pointers are checked, not the decoded fields.
      if (!c.ok) continue;
      EXPECT_EQ(msg.rm_xid, 0x0a0b0c0du);
      EXPECT_EQ(msg.rm_direction, CALL);
      EXPECT_EQ(msg.rm_call.cb_rpcvers, 2u);
      EXPECT_EQ(msg.rm_call.cb_prog, 300272u);
      EXPECT_EQ(msg.rm_call.cb_vers, 2u);
      EXPECT_EQ(msg.rm_call.cb_proc, c.proc);
      EXPECT_EQ(msg.rm_call.cb_cred.oa_flavor, c.cred_flavor);
      EXPECT_EQ(msg.rm_call.cb_cred.oa_length, c.cred_len);
      EXPECT_EQ(msg.rm_call.cb_verf.oa_flavor, c.verf_flavor);
      EXPECT_EQ(msg.rm_call.cb_verf.oa_length, c.verf_len);
      // Bodies are compared only for lengths 32, 5 and 8, which identify auth_unix,
      // cred_padded_body and verifier_with_body; the 5-byte body must come out without its 3
      // padding bytes.
      if (c.cred_len == 32) { EXPECT_EQ(to_hex(std::string(cred_body, 32)), hex_norm(kUnixBody)); }
      if (c.cred_len == 5) { EXPECT_EQ(to_hex(std::string(cred_body, 5)), "0102030405"); }
      if (c.verf_len == 8) { EXPECT_EQ(to_hex(std::string(verf_body, 8)), "0102030405060708"); }
    }
  }
}

// Index 2 is verifier_with_body; with oa_base left null the decoder allocates the 8-byte verifier
// body, and xdr_free must release it and reset the pointer.
TEST(RpcCallHeader, WithoutStorageBodiesAreAllocatedAndFreed) {
  std::string wire = from_hex(call_cases()[2].hex);
  XdrStream x;
  xdrmem_create(&x, wire.data(), static_cast<uint32_t>(wire.size()), XDR_DECODE);
  RpcMsg msg{};
  ASSERT_EQ(xdr_callmsg(&x, &msg), 1);
  ASSERT_NE(msg.rm_call.cb_verf.oa_base, nullptr);
  EXPECT_EQ(memcmp(msg.rm_call.cb_verf.oa_base, "\1\2\3\4\5\6\7\10", 8), 0);
  xdr_free(xdr_proc<xdr_callmsg>, &msg);
  EXPECT_EQ(msg.rm_call.cb_verf.oa_base, nullptr);
}

// The 44 expected bytes are the six header words, the credential flavor, length 4 and its 4 bytes,
// then the null verifier as flavor and length 0.
TEST(RpcCallHeader, EncodesTheCallLayout) {
  char cred[4] = {9, 8, 7, 6};
  RpcMsg msg{};
  msg.rm_xid = 0x01020304;
  msg.rm_direction = CALL;
  msg.rm_call.cb_rpcvers = 2;
  msg.rm_call.cb_prog = 300272;
  msg.rm_call.cb_vers = 2;
  msg.rm_call.cb_proc = 1;
  msg.rm_call.cb_cred = {AUTH_UNIX, cred, 4};
  msg.rm_call.cb_verf = null_auth;
  char buf[64];
  XdrStream x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  ASSERT_EQ(xdr_callmsg(&x, &msg), 1);
  EXPECT_EQ(to_hex(std::string(buf, x.x_ops->x_getpostn(&x))),
            hex_norm("01020304 00000000 00000002 000494f0 00000002 00000001"
                     "00000001 00000004 09080706 00000000 00000000"));
}

/* ---- replies ---- */

int xdr_int_result(XdrStream *x, int32_t *v) { return xdr_int(x, v); }

// One reply: msg is encoded and, when hex is set, must give exactly those bytes and decode back to
// the same status fields.
struct ReplyCase {
  const char *name;
  RpcMsg msg;
  const char *hex; /* nullptr: cannot be encoded */
};

// Accepted reply with xid 0x01020304 and a null verifier; the version range is filled only for
// PROG_MISMATCH, whose expected bytes carry two extra words.
RpcMsg accepted(int32_t stat, uint32_t low = 0, uint32_t high = 0) {
  RpcMsg m{};
  m.rm_xid = 0x01020304;
  m.rm_direction = REPLY;
  m.rm_reply.rp_stat = MSG_ACCEPTED;
  m.rm_reply.rp_acpt.ar_verf = null_auth;
  m.rm_reply.rp_acpt.ar_stat = stat;
  if (stat == PROG_MISMATCH) m.rm_reply.rp_acpt.ar_vers = {low, high};
  return m;
}

// why_or_low is the lowest version for RPC_MISMATCH and the authentication reason for any other
// reject status, such as AUTH_ERROR.
RpcMsg denied(int32_t reject, int32_t why_or_low, uint32_t high = 0) {
  RpcMsg m{};
  m.rm_xid = 0x01020304;
  m.rm_direction = REPLY;
  m.rm_reply.rp_stat = MSG_DENIED;
  m.rm_reply.rp_rjct.rj_stat = reject;
  if (reject == RPC_MISMATCH)
    m.rm_reply.rp_rjct.rj_vers = {static_cast<uint32_t>(why_or_low), high};
  else
    m.rm_reply.rp_rjct.rj_why = why_or_low;
  return m;
}

// Global so the results pointer stored in the cases stays valid after reply_cases returns; 42 is
// encoded as the last word 0000002a.
int32_t g_result = 42;

std::vector<ReplyCase> reply_cases() {
  RpcMsg success = accepted(SUCCESS);
  success.rm_reply.rp_acpt.ar_results = {&g_result, xdr_proc<xdr_int_result>};
  // A reply body marked as a call, which xdr_replymsg must refuse to encode.
  RpcMsg as_call = accepted(SUCCESS);
  as_call.rm_direction = CALL;
  return {
      {"success_with_results", success, "01020304 00000001 00000000 00000000 00000000 00000000 0000002a"},
      {"prog_unavail", accepted(PROG_UNAVAIL), "01020304 00000001 00000000 00000000 00000000 00000001"},
      {"prog_mismatch_2_2", accepted(PROG_MISMATCH, 2, 2),
       "01020304 00000001 00000000 00000000 00000000 00000002 00000002 00000002"},
      {"prog_mismatch_1_3", accepted(PROG_MISMATCH, 1, 3),
       "01020304 00000001 00000000 00000000 00000000 00000002 00000001 00000003"},
      {"proc_unavail", accepted(PROC_UNAVAIL), "01020304 00000001 00000000 00000000 00000000 00000003"},
      {"garbage_args", accepted(GARBAGE_ARGS), "01020304 00000001 00000000 00000000 00000000 00000004"},
      {"system_err", accepted(SYSTEM_ERR), "01020304 00000001 00000000 00000000 00000000 00000005"},
      {"auth_rejectedcred", denied(AUTH_ERROR, AUTH_REJECTEDCRED),
       "01020304 00000001 00000001 00000001 00000002"},
      {"auth_badcred", denied(AUTH_ERROR, AUTH_BADCRED), "01020304 00000001 00000001 00000001 00000001"},
      {"auth_tooweak", denied(AUTH_ERROR, AUTH_TOOWEAK), "01020304 00000001 00000001 00000001 00000005"},
      {"rpc_mismatch", denied(RPC_MISMATCH, 2, 2),
       "01020304 00000001 00000001 00000000 00000002 00000002"},
      {"reject_stat_7", denied(7, 0), nullptr},
      {"reply_stat_2", [] {
         RpcMsg m = accepted(SUCCESS);
         m.rm_reply.rp_stat = 2;
         return m;
       }(), nullptr},
      {"direction_call", as_call, nullptr},
  };
}

// Every reply fits the 64-byte buffer; cases without hex must make the encoder return 0, while the
// rest must match byte for byte up to the written position.
TEST(RpcReply, EncodesExactBodies) {
  for (ReplyCase &c : reply_cases()) {
    SCOPED_TRACE(c.name);
    char buf[64];
    XdrStream x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    int r = xdr_replymsg(&x, &c.msg);
    if (!c.hex) {
      EXPECT_EQ(r, 0);
      continue;
    }
    ASSERT_EQ(r, 1);
    EXPECT_EQ(to_hex(std::string(buf, x.x_ops->x_getpostn(&x))), hex_norm(c.hex));
  }
}

// Only encodable cases are decoded. ar_results is set before the call so a SUCCESS reply's int
// lands in result, and the final position check proves the whole body was consumed.
TEST(RpcReply, DecodesExactBodies) {
  for (const ReplyCase &c : reply_cases()) {
    if (!c.hex) continue;
    SCOPED_TRACE(c.name);
    std::string wire = from_hex(c.hex);
    XdrStream x;
    xdrmem_create(&x, wire.data(), static_cast<uint32_t>(wire.size()), XDR_DECODE);
    int32_t result = 0;
    RpcMsg m{};
    m.rm_reply.rp_acpt.ar_results = {&result, xdr_proc<xdr_int_result>};
    ASSERT_EQ(xdr_replymsg(&x, &m), 1);
    EXPECT_EQ(m.rm_xid, 0x01020304u);
    EXPECT_EQ(m.rm_reply.rp_stat, c.msg.rm_reply.rp_stat);
    if (m.rm_reply.rp_stat == MSG_ACCEPTED) {
      EXPECT_EQ(m.rm_reply.rp_acpt.ar_stat, c.msg.rm_reply.rp_acpt.ar_stat);
      if (m.rm_reply.rp_acpt.ar_stat == SUCCESS) { EXPECT_EQ(result, 42); }
      if (m.rm_reply.rp_acpt.ar_stat == PROG_MISMATCH) {
        EXPECT_EQ(m.rm_reply.rp_acpt.ar_vers.low, c.msg.rm_reply.rp_acpt.ar_vers.low);
        EXPECT_EQ(m.rm_reply.rp_acpt.ar_vers.high, c.msg.rm_reply.rp_acpt.ar_vers.high);
      }
    } else {
      EXPECT_EQ(m.rm_reply.rp_rjct.rj_stat, c.msg.rm_reply.rp_rjct.rj_stat);
      if (m.rm_reply.rp_rjct.rj_stat == AUTH_ERROR) {
        EXPECT_EQ(m.rm_reply.rp_rjct.rj_why, c.msg.rm_reply.rp_rjct.rj_why);
      }
    }
    EXPECT_EQ(x.x_ops->x_getpostn(&x), wire.size());
  }
}

/* ---- credential checks ---- */

struct AuthCase {
  const char *name;
  int32_t flavor;
  std::string body_hex;
  // The status svcauth_check must return; a null machname in an accepted AUTH_UNIX case stands for
  // the 255-byte name, checked by length.
  int expected;
  const char *machname = nullptr; /* checked when accepted AUTH_UNIX */
  uint32_t uid = 0, gid = 0, ngids = 0;
};

// Encodes a name of len bytes 0x61 behind its length word, zero-padded to a multiple of 4:
// name_field(5) gives 00000005, five 61s and three 00s, as the loop runs for i = 5, 6, 7.
std::string name_field(int len) {
  char b[9];
  snprintf(b, sizeof b, "%08x", len);
  std::string s = b + repeat("61", len);
  for (int i = len; i % 4; i++) s += "00";
  return s;
}

std::vector<AuthCase> auth_cases() {
  // Pieces of an AUTH_UNIX body: time word, uid 1000 with gid 100, and gid lists of 16 and 17
  // entries behind their counts. Cases sit at the limits, 255 against 256 name bytes and 16
  // against 17 gids.
  const std::string t = "11223344 ";
  const std::string ids = "000003e8 00000064 ";
  std::string gids16 = "00000010" + repeat("00000007", 16);
  std::string gids17 = "00000011" + repeat("00000007", 17);
  return {
      {"null", AUTH_NULL, "", AUTH_OK, nullptr},
      {"null_with_body_ignored", AUTH_NULL, "01020304", AUTH_OK, nullptr},
      {"unix_host", AUTH_UNIX, kUnixBody, AUTH_OK, "host", 1000, 100, 2},
      {"unix_255_name_16_gids", AUTH_UNIX, t + name_field(255) + ids + gids16, AUTH_OK, nullptr,
       1000, 100, 16},
      {"unix_empty_name_no_gids", AUTH_UNIX, t + "00000000" + ids + "00000000", AUTH_OK, "", 1000,
       100, 0},
      {"unix_256_name", AUTH_UNIX, t + name_field(256) + ids + "00000000", AUTH_BADCRED},
      {"unix_17_gids", AUTH_UNIX, t + name_field(1) + ids + gids17, AUTH_BADCRED},
      {"unix_name_length_top_bit", AUTH_UNIX, t + "80000004 686f7374" + ids + "00000000",
       AUTH_BADCRED},
      {"unix_gid_count_beyond_body", AUTH_UNIX, t + name_field(4) + ids + "00000003 00000001 00000002",
       AUTH_BADCRED},
      {"unix_name_beyond_body", AUTH_UNIX, t + "00000010 686f7374", AUTH_BADCRED},
      {"unix_cut_before_gid_count", AUTH_UNIX, t + name_field(4) + ids, AUTH_BADCRED},
      {"unix_cut_in_uid", AUTH_UNIX, t + name_field(4) + "0000", AUTH_BADCRED},
      {"unix_time_only", AUTH_UNIX, "11223344", AUTH_BADCRED},
      {"unix_empty_body", AUTH_UNIX, "", AUTH_BADCRED},
      {"short", AUTH_SHORT, "00000001", AUTH_REJECTEDCRED},
      {"flavor_3", 3, "", AUTH_REJECTEDCRED},
      {"flavor_negative", -1, "", AUTH_REJECTEDCRED},
  };
}

// The check must never read past the body and must leave the reply verifier as AUTH_NULL, length
// 0, in the caller's buffer whatever the outcome.
TEST(RpcAuth, ChecksCredentialsWithinTheirBody) {
  for (const AuthCase &c : auth_cases()) {
    SCOPED_TRACE(c.name);
    std::string raw = from_hex(c.body_hex);
    /* Exactly the body's bytes on the heap: reading past them is caught by
     * the address sanitizer build. */
    std::vector<char> body(raw.begin(), raw.end());
    RpcMsg msg{};
    msg.rm_call.cb_cred = {c.flavor, body.empty() ? nullptr : body.data(),
                           static_cast<uint32_t>(body.size())};
    alignas(8) char storage[400];
    // The 0x55 fill makes fields the check leaves unwritten differ from zero; alignas(8) lets the
    // storage be read as an AuthUnixArea.
    memset(storage, 0x55, sizeof storage);
    char verf_body[400];
    // Starts as AUTH_UNIX with length 12 so the test shows the check resets flavor and length but
    // keeps the buffer.
    OpaqueAuth reply_verf{AUTH_UNIX, verf_body, 12};
    AuthCall call{};
    call.clntcred = storage;
    call.reply_verf = &reply_verf;
    EXPECT_EQ(svcauth_check(&call, &msg), c.expected);
    EXPECT_EQ(call.cred.oa_flavor, c.flavor);
    EXPECT_EQ(call.cred.oa_length, body.size());
    EXPECT_EQ(reply_verf.oa_flavor, AUTH_NULL);
    EXPECT_EQ(reply_verf.oa_length, 0u);
    EXPECT_EQ(reply_verf.oa_base, verf_body);
    // Only an accepted AUTH_UNIX credential leaves clntcred pointing at storage; null and rejected
    // credentials null it.
    if (c.flavor != AUTH_UNIX || c.expected != AUTH_OK) {
      EXPECT_EQ(call.clntcred, nullptr);
      continue;
    }
    EXPECT_EQ(call.clntcred, static_cast<void *>(storage));
    const AuthUnixArea *area = reinterpret_cast<const AuthUnixArea *>(storage);
    const AuthUnixParms &p = area->parms;
    EXPECT_EQ(p.aup_time, 0x11223344u);
    EXPECT_EQ(p.aup_machname, area->name);
    if (c.machname) {
      EXPECT_STREQ(p.aup_machname, c.machname);
    } else {
      EXPECT_EQ(strlen(p.aup_machname), 255u);
    }
    EXPECT_EQ(p.aup_uid, c.uid);
    EXPECT_EQ(p.aup_gid, c.gid);
    ASSERT_EQ(p.aup_len, c.ngids);
    EXPECT_EQ(p.aup_gids, area->gids);
    if (c.ngids == 2) {
      EXPECT_EQ(p.aup_gids[0], 10u);
      EXPECT_EQ(p.aup_gids[1], 20u);
    }
    if (c.ngids == 16) { EXPECT_EQ(p.aup_gids[15], 7u); }
  }
}

// Decoding into a zeroed struct makes the codec allocate name and gid list; re-encoding must
// reproduce the 32 bytes exactly, and xdr_free must release both and null the pointers.
TEST(RpcAuth, AuthUnixParmsCodecRoundTrip) {
  std::string wire = from_hex(kUnixBody);
  XdrStream x;
  xdrmem_create(&x, wire.data(), static_cast<uint32_t>(wire.size()), XDR_DECODE);
  AuthUnixParms p{};
  ASSERT_EQ(xdr_authunix_parms(&x, &p), 1);
  EXPECT_STREQ(p.aup_machname, "host");
  ASSERT_EQ(p.aup_len, 2u);
  EXPECT_EQ(p.aup_gids[1], 20u);
  char buf[64];
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  ASSERT_EQ(xdr_authunix_parms(&x, &p), 1);
  EXPECT_EQ(to_hex(std::string(buf, x.x_ops->x_getpostn(&x))), hex_norm(kUnixBody));
  xdr_free(xdr_proc<xdr_authunix_parms>, &p);
  EXPECT_EQ(p.aup_machname, nullptr);
  EXPECT_EQ(p.aup_gids, nullptr);
}

}  // namespace
