#ifndef QMR_AGENT_HANDLES_H
#define QMR_AGENT_HANDLES_H
/* Handle tables: clients hold 32-bit handles (table tag << 16 | entry
 * index), never the agent's objects. A handle resolves only in the table
 * whose tag it carries, only while its entry is in use, and - through the
 * owner-checked calls - only for the client that allocated it.
 *
 * Ownership: each entry records an owner, an opaque per-client token (the
 * dispatcher passes a value identifying the calling connection or
 * transport; 0 = no owner). hdl_get_owned / hdl_release_owned treat an
 * entry of another owner exactly like a free one, so no client can use or
 * release another client's objects; hdl_get / hdl_release skip the check
 * for layers that have already resolved the caller. Owners must match
 * exactly (an entry allocated with owner 0 resolves only for owner 0).
 *
 * Locking: with the lock enabled (hdl_enable_lock, the multi-threaded
 * build) hdl_alloc, hdl_get* and hdl_release* run under the table's mutex;
 * hdl_init, hdl_done and hdl_enable_lock run while the table is not
 * shared. An object found by hdl_get is used after the mutex is released:
 * keeping it alive against a concurrent release is the caller's concern.
 * The table never owns the objects it maps.
 *
 * Shares: with hdl_set_shares a table limits each owner to a share of its
 * entries, so that one client cannot take the table from the others. A
 * client over its share gets 131 and nothing else changes. Owner tokens
 * with HDL_OWNER_DATAGRAM set name UDP senders (engine.h makes them); all
 * of them together also stay within a datagram share, since a UDP sender's
 * handles are never released and a sender address costs nothing to change.
 * Owner 0 (no client: in-process callers) has no share. */
#include <pthread.h>

#include <cstdint>

#include "support/status.h" /* a failed lookup answers STATUS_INVALID_ARGUMENT */

/* Tags of the JDBC bridge's tables; a table tag is never 0. */
enum : uint16_t {
  HDL_TAG_ENV = 0xAAAA,
  HDL_TAG_CONN = 0xBBBB,
  HDL_TAG_STMT = 0xCCCC,
};

enum {
  HDL_INITIAL_ENTRIES = 5,
  HDL_GROWTH = 5,
  HDL_MAX_ENTRIES = 65535,
};

typedef uintptr_t HdlOwner;

/* Marks the owner token of a UDP sender (never set in a pointer). */
constexpr HdlOwner HDL_OWNER_DATAGRAM = HdlOwner{1} << (sizeof(HdlOwner) * 8 - 1);

/* The shares the JDBC bridge gives its connection and statement tables:
 * 1024 handles of each kind per client (a TCP connection or a UDP sender),
 * 8192 for all UDP senders together, out of 65535. */
enum {
  HDL_CLIENT_SHARE = 1024,
  HDL_DATAGRAM_SHARE = 8192,
};

struct HdlShares; /* per-owner counts, made by hdl_set_shares */

struct HandleEntry {
  uint16_t tag;   /* 0: free; otherwise the table's tag */
  void *object;   /* not owned */
  HdlOwner owner; /* the client that allocated the handle */
};

/* Must start zeroed (or after hdl_done) before the first hdl_init. */
struct HandleTable {
  uint16_t tag;
  uint16_t capacity;     /* entries in use or free that handles may name */
  uint16_t free_entries; /* entries of the capacity whose tag is 0 */
  HandleEntry *entries;  /* owned; room for `room` entries */
  int32_t lock_enabled;
  pthread_mutex_t mutex;
  uint32_t room;       /* entries the array can hold without moving (>= capacity) */
  uint32_t first_free; /* every entry below this index is in use */
  HdlShares *shares;   /* owned; null: no limit per owner */
};

/* Releases what the table held, clears it (lock disabled) and gives it 5
 * free entries; tag := the low 16 bits of tag, or 0xFFFF when those are 0.
 * 0 or 16. */
int hdl_init(HandleTable *table, uint32_t tag);
void hdl_done(HandleTable *table);
/* Creates the mutex and turns locking on; must follow hdl_init. 0, or 16
 * when the mutex cannot be created. */
int hdl_enable_lock(HandleTable *table);
/* Limits each owner other than 0 to per_owner entries in use, and all
 * UDP owners together to all_datagram; must follow hdl_init and precede
 * sharing. 0, 16 or 21. */
int hdl_set_shares(HandleTable *table, uint32_t per_owner, uint32_t all_datagram);
/* Maps object to a new handle at the lowest free index, growing the table
 * by 5 entries when none is free. 0, 16 (table unchanged), 131 beyond
 * 65535 entries or beyond the owner's share, 21 for an absent table or
 * out pointer. */
int hdl_alloc(HandleTable *table, uint32_t *out_handle, void *object, HdlOwner owner = 0);
/* The object, or null for an absent table, an index beyond the capacity,
 * an entry not in use or of another table's tag. */
void *hdl_get(HandleTable *table, uint32_t handle);
/* As hdl_get, and null as well when the entry belongs to another owner. */
void *hdl_get_owned(HandleTable *table, uint32_t handle, HdlOwner owner);
/* Frees the entry the handle names; 0, or 21 when it names none. */
int hdl_release(HandleTable *table, uint32_t handle);
int hdl_release_owned(HandleTable *table, uint32_t handle, HdlOwner owner);

#endif
