/* The process's table of XA branches: holders per identifier, per-owner
 * index, prepares in progress, teardown claims and the remembered
 * rollbacks of teardowns. Every function takes the one mutex for table work
 * only; the two that wait (a prepare behind a teardown, a teardown behind a
 * prepare) wait on the table's condition variable, which each change that
 * may end a wait signals. */
#include "jdbc/j-xatable.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

enum { XA_PART_MAX = 64 };

/* An identifier as the table keys it. */
struct Key {
  int32_t format;
  uint8_t gtrid_length, bqual_length;
  char data[2 * XA_PART_MAX];
  // Compares only the first gtrid_length + bqual_length bytes of data, so bytes past them never
  // affect equality.
  bool operator==(const Key &o) const {
    return format == o.format && gtrid_length == o.gtrid_length && bqual_length == o.bqual_length &&
           memcmp(data, o.data, size_t{gtrid_length} + bqual_length) == 0;
  }
};

struct KeyHash {
  // Folds the four bytes of format (lowest first), both lengths and exactly the used data bytes
  // into h, so keys equal under operator== always hash equally.
  size_t operator()(const Key &k) const {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](unsigned char c) { h = (h ^ c) * 1099511628211ull; };
    for (int i = 0; i < 4; i++) mix(static_cast<unsigned char>(static_cast<uint32_t>(k.format) >> (8 * i)));
    mix(k.gtrid_length);
    mix(k.bqual_length);
    for (size_t i = 0; i < size_t{k.gtrid_length} + k.bqual_length; i++)
      mix(static_cast<unsigned char>(k.data[i]));
    return static_cast<size_t>(h);
  }
};

/* False for lengths outside 0 to 64: such an identifier never reaches a
 * resource manager, so the table has nothing to say about it. */
bool key_of(const XID *xid, Key *k) {
  if (!xid) return false;
  // Reading the lengths through int32_t keeps a negative length negative, so the range check below
  // rejects it instead of treating it as a huge unsigned count; g = 10 and b = 5 copy 15 bytes.
  const int64_t g = static_cast<int32_t>(xid->gtrid_length), b = static_cast<int32_t>(xid->bqual_length);
  if (g < 0 || g > XA_PART_MAX || b < 0 || b > XA_PART_MAX) return false;
  memset(k, 0, sizeof *k);
  k->format = static_cast<int32_t>(xid->formatID);
  k->gtrid_length = static_cast<uint8_t>(g);
  k->bqual_length = static_cast<uint8_t>(b);
  memcpy(k->data, xid->data, static_cast<size_t>(g + b));
  return true;
}

// Rebuilds the identifier for the claim results; value initialisation leaves the rest of the XID
// zeroed.
XID xid_of(const Key &k) {
  XID x{};
  x.formatID = k.format;
  x.gtrid_length = k.gtrid_length;
  x.bqual_length = k.bqual_length;
  memcpy(x.data, k.data, size_t{k.gtrid_length} + k.bqual_length);
  return x;
}

// One connection's standing on a branch: rm is its resource manager tag from jxa_rm_tag and hold a
// JXaHold value.
struct Holder {
  const void *owner;
  uint64_t rm;
  int hold;
};

// The entry stays while it has holders, a prepare in progress, a teardown claim or a remembered
// rollback, and erase_if_idle removes it once all four are clear.
struct Entry {
  std::vector<Holder> holders;
  int preparing = 0;
  int claims = 0;
  uint64_t rolled_back = 0; /* the remembered rollback's number, 0 none */
};

// entries and owned index the same holders from both sides: each Holder of an entry has its key in
// owned[owner], and drop_holder with unindex keeps the two in step; each rollbacks record pairs a
// key with the number written to that entry's rolled_back.
struct Table {
  std::mutex mu;
  std::condition_variable changed;
  std::unordered_map<Key, Entry, KeyHash> entries;
  std::unordered_map<const void *, std::vector<Key>> owned;
  std::deque<std::pair<Key, uint64_t>> rollbacks; /* oldest first */
  // Starts at 1 because a rolled_back of 0 means no remembered rollback.
  uint64_t next_rollback = 1;
};

/* Never destroyed: connection threads may still call in while the process
 * ends. */
Table &table() {
  static Table *t = new Table;
  return *t;
}

using Entries = std::unordered_map<Key, Entry, KeyHash>;

// Called after each change that may clear an entry's last reason to exist; the iterator is invalid
// afterwards.
void erase_if_idle(Table &t, Entries::iterator it) {
  const Entry &e = it->second;
  if (e.holders.empty() && e.preparing == 0 && e.claims == 0 && e.rolled_back == 0) t.entries.erase(it);
}

Holder *holder_of(Entry &e, const void *owner) {
  for (Holder &h : e.holders)
    if (h.owner == owner) return &h;
  return nullptr;
}

