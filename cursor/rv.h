#ifndef QMR_CURSOR_RV_H
#define QMR_CURSOR_RV_H
/* Row versions of dynamic cursors: one record per row a cursor has shown,
 * kept in the table QMRRVC (HCONN, HCURS, KEYVER, ROWVER) of the user's own
 * database, a digest of the row's key values and one of its values. Every
 * access goes through a private connection opened with the cursor
 * connection's saved connect record (autocommit on), so the versions are
 * kept outside the user's transaction. The environment's registry lists the
 * private connections (RowVerConn); it is read and changed only under the
 * connection-list lock, which is never held across a driver call. */
#include <cstdint>

#include "cursor/scroll_state.h"

struct KeySet;
struct RowSet;

enum { RV_DIGEST_LEN = 16, RV_HEX_LEN = 32 };

/* Opens a private connection and statement for the cursor (conn, stmt) and
 * fills ctx (which must not be registered). 0; 15 when the connection has
 * no saved connect record; 16; or the driver's status of the private
 * connect, autocommit setting or statement allocation (nothing is kept). */
int RV_Register(RowVerCtx *ctx, const DRV_Engine *driver, uint32_t conn, uint32_t stmt,
                int32_t params_need_descs);
/* Drops the context's hold on its private connection; the last one frees
 * the private statement and closes the connection. The context is cleared.
 * Always 0. */
int RV_Release(RowVerCtx *ctx);
/* Forgets the registration without calling the driver (the bridge dropped
 * the statement itself; a departing client's private connection goes with
 * its other connections). */
void rv_Forget(RowVerCtx *ctx);
inline bool rv_Registered(const RowVerCtx *ctx) { return ctx->registry && ctx->private_stmt; }

/* Deletes the cursor's version rows. On failure the private statement's and
 * connection's messages, then 151, are appended to the cursor statement's
 * and the driver's status is answered. */
int RV_Delete(RowVerCtx *ctx);
/* After a dynamic fetch of rows->rows_filled rows in key order (key row i
 * of ks for row i): statuses[i] := 0 unchanged or first seen (its version
 * stored), 2 changed (its version replaced), 5 version not stored, or a
 * row in error (key status 5: no version is read or stored for it). A
 * failure moves the private messages onto the cursor's statement and is
 * answered; 15 when a key has more than one stored version. */
int RV_CheckRows(RowVerCtx *ctx, const KeySet *ks, const RowSet *rows, uint16_t *statuses);
/* Replaces the stored version of every row i < count whose status is 2 by
 * rows[i] (key keys[i]); a row whose UPDATE fails or touches no row gets
 * status 5. Answers the status of its last step (0 when the last row
 * succeeded or touched no row). */
int RV_UpdateVersions(RowVerCtx *ctx, const unsigned char (*keys)[RV_DIGEST_LEN],
                      const unsigned char (*rows)[RV_DIGEST_LEN], uint16_t *statuses,
                      int32_t count);
/* MD5 of one row: every column but the long types, each as its plain value
 * (NULL: nothing), in column order, zero-filled to the sum of those
 * columns' element lengths. 0, 16, or the status of a value copy. */
int RV_RowDigest(const RowSet *rs, int32_t row, unsigned char digest[RV_DIGEST_LEN]);
/* 32 upper-case hexadecimal digits and a NUL. */
void rv_DigestHex(const unsigned char digest[RV_DIGEST_LEN], char out[RV_HEX_LEN + 1]);
/* Appends the private statement's, then the private connection's pending
 * messages to the cursor statement's (theirs are left empty). */
void rv_TakeErrors(RowVerCtx *ctx);

#endif
