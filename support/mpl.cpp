/* MplPool: objects are built one at a time by appending bytes, then
 * finished. A growing object moves to a bigger chunk (a multiple of 4096
 * bytes) when its chunk is full; finished objects start on 16-byte
 * boundaries and never move until the pool is destroyed or freed past them.
 * Memory exhaustion is fatal (logged, then status 1). */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/fatal.h"
#include "support/log.h"

static const size_t MPL_ALIGN = 16;
static const size_t MPL_CHUNK_UNIT = 4096;

[[noreturn]] static void mpl_out_of_memory(void) {
  log_msg(3, "mpl", 51, "out of memory");
  support_fatal_exit(1);
}

/* Data begins at the chunk address plus 31 rounded down to 16: past the
 * header and 16-byte aligned whatever alignment calloc gave the chunk. */
static char *chunk_data(MplChunk *chunk) {
  uintptr_t a = (reinterpret_cast<uintptr_t>(chunk) + 31) & ~uintptr_t(MPL_ALIGN - 1);
  return reinterpret_cast<char *>(a);
}

/* Rounds p up to 16 but never past the chunk end, so next <= limit always
 * holds and the room left is a plain difference. */
static char *align_up(const MplPool *pool, char *p) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  uintptr_t r = (a + MPL_ALIGN - 1) & ~uintptr_t(MPL_ALIGN - 1);
  uintptr_t lim = reinterpret_cast<uintptr_t>(pool->limit);
  if (r > lim) r = lim;
  return p + (r - a);
}

static size_t room_left(const MplPool *pool) {
  return pool->limit ? static_cast<size_t>(pool->limit - pool->next) : 0;
}

void mpl_start(MplPool *pool) { *pool = MplPool{nullptr, nullptr, nullptr, nullptr}; }

void mpl_destroy(MplPool *pool) {
  MplChunk *c = pool->chunks;
  while (c) {
    MplChunk *prev = c->prev;
    std::free(c);
    c = prev;
  }
  mpl_start(pool);
}

void mpl_make_room(MplPool *pool, size_t n) {
  size_t len = pool->chunks ? static_cast<size_t>(pool->next - pool->base) : 0;
  size_t want;
  if (__builtin_add_overflow(len, n, &want) || __builtin_add_overflow(want, len / 8, &want) ||
      __builtin_add_overflow(want, MPL_CHUNK_UNIT + 99, &want))
    mpl_out_of_memory();
  size_t size = want & ~(MPL_CHUNK_UNIT - 1);
  MplChunk *chunk = static_cast<MplChunk *>(std::calloc(1, size));
  if (!chunk) mpl_out_of_memory();
  char *data = chunk_data(chunk);
  if (len) std::memcpy(data, pool->base, len);
  MplChunk *old = pool->chunks;
  if (old && chunk_data(old) == pool->base) {
    /* The old chunk held nothing but the moving object. */
    chunk->prev = old->prev;
    std::free(old);
  } else {
    chunk->prev = old;
  }
  chunk->end = reinterpret_cast<char *>(chunk) + size;
  pool->chunks = chunk;
  pool->limit = chunk->end;
  pool->base = data;
  pool->next = data + len;
}

void mpl_grow(MplPool *pool, const void *src, size_t n) {
  if (n >= room_left(pool)) mpl_make_room(pool, n);
  if (n) std::memcpy(pool->next, src, n);
  pool->next += n;
}

void *mpl_finish(MplPool *pool) {
  char *start = pool->base;
  pool->next = align_up(pool, pool->next);
  pool->base = pool->next;
  return start;
}

void *mpl_finish_size(MplPool *pool, size_t *out_size) {
  *out_size = mpl_object_size(pool);
  return mpl_finish(pool);
}

size_t mpl_object_size(const MplPool *pool) { return static_cast<size_t>(pool->next - pool->base); }

void *mpl_blank(MplPool *pool, size_t n) {
  if (n >= room_left(pool)) mpl_make_room(pool, n);
  char *start = pool->next;
  pool->next = align_up(pool, pool->next + n);
  return start;
}

void *mpl_align(MplPool *pool) {
  pool->next = align_up(pool, pool->next);
  return pool->next;
}

void *mpl_alloc(MplPool *pool, size_t n) {
  if (n >= room_left(pool)) mpl_make_room(pool, n);
  char *start = pool->base;
  pool->next = align_up(pool, pool->next + n);
  pool->base = pool->next;
  return start;
}

void mpl_free(MplPool *pool, void *address) {
  if (!address) {
    pool->next = pool->base;
    return;
  }
  char *a = static_cast<char *>(address);
  MplChunk *c = pool->chunks;
  while (c) {
    /* Compared as integers: the address may belong to no chunk at all. */
    uintptr_t ai = reinterpret_cast<uintptr_t>(a);
    if (ai >= reinterpret_cast<uintptr_t>(chunk_data(c)) &&
        ai < reinterpret_cast<uintptr_t>(c->end))
      break;
    MplChunk *prev = c->prev;
    std::free(c);
    c = prev;
  }
  if (!c) {
    mpl_start(pool);
    return;
  }
  pool->chunks = c;
  pool->limit = c->end;
  pool->base = pool->next = a;
}

void *mpl_xcalloc(size_t size) {
  void *p = std::calloc(1, size ? size : 1);
  if (!p) mpl_out_of_memory();
  return p;
}

void mpl_xfree(void *ptr) { std::free(ptr); }
