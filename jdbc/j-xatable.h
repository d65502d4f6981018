#ifndef QMR_JDBC_J_XATABLE_H
#define QMR_JDBC_J_XATABLE_H
/* The process's one table of XA branches (multi-threaded build). It knows
 * which connection holds which unfinished branch, and for each transaction
 * identifier the prepares in progress, the teardowns at work on it and
 * whether a teardown rolled it back. Through it a prepare and a teardown of
 * one XID are serialised across connections: a teardown never claims an
 * XID while a prepare of it runs, and a prepare waits while a teardown holds
 * the claim and answers a rollback code once the teardown rolled the branch
 * back. One mutex guards the table; it is held only for table work, never
 * across a Java call. A connection is an opaque owner pointer here; the
 * bridge passes its JConn. */
#include <cstdint>

#include "agent/protocol.h"

enum {
  /* Unfinished branches (started, and not yet prepared, committed, rolled
   * back or forgotten) one connection may hold: the handle tables' share. */
  JXA_BRANCH_LIMIT = 1024,
  /* Identifiers whose rollback by a teardown is remembered, for a prepare
   * that comes later; the oldest are forgotten first. */
  JXA_ROLLED_BACK_MEMORY = 4096,
};

/* Where a connection's branch stands for it. */
enum JXaHold { JXA_ACTIVE, JXA_SUSPENDED, JXA_ENDED };

/* A branch claimed by a teardown. */
struct JXaHeld {
  XID xid;
  int hold; /* JXaHold */
};

/* A tag for the resource manager a connection reaches (data-source class,
 * its properties and the user): a branch finished through one connection
 * is no longer held by any connection with the same tag. */
uint64_t jxa_rm_tag(const char *xa_class, const char *props, const char *user);

/* Whether the owner may start xid: false when it already holds
 * JXA_BRANCH_LIMIT branches and xid is not one of them. */
bool jxa_table_may_start(const void *owner, const XID *xid);
/* After a successful start: the owner holds xid, active. fresh (a start
 * without TMJOIN or TMRESUME: a new branch) forgets an earlier rollback of
 * the identifier by a teardown. False when it cannot be remembered (no
 * memory). */
bool jxa_table_started(const void *owner, uint64_t rm, const XID *xid, bool fresh);
/* After a successful end: suspended, or ended. */
void jxa_table_ended(const void *owner, const XID *xid, bool suspended);
/* After a successful commit, rollback or forget: no connection with the
 * tag rm holds xid any more. */
void jxa_table_finished(uint64_t rm, const XID *xid);

/* What a prepare may do. */
enum JXaPrepareGate {
  JXA_PREPARE_GO,          /* counted as in progress until jxa_table_prepare_end */
  JXA_PREPARE_ROLLED_BACK, /* a teardown rolled the branch back: answer a rollback code */
  JXA_PREPARE_NO_MEMORY,   /* not counted, so not made */
};
/* Before XAResource.prepare: waits while a teardown holds a claim on xid. */
JXaPrepareGate jxa_table_prepare_begin(const XID *xid);
/* After XAResource.prepare (answered GO): finished (the branch prepared,
 * read-only, rolled back or unknown to the resource manager) ends it for
 * the connections with the tag rm, in the same step. */
void jxa_table_prepare_end(uint64_t rm, const XID *xid, bool finished);

/* The teardown's claim on the owner's branches: for each in turn, waits
 * until no prepare of its XID is in progress, then claims it (prepares of
 * it wait from then on). A new array of the claimed branches (free() it) in
 * *out, and their count; 0 (and null) when there are none or no memory. */
int jxa_table_claim(const void *owner, JXaHeld **out);
/* Ends the teardown's claim on one branch: the owner no longer holds it,
 * and rolled_back is remembered for later prepares of xid. */
void jxa_table_release(const void *owner, const XID *xid, bool rolled_back);
/* Drops every branch the owner holds (a connection without an XA resource
 * left, or its record freed). */
void jxa_table_forget_owner(const void *owner);

/* Number of branches the owner holds (tests). */
int jxa_table_held(const void *owner);

#endif
