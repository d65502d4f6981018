/* Server-side credential checks. AUTH_UNIX bodies are parsed field by field
 * with the remaining length checked before every read, into per-call
 * storage: nothing is allocated and nothing past the body is ever read. */
#include "rpc/auth.h"

#include <arpa/inet.h>

#include <cstring>

const SvcAuthProc svcauth_by_flavor[3] = {svcauth_null, svcauth_unix, svcauth_short};

namespace {

/* A bounded reader over one credential body. */
struct BodyReader {
  const char *p;
  uint32_t left;

  bool unit(uint32_t *v) {
    if (left < 4) return false;
    memcpy(v, p, 4);
    *v = ntohl(*v);
    p += 4;
    left -= 4;
    return true;
  }
  bool bytes(char *dst, uint32_t n, uint32_t padded) {
    if (left < padded) return false;
    memcpy(dst, p, n);
    p += padded;
    left -= padded;
    return true;
  }
};

void reset_verf(AuthCall *call) {
  if (call->reply_verf) {
    call->reply_verf->oa_flavor = AUTH_NULL;
    call->reply_verf->oa_length = 0;
  }
}

}  // namespace

int svcauth_null(AuthCall *, RpcMsg *) { return AUTH_OK; }

int svcauth_short(AuthCall *, RpcMsg *) { return AUTH_REJECTEDCRED; }

int svcauth_unix(AuthCall *call, RpcMsg *msg) {
  if (call->clntcred == nullptr) return AUTH_BADCRED;
  AuthUnixArea *area = static_cast<AuthUnixArea *>(call->clntcred);
  AuthUnixParms *aup = &area->parms;
  aup->aup_machname = area->name;
  aup->aup_gids = area->gids;
  const OpaqueAuth &cred = msg->rm_call.cb_cred;
  if (cred.oa_length > MAX_AUTH_BYTES || (cred.oa_length && cred.oa_base == nullptr))
    return AUTH_BADCRED;

  BodyReader r{cred.oa_base, cred.oa_length};
  uint32_t name_len, count;
  if (!r.unit(&aup->aup_time) || !r.unit(&name_len) || name_len > 255) return AUTH_BADCRED;
  uint32_t name_padded = (name_len + 3u) & ~3u;
  if (!r.bytes(area->name, name_len, name_padded)) return AUTH_BADCRED;
  area->name[name_len] = '\0';
  if (!r.unit(&aup->aup_uid) || !r.unit(&aup->aup_gid) || !r.unit(&count) || count > 16)
    return AUTH_BADCRED;
  for (uint32_t i = 0; i < count; i++) {
    if (!r.unit(&area->gids[i])) return AUTH_BADCRED;
  }
  aup->aup_len = count;
  reset_verf(call);
  return AUTH_OK;
}

int svcauth_check(AuthCall *call, RpcMsg *msg) {
  call->cred = msg->rm_call.cb_cred;
  reset_verf(call);
  uint32_t flavor = static_cast<uint32_t>(msg->rm_call.cb_cred.oa_flavor);
  int why = flavor < 3 ? svcauth_by_flavor[flavor](call, msg) : AUTH_REJECTEDCRED;
  /* Only accepted AUTH_UNIX credentials leave a decoded record behind. */
  if (why != AUTH_OK || flavor != AUTH_UNIX) call->clntcred = nullptr;
  return why;
}
