#ifndef QMR_RPC_AUTH_H
#define QMR_RPC_AUTH_H
/* Server-side credential check of one call: AUTH_NULL is accepted, AUTH_UNIX
 * is accepted when its body is well formed (every field checked against the
 * bytes the body really holds), every other flavor is refused. Verifiers
 * are never examined; replies carry the null verifier. */
#include <cstdint>

#include "rpc/rpc_msg.h"

/* Per-call storage for decoded credentials (fits the 400 bytes the request
 * loop provides): the record, the machine name and the group ids. */
struct AuthUnixArea {
  AuthUnixParms parms;
  char name[256];
  uint32_t gids[16];
};
static_assert(sizeof(AuthUnixArea) <= 400, "decoded credentials exceed the per-call storage");

/* What one credential check reads and fills; the request loop builds it
 * from its SvcReq and transport. */
struct AuthCall {
  OpaqueAuth cred;        /* out: the call's credential (copied from the message) */
  void *clntcred;         /* in: 400 bytes of per-call storage; out: the decoded
                             credentials (an AuthUnixArea) for accepted AUTH_UNIX,
                             nullptr for every other flavor or a refusal */
  OpaqueAuth *reply_verf; /* the transport's reply verifier: set to AUTH_NULL, length 0 */
};

typedef int (*SvcAuthProc)(AuthCall *call, RpcMsg *msg);

int svcauth_null(AuthCall *call, RpcMsg *msg);  /* AUTH_OK */
int svcauth_unix(AuthCall *call, RpcMsg *msg);  /* AUTH_OK or AUTH_BADCRED */
int svcauth_short(AuthCall *call, RpcMsg *msg); /* AUTH_REJECTEDCRED */

/* Checkers by flavor: AUTH_NULL, AUTH_UNIX, AUTH_SHORT. */
extern const SvcAuthProc svcauth_by_flavor[3];

/* The check that the request loop's svc_authenticate(request, message)
 * runs, filling an AuthCall from its SvcReq: copies the credential, resets the reply verifier to AUTH_NULL
 * and runs the flavor's checker; other flavors get AUTH_REJECTEDCRED.
 * Answers an AuthStat (AUTH_OK to accept). */
int svcauth_check(AuthCall *call, RpcMsg *msg);

#endif
