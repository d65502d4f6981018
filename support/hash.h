#ifndef QMR_SUPPORT_HASH_H
#define QMR_SUPPORT_HASH_H
/* Chained hash table keyed by NUL-terminated strings (keylen 0, hashed) or
 * by byte strings of exactly keylen bytes (every entry in bucket 0, a linear
 * list searched with a byte comparison). The table owns its bucket array,
 * entries and key copies; values are the caller's and are never touched.
 * A table has no lock. */
#include <cstdint>
#include <cstdio>

struct HashEntry {
  void *key;   /* owned copy: keylen bytes, or the string with its NUL */
  void *value; /* the caller's word */
  HashEntry *next;
};

struct HashTable {
  HashEntry **buckets;
  int32_t size;       /* bucket count, at least 1 */
  int32_t keylen;     /* 0: string keys; > 0: fixed-length byte keys */
  int32_t entries;
  int32_t collisions; /* sum over buckets of chain length - 1 */
};

/* Callback of hash_foreach: (value, key, user word); its result is ignored
 * and it must not remove the entry it is given. */
typedef int (*HashVisitFn)(void *value, const void *key, void *user);

/* A count <= 0 becomes 1. Null when memory is short (nothing left over). */
HashTable *hash_create(int size, int keylen);
void hash_destroy(HashTable *table);
/* Replaces the value of an existing key, else adds an entry at the head of
 * its chain with a copy of the key. Null when memory is short (unchanged). */
HashEntry *hash_put(HashTable *table, const void *key, void *value);
/* The stored value, null when absent. */
void *hash_get(const HashTable *table, const void *key);
HashEntry *hash_find_entry(const HashTable *table, const void *key);
/* Takes the key's entry out of its chain; the caller then owns it. */
HashEntry *hash_unlink(HashTable *table, const void *key);
/* 1 when the key was present (entry and key copy freed), else 0. */
int hash_delete(HashTable *table, const void *key);
int hash_foreach(const HashTable *table, HashVisitFn fn, void *user);
int hash_bucket_of(const HashTable *table, const void *key);
/* Links a caller-made entry keeping the caller's key pointer (no copy, no
 * duplicate test); the caller keeps ownership of entry and key. */
void hash_link_entry(HashTable *table, HashEntry *entry, const void *key, void *value);
void hash_print_stats(const HashTable *table, FILE *stream);

#endif
