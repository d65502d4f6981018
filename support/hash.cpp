/* Chained hash table. String keys are hashed into size buckets; tables with
 * fixed-length keys keep every entry in bucket 0 and compare keylen bytes.
 * The entries and collisions counters always match the chains: entries is
 * the number of linked entries, collisions the sum of chain lengths - 1. */
#include "support/hash.h"

#include <cstdlib>
#include <cstring>

/* h := (h >> 28 arithmetic) + h * 8 + c with c a signed byte, in 32-bit
 * wrap-around arithmetic (done unsigned to stay defined). */
static int32_t hash_string(const char *key) {
  // The hash is built in unsigned 32-bit arithmetic, and h is reinterpreted as signed only for the
  // shift. For example, "ab" gives 97 after 'a' and then 97*8 + 98 = 874.
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; ++p) {
    int32_t hs = static_cast<int32_t>(h);
    uint32_t shifted = static_cast<uint32_t>(hs >> 28);
    int32_t c = static_cast<signed char>(*p);
    h = shifted + h * 8u + static_cast<uint32_t>(c);
  }
  return static_cast<int32_t>(h);
}

int hash_bucket_of(const HashTable *table, const void *key) {
  // Fixed-length keys are never hashed, so every lookup in such a table walks a single chain.
  if (table->keylen > 0) return 0;
  int32_t h = hash_string(static_cast<const char *>(key));
  /* |INT32_MIN| does not fit; its magnitude is taken in 64 bits. */
  int64_t mag = h < 0 ? -static_cast<int64_t>(h) : h;
  // size is at least 1 (hash_create enforces it), so the modulus is defined. For example, h = -5
  // with size 3 gives magnitude 5 and bucket 2.
  return static_cast<int>(mag % table->size);
}

static bool key_equal(const HashTable *table, const void *a, const void *b) {
  if (table->keylen > 0) return std::memcmp(a, b, static_cast<size_t>(table->keylen)) == 0;
  return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

// A size of zero or less becomes one bucket, and a negative keylen becomes a string-keyed table.
HashTable *hash_create(int size, int keylen) {
  if (size <= 0) size = 1;
  if (keylen < 0) keylen = 0;
  HashTable *t = static_cast<HashTable *>(std::calloc(1, sizeof(HashTable)));
  if (!t) return nullptr;
  t->buckets = static_cast<HashEntry **>(std::calloc(static_cast<size_t>(size), sizeof(HashEntry *)));
  // On a failed bucket allocation the header is freed too, so a null result leaves nothing
  // allocated.
  if (!t->buckets) {
    std::free(t);
    return nullptr;
  }
  t->size = size;
  t->keylen = keylen;
  return t;
}

void hash_destroy(HashTable *table) {
  if (!table) return;
  for (int32_t i = 0; i < table->size; ++i) {
    HashEntry *e = table->buckets[i];
    while (e) {
      HashEntry *next = e->next;
      std::free(e->key);
      std::free(e);
      e = next;
    }
  }
  std::free(table->buckets);
  std::free(table);
}

HashEntry *hash_find_entry(const HashTable *table, const void *key) {
  // The first match in the chain wins. An entry linked later with hash_link_entry under an equal
  // key shadows the older one.
  for (HashEntry *e = table->buckets[hash_bucket_of(table, key)]; e; e = e->next)
    if (key_equal(table, e->key, key)) return e;
  return nullptr;
}

void *hash_get(const HashTable *table, const void *key) {
  HashEntry *e = hash_find_entry(table, key);
  return e ? e->value : nullptr;
}

static void link_at_head(HashTable *table, int bucket, HashEntry *e) {
  // A collision is counted only when the chain was already non-empty, which keeps collisions equal
  // to the sum of chain length minus one.
  if (table->buckets[bucket]) table->collisions++;
  e->next = table->buckets[bucket];
  table->buckets[bucket] = e;
  table->entries++;
}

HashEntry *hash_put(HashTable *table, const void *key, void *value) {
  int bucket = hash_bucket_of(table, key);
  for (HashEntry *e = table->buckets[bucket]; e; e = e->next) {
    if (key_equal(table, e->key, key)) {
      e->value = value;
      return e;
    }
  }
  HashEntry *e = static_cast<HashEntry *>(std::calloc(1, sizeof(HashEntry)));
  // Returns before anything is linked, so the table and its counters stay unchanged on allocation
  // failure.
  if (!e) return nullptr;
  // String keys are copied with their terminating NUL, so "abc" stores 4 bytes.
  size_t klen = table->keylen > 0 ? static_cast<size_t>(table->keylen)
                                  : std::strlen(static_cast<const char *>(key)) + 1;
  e->key = std::malloc(klen);
  if (!e->key) {
    std::free(e);
    return nullptr;
  }
  std::memcpy(e->key, key, klen);
  e->value = value;
  link_at_head(table, bucket, e);
  return e;
}

void hash_link_entry(HashTable *table, HashEntry *entry, const void *key, void *value) {
  entry->key = const_cast<void *>(key);
  entry->value = value;
  link_at_head(table, hash_bucket_of(table, key), entry);
}

HashEntry *hash_unlink(HashTable *table, const void *key) {
  int bucket = hash_bucket_of(table, key);
  HashEntry **link = &table->buckets[bucket];
  // link always addresses the pointer that refers to e, so unlinking needs no special case for the
  // chain head.
  for (HashEntry *e = *link; e; link = &e->next, e = e->next) {
    if (key_equal(table, e->key, key)) {
      *link = e->next;
      e->next = nullptr;
      table->entries--;
      // Tested after removal: taking one entry from a chain of 2 drops collisions from 1 to 0,
      // while removing a chain's only entry leaves collisions unchanged.
      if (table->buckets[bucket]) table->collisions--;
      return e;
    }
  }
  return nullptr;
}

int hash_delete(HashTable *table, const void *key) {
  HashEntry *e = hash_unlink(table, key);
  if (!e) return 0;
  std::free(e->key);
  std::free(e);
  return 1;
}

int hash_foreach(const HashTable *table, HashVisitFn fn, void *user) {
  for (int32_t i = 0; i < table->size; ++i) {
    HashEntry *e = table->buckets[i];
    while (e) {
      // The successor is read before the callback runs. The function always returns 0.
      HashEntry *next = e->next;
      fn(e->value, e->key, user);
      e = next;
    }
  }
  return 0;
}

void hash_print_stats(const HashTable *table, FILE *stream) {
  // The percentages are integer-truncated before printing. For example, 7 entries in 10 buckets
  // prints 70.000000. An empty table skips the collision division.
  int64_t full = int64_t{table->entries} * 100 / table->size;
  int64_t coll = table->entries ? int64_t{table->collisions} * 100 / table->entries : 0;
  std::fprintf(stream, "size=%d, entries=%d, colls=%d, %%full=%f, %%coll=%f\n", table->size,
               table->entries, table->collisions, static_cast<double>(full),
               static_cast<double>(coll));
}