// Removes one key by moving the last one into its slot, so order is not kept; an emptied list is
// erased, so a failed owned.find means the owner holds nothing.
void unindex(Table &t, const void *owner, const Key &k) {
  auto o = t.owned.find(owner);
  if (o == t.owned.end()) return;
  std::vector<Key> &keys = o->second;
  for (size_t i = 0; i < keys.size(); i++) {
    if (keys[i] == k) {
      keys[i] = keys.back();
      keys.pop_back();
      break;
    }
  }
  if (keys.empty()) t.owned.erase(o);
}

// Removes the holder and its index key together; does nothing when the owner does not hold the
// branch.
void drop_holder(Table &t, Entry &e, const Key &k, const void *owner) {
  for (size_t i = 0; i < e.holders.size(); i++) {
    if (e.holders[i].owner == owner) {
      e.holders[i] = e.holders.back();
      e.holders.pop_back();
      unindex(t, owner, k);
      return;
    }
  }
}

// Walks backwards because drop_holder moves the last holder into the freed slot; with holders [A
// rm1, B rm1], i = 1 drops B, then i = 0 drops A, and none is skipped.
void drop_rm(Table &t, Entries::iterator it, uint64_t rm) {
  Entry &e = it->second;
  for (size_t i = e.holders.size(); i-- > 0;)
    if (e.holders[i].rm == rm) drop_holder(t, e, it->first, e.holders[i].owner);
}

}  // namespace

// A separator after each string keeps ("ab", "c") and ("a", "bc") apart; a null string counts as
// empty.
uint64_t jxa_rm_tag(const char *xa_class, const char *props, const char *user) {
  uint64_t h = 1469598103934665603ull;
  for (const char *s : {xa_class, props, user}) {
    for (const char *p = s ? s : ""; *p; p++) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    h = (h ^ 0x1F) * 1099511628211ull; /* a separator no text carries */
  }
  return h;
}

bool jxa_table_may_start(const void *owner, const XID *xid) {
  Key k;
  if (!key_of(xid, &k)) return true;
  Table &t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto o = t.owned.find(owner);
  // Below the limit any start passes; at the limit only a join or resume of a branch this owner
  // already holds does.
  if (o == t.owned.end() || o->second.size() < JXA_BRANCH_LIMIT) return true;
  auto it = t.entries.find(k);
  return it != t.entries.end() && holder_of(it->second, owner);
}

bool jxa_table_started(const void *owner, uint64_t rm, const XID *xid, bool fresh) {
  Key k;
  if (!key_of(xid, &k)) return true;
  Table &t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  try {
    // operator[] creates the entry when absent and may throw bad_alloc, handled below.
    Entry &e = t.entries[k];
    // A new branch under a remembered identifier must not make later prepares answer rollback; the
    // deque record stays, but its number no longer matches.
    if (fresh) e.rolled_back = 0;
    // A join or resume by the same owner updates its holder, so each owner has at most one holder
    // and one index key per identifier.
    if (Holder *h = holder_of(e, owner)) {
      h->hold = JXA_ACTIVE;
      h->rm = rm;
      return true;
    }
    // The index key goes in before the holder; if the holder push fails, unindex takes it back out
    // before rethrowing.
    std::vector<Key> &keys = t.owned[owner];
    keys.push_back(k);
    try {
      e.holders.push_back(Holder{owner, rm, JXA_ACTIVE});
    } catch (const std::bad_alloc &) {
      unindex(t, owner, k);
      throw;
    }
    return true;
  } catch (const std::bad_alloc &) {
    // The entry operator[] just created may hold nothing; it is erased unless something else keeps
    // it.
    auto it = t.entries.find(k);
    if (it != t.entries.end()) erase_if_idle(t, it);
    return false;
  }
}

void jxa_table_ended(const void *owner, const XID *xid, bool suspended) {
  Key k;
  if (!key_of(xid, &k)) return;
  Table &t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.entries.find(k);
  if (it == t.entries.end()) return;
  if (Holder *h = holder_of(it->second, owner)) h->hold = suspended ? JXA_SUSPENDED : JXA_ENDED;
}

void jxa_table_finished(uint64_t rm, const XID *xid) {
  Key k;
  if (!key_of(xid, &k)) return;
  Table &t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.entries.find(k);
  if (it == t.entries.end()) return;
  // Drops every holder with this tag, not only one connection's, since all of them reach the same
  // resource manager.
  drop_rm(t, it, rm);
  erase_if_idle(t, it);
}

JXaPrepareGate jxa_table_prepare_begin(const XID *xid) {
  Key k;
  if (!key_of(xid, &k)) return JXA_PREPARE_GO;
  Table &t = table();
  std::unique_lock<std::mutex> lock(t.mu);
  // Loops because after a wait the entry may be gone, claimed again or rolled back.
  for (;;) {
    auto it = t.entries.find(k);
    if (it == t.entries.end()) {
      try {
        // preparing 1 keeps the fresh entry from being erased until prepare_end.
        t.entries[k].preparing = 1;
      } catch (const std::bad_alloc &) {
        /* Not counted: a teardown that came now could roll the branch
         * back under this prepare. */
        return JXA_PREPARE_NO_MEMORY;
      }
      return JXA_PREPARE_GO;
    }
    Entry &e = it->second;
    if (e.claims > 0) {
      t.changed.wait(lock);
      continue;
    }
    // Checked only after no claim remains, so a prepare that waited behind a rolling-back teardown
    // sees that rollback.
    if (e.rolled_back) return JXA_PREPARE_ROLLED_BACK;
    e.preparing++;
    return JXA_PREPARE_GO;
  }
}

