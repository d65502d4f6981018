#ifndef QMR_SUPPORT_ALLOC_H
#define QMR_SUPPORT_ALLOC_H
/* Core allocation calls (exhaustion is fatal: logged, then the process ends
 * with status 1 through the fatal-exit hook) and MplPool, in which objects
 * are built by appending bytes and then finished. None of these calls
 * returns a null pointer. */
#include <cstddef>

void *s_alloc(size_t count, size_t size);
void *s_realloc(void *ptr, size_t size);
char *s_strdup(const char *text);

/* A pool chunk: one calloc block headed by this record; its data begins at
 * the chunk address plus 31, rounded down to a multiple of 16. */
struct MplChunk {
  MplChunk *prev; /* next older chunk */
  char *end;      /* one past the chunk's last byte */
};

struct MplPool {
  MplChunk *chunks; /* newest chunk; runs to older ones */
  char *base;       /* start of the object being built */
  char *next;       /* next free byte */
  char *limit;      /* end of the newest chunk */
};

void mpl_start(MplPool *pool);
void mpl_destroy(MplPool *pool);
void mpl_grow(MplPool *pool, const void *src, size_t n);
void mpl_make_room(MplPool *pool, size_t n);
void *mpl_finish(MplPool *pool);
void *mpl_finish_size(MplPool *pool, size_t *out_size);
size_t mpl_object_size(const MplPool *pool);
void *mpl_blank(MplPool *pool, size_t n);
void *mpl_align(MplPool *pool);
void *mpl_alloc(MplPool *pool, size_t n);
void mpl_free(MplPool *pool, void *address);
void *mpl_xcalloc(size_t size);
void mpl_xfree(void *ptr);

inline void mpl_grow1(MplPool *pool, char byte) {
  if (pool->next >= pool->limit) mpl_make_room(pool, 1);
  *pool->next++ = byte;
}

#endif
