#ifndef QMR_TESTS_CLIENT_SCRIPTED_DRIVER_H
#define QMR_TESTS_CLIENT_SCRIPTED_DRIVER_H
/* A bottom driver table for tests: every slot notes what it received as
 * one line "<slot>: <arguments>" and answers its scripted status with
 * fixed, documented out values. Objects whose ownership passes to a slot
 * (parameter and value row sets, column-number arrays) are kept until
 * scripted_reset, so a test can look at them after the reply and a
 * sanitizer sees any release by someone else. Safe to call from the
 * server's threads while a test thread reads the notes. */
#include <cstdint>
#include <string>
#include <vector>

#include "agent/drv_entries.h"

struct RowSet;

/* Every slot provided. */
extern const DRV_Entries scripted_entries;

/* Clears notes, statuses, pending messages and releases kept objects. */
void scripted_reset(void);
/* Status the slot answers from now on (default 0; XA slots 0, XaRecover:
 * the number of identifiers it fills, at most its capacity). */
void scripted_set_status(int slot, int status);
/* Messages pending on handles (one list for all handles); GetErrors hands
 * out at most the number the caller asks for and keeps the rest. */
void scripted_post_message(const std::string &text);
size_t scripted_pending_messages(void);
/* Notes so far, oldest first. */
std::vector<std::string> scripted_notes(void);
/* Row sets handed to slots so far. */
std::vector<RowSet *> scripted_kept_rowsets(void);
/* Owner token seen by the last slot call. */
uintptr_t scripted_last_owner(void);
/* Number of distinct owner tokens the slots saw since the last reset. */
size_t scripted_owner_count(void);

/* Canned out values. A result has three rows of one column (10, 20, 30):
 * fetches hand them out in order and then none; execute starts again. */
enum : uint32_t {
  SCRIPTED_ENV = 0xAAAA0001,
  SCRIPTED_CONN = 0xBBBB0001,
  SCRIPTED_STMT = 0xCCCC0001,
  SCRIPTED_PREPARED_STMT = 0xCCCC0002,
};

#endif