void jxa_table_prepare_end(uint64_t rm, const XID *xid, bool finished) {
  Key k;
  if (!key_of(xid, &k)) return;
  Table &t = table();
  {
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.entries.find(k);
    if (it == t.entries.end()) return;
    if (it->second.preparing > 0) it->second.preparing--;
    if (finished) drop_rm(t, it, rm);
    erase_if_idle(t, it);
  }
  // Notifying after the unlock wakes teardowns in jxa_table_claim that wait for preparing to reach
  // 0.
  t.changed.notify_all();
}

int jxa_table_claim(const void *owner, JXaHeld **out) {
  *out = nullptr;
  Table &t = table();
  std::unique_lock<std::mutex> lock(t.mu);
  auto o = t.owned.find(owner);
  if (o == t.owned.end()) return 0;
  /* The owner's branches as they stand: another connection may finish one
   * of them while this waits, never add one. */
  const size_t n = o->second.size();
  // The keys are copied because each wait releases the mutex and the owner's vector may shrink or
  // be erased meanwhile.
  Key *keys = static_cast<Key *>(malloc(n * sizeof(Key)));
  JXaHeld *held = static_cast<JXaHeld *>(calloc(n, sizeof(JXaHeld)));
  if (!keys || !held) {
    free(keys);
    free(held);
    return 0;
  }
  memcpy(keys, o->second.data(), n * sizeof(Key));
  int claimed = 0;
  // Claims one key after another, each after its own wait; a key whose holder vanished is skipped,
  // so claimed may end below n, and only the first claimed slots of held are filled.
  for (size_t i = 0; i < n; i++) {
    for (;;) {
      auto it = t.entries.find(keys[i]);
      Holder *h = it == t.entries.end() ? nullptr : holder_of(it->second, owner);
      if (!h) break; /* finished elsewhere meanwhile */
      if (it->second.preparing > 0) {
        t.changed.wait(lock);
        continue;
      }
      // While claims is above 0, prepare_begin waits; one jxa_table_release undoes one claim.
      it->second.claims++;
      held[claimed++] = JXaHeld{xid_of(keys[i]), h->hold};
      break;
    }
  }
  free(keys);
  if (claimed == 0) {
    free(held);
    return 0;
  }
  *out = held;
  return claimed;
}

void jxa_table_release(const void *owner, const XID *xid, bool rolled_back) {
  Key k;
  if (!key_of(xid, &k)) return;
  Table &t = table();
  {
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.entries.find(k);
    if (it == t.entries.end()) return;
    Entry &e = it->second;
    drop_holder(t, e, k, owner);
    if (e.claims > 0) e.claims--;
    if (rolled_back) {
      try {
        // Numbers rise with each rollback so that evicting an old record clears rolled_back only
        // if no newer rollback replaced it: with key K rolled back as 5 and later 9, evicting (K,
        // 5) leaves 9.
        const uint64_t n = t.next_rollback++;
        t.rollbacks.emplace_back(k, n);
        e.rolled_back = n;
      } catch (const std::bad_alloc &) {
        /* Not remembered: a later prepare reaches the resource manager,
         * which no longer knows the branch. */
      }
      // Drops the oldest records until at most JXA_ROLLED_BACK_MEMORY remain, erasing entries that
      // this leaves idle.
      while (t.rollbacks.size() > JXA_ROLLED_BACK_MEMORY) {
        const auto [old, number] = t.rollbacks.front();
        t.rollbacks.pop_front();
        auto f = t.entries.find(old);
        if (f != t.entries.end() && f->second.rolled_back == number) {
          f->second.rolled_back = 0;
          erase_if_idle(t, f);
        }
      }
      // The eviction loop may also erase this very entry, so the iterator is looked up again.
      it = t.entries.find(k); /* the loop above may have erased others */
    }
    if (it != t.entries.end()) erase_if_idle(t, it);
  }
  // Wakes prepares waiting in prepare_begin for the claim to end.
  t.changed.notify_all();
}

void jxa_table_forget_owner(const void *owner) {
  Table &t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto o = t.owned.find(owner);
  if (o == t.owned.end()) return;
  // The index leaves the table first, so the unindex inside drop_holder finds nothing to remove.
  std::vector<Key> keys = std::move(o->second);
  t.owned.erase(o);
  for (const Key &k : keys) {
    auto it = t.entries.find(k);
    if (it == t.entries.end()) continue;
    drop_holder(t, it->second, k, owner); /* the owner's index is gone already */
    erase_if_idle(t, it);
  }
}

int jxa_table_held(const void *owner) {
  Table &t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto o = t.owned.find(owner);
  // The index list's length equals the branches held, since each holder has exactly one index key.
  return o == t.owned.end() ? 0 : static_cast<int>(o->second.size());
}
