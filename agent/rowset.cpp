/* Row-set, column-descriptor, status-row-set and column-attribute operations.
 * Every size is computed in size_t with overflow checks before allocating;
 * an operation that fails releases what it built and leaves its inputs as
 * they were, so a long buffer is never owned by two slots nor lost. */
#include "agent/rowset.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/utf8.h"

namespace {

std::atomic<int> g_fail_after{-1};

bool fail_now() {
  int n = g_fail_after.load(std::memory_order_relaxed);
  if (n < 0) return false;
  g_fail_after.store(n - 1, std::memory_order_relaxed);
  return n == 0;
}

void *sys_calloc(size_t count, size_t size) {
  if (fail_now()) return nullptr;
  return calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
}

void *sys_malloc(size_t size) {
  if (fail_now()) return nullptr;
  return malloc(size == 0 ? 1 : size);
}

char *sys_strdup(const char *s) {
  size_t n = strlen(s) + 1;
  char *p = static_cast<char *>(sys_malloc(n));
  if (p) memcpy(p, s, n);
  return p;
}

bool mul_ok(size_t a, size_t b, size_t *out) { return !__builtin_mul_overflow(a, b, out); }

/* Bytes of the slot array of n rows: n * elem_len + 1. */
bool slot_bytes(int32_t n, uint32_t elem_len, size_t *out) {
  size_t bytes;
  if (n < 0 || !mul_ok(static_cast<size_t>(n), elem_len, &bytes) || bytes == SIZE_MAX)
    return false;
  *out = bytes + 1;
  return true;
}

/* Payload bytes of a long value and the zeroed room kept after it. */
size_t long_payload(uint32_t type, uint32_t size) {
  return type == RST_LONGWCHAR ? static_cast<size_t>(size) * 4 : size;
}
size_t long_terminator(uint32_t type) {
  return type == RST_LONGCHAR ? 1 : type == RST_LONGWCHAR ? 4 : 0;
}

LongValue *long_at(const ColumnBuffer *c, int32_t r) {
  return reinterpret_cast<LongValue *>(rs_slot(c, r));
}

/* A private copy of a long value's buffer (null when it has none). */
int copy_long_buf(uint32_t type, const LongValue *src, void **out) {
  *out = nullptr;
  if (!src->buf) return STATUS_OK;
  size_t n = long_payload(type, src->size);
  void *p = sys_calloc(n + long_terminator(type), 1);
  if (!p) return STATUS_NO_MEMORY;
  if (n) memcpy(p, src->buf, n);
  *out = p;
  return STATUS_OK;
}

uint32_t get_u32(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
void put_u32(unsigned char *p, uint32_t v) { memcpy(p, &v, 4); }
uint16_t get_u16(const unsigned char *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
void put_u16(unsigned char *p, uint16_t v) { memcpy(p, &v, 2); }

/* ---- slot blocks ----------------------------------------------------------
 * A column whose slot takes RS_WIDE_SLOT_LEN bytes or more (a text
 * declared thousands of characters long) is wide. The slots of a wide
 * column, once they take RS_MAPPED_BLOCK_BYTES or more, live in mapped
 * anonymous memory: the system hands its pages out zeroed when they are
 * first written, so a slot that receives a short value commits the page or
 * two its value touches, never the slot's declared size, and releasing the
 * block returns every page to the system at once. The allocator's calloc
 * gives no such promise: a block it serves from memory it had freed before
 * is zeroed by writing every byte. A smaller block of a wide column (a few
 * rows) comes from the allocator, where a mapping would cost more to make
 * and remove than its zeroing; so do the slots of every other column.
 * Every block of a wide column begins kBlockHeader bytes into what was
 * allocated, whose first bytes say how: mapped (and its length) or not.
 * Whether a column is wide follows from its element length, which never
 * changes while the column holds slots. */
constexpr size_t kBlockHeader = 64;
constexpr size_t kMapMinBytes = RS_MAPPED_BLOCK_BYTES;

struct BlockHeader {
  size_t mapped_len; /* length of the mapping; 0 for an allocator block */
};
static_assert(sizeof(BlockHeader) <= kBlockHeader, "the header fits before the slots");

bool wide(uint32_t elem_len) { return elem_len >= RS_WIDE_SLOT_LEN; }

/* Without reserve: the system counts the pages as they are written, not
 * the declared length (a block of 65535 slots of 240 KB is 15 GB). */
unsigned char *map_block(size_t len) {
  void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  BlockHeader h{len};
  memcpy(p, &h, sizeof h);
  return static_cast<unsigned char *>(p) + kBlockHeader;
}

BlockHeader header_of(const unsigned char *data) {
  BlockHeader h;
  memcpy(&h, data - kBlockHeader, sizeof h);
  return h;
}

unsigned char *block_alloc(uint32_t elem_len, size_t bytes) {
  if (!wide(elem_len)) return static_cast<unsigned char *>(sys_calloc(bytes, 1));
  size_t len;
  if (__builtin_add_overflow(bytes, kBlockHeader, &len)) return nullptr;
  if (bytes < kMapMinBytes) {
    auto *p = static_cast<unsigned char *>(sys_calloc(len, 1));
    return p ? p + kBlockHeader : nullptr;
  }
  return fail_now() ? nullptr : map_block(len);
}

void block_free(uint32_t elem_len, unsigned char *data) {
  if (!data) return;
  if (!wide(elem_len)) {
    free(data);
    return;
  }
  const BlockHeader h = header_of(data);
  if (h.mapped_len) munmap(data - kBlockHeader, h.mapped_len);
  else free(data - kBlockHeader);
}

/* The block grown from old_bytes to bytes, the new bytes zero (a mapped
 * block's when it held nothing past old_bytes); null (the block as it was)
 * when memory runs out. A mapped block is moved by the system, page tables
 * and all, without a byte copied or touched. */
unsigned char *block_grow(uint32_t elem_len, unsigned char *data, size_t old_bytes, size_t bytes) {
  if (fail_now()) return nullptr;
  if (!wide(elem_len)) {
    auto *grown = static_cast<unsigned char *>(realloc(data, bytes));
    if (grown) memset(grown + old_bytes, 0, bytes - old_bytes);
    return grown;
  }
  size_t len;
  if (__builtin_add_overflow(bytes, kBlockHeader, &len)) return nullptr;
  const BlockHeader h = header_of(data);
  if (h.mapped_len) {
    void *p = mremap(data - kBlockHeader, h.mapped_len, len, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return nullptr;
    BlockHeader grown{len};
    memcpy(p, &grown, sizeof grown);
    return static_cast<unsigned char *>(p) + kBlockHeader;
  }
  if (bytes < kMapMinBytes) {
    auto *p = static_cast<unsigned char *>(realloc(data - kBlockHeader, len));
    if (!p) return nullptr;
    memset(p + kBlockHeader + old_bytes, 0, bytes - old_bytes);
    return p + kBlockHeader;
  }
  /* Grown past the allocator's share: into a mapping. */
  unsigned char *moved = map_block(len);
  if (!moved) return nullptr;
  memcpy(moved, data, old_bytes);
  free(data - kBlockHeader);
  return moved;
}

/* Fresh slots and indicators for n rows, outside any column. */
struct Slots {
  uint32_t elem_len = 0;
  int16_t *ind = nullptr;
  unsigned char *data = nullptr;
  void release() {
    free(ind);
    block_free(elem_len, data);
    ind = nullptr;
    data = nullptr;
  }
};

int make_slots(uint32_t elem_len, int32_t n, Slots *s) {
  s->elem_len = elem_len;
  s->ind = nullptr;
  s->data = nullptr;
  if (n < 0) return STATUS_GENERAL_ERROR;
  if (n == 0) return STATUS_OK;
  size_t bytes;
  if (!slot_bytes(n, elem_len, &bytes)) return STATUS_NO_MEMORY;
  s->data = block_alloc(elem_len, bytes);
  s->ind = static_cast<int16_t *>(sys_malloc(static_cast<size_t>(n) * sizeof(int16_t)));
  if (!s->data || !s->ind) {
    s->release();
    return STATUS_NO_MEMORY;
  }
  for (int32_t i = 0; i < n; i++) s->ind[i] = -1;
  return STATUS_OK;
}

/* ---- slot values ------------------------------------------------------------
 * A wide slot (one of RS_WIDE_SLOT_LEN bytes or more) is copied, cleared
 * and compared by the bytes of its value, not by its length: the row set's
 * operations and the fetches write a value at the start of a zeroed slot
 * and leave every byte after it zero (a cut clears what it cuts off), so
 * those bytes are all a slot holds. A slot smaller than that is handled
 * whole, as one block. */

/* The leading bytes of a slot that hold its value (its count and the
 * units it counts, a terminated text and its terminator); the whole slot
 * for a type of fixed size. */
size_t value_bytes(uint32_t type, uint32_t elem_len, const unsigned char *p) {
  const size_t el = elem_len;
  size_t n = el;
  switch (type) {
    case RST_STRING: {
      const void *z = memchr(p, 0, el);
      n = z ? static_cast<size_t>(static_cast<const unsigned char *>(z) - p) + 1 : el;
      break;
    }
    case RST_WSTRING: {
      size_t chars = 0;
      for (int32_t ch = 1; chars < el / 4; chars++) {
        memcpy(&ch, p + chars * 4, 4);
        if (ch == 0) break;
      }
      n = chars * 4 + 4;
      break;
    }
    case RST_VARCHAR8: case RST_VARBIN8: n = size_t{1} + p[0]; break;
    case RST_VARCHAR16: case RST_VARBIN16: n = size_t{2} + get_u16(p); break;
    case RST_VARCHAR32: case RST_VARBIN32: n = size_t{4} + get_u32(p); break;
    case RST_WVARCHAR32: n = size_t{4} + size_t{get_u32(p)} * 4; break;
    default: break;
  }
  return n < el ? n : el;
}

size_t slot_value_bytes(const ColumnBuffer *c, int32_t r) {
  return wide(c->elem_len) ? value_bytes(c->type, c->elem_len, rs_slot(c, r)) : c->elem_len;
}

/* Makes the page of p writable before it is read: a mapped page read
 * first is mapped to the system's zero page and faults a second time when
 * it is written. */
void touch_for_write(unsigned char *p) { __atomic_fetch_or(p, static_cast<unsigned char>(0), __ATOMIC_RELAXED); }

/* Slot r of dst := the value of slot s of src, whose bytes fit dst's
 * slots. A fresh destination slot is known to be zero. */
void copy_slot(ColumnBuffer *dst, int32_t r, const ColumnBuffer *src, int32_t s, bool fresh) {
  unsigned char *to = rs_slot(dst, r);
  const size_t n = slot_value_bytes(src, s);
  size_t had = 0;
  if (!fresh) {
    if (wide(dst->elem_len)) touch_for_write(to);
    had = slot_value_bytes(dst, r);
  }
  memmove(to, rs_slot(src, s), n);
  if (had > n) memset(to + n, 0, had - n);
}

/* Slot r cleared to zero. */
void clear_slot(ColumnBuffer *c, int32_t r) { memset(rs_slot(c, r), 0, slot_value_bytes(c, r)); }

/* A long column's slots must each hold an aligned LongValue. */
bool long_slot_ok(uint32_t elem_len) {
  return elem_len >= sizeof(LongValue) && elem_len % alignof(LongValue) == 0;
}

/* The record invariant, checked on entry so that a damaged record is
 * answered with 15 instead of being read out of bounds. */
bool layout_ok(const RowSet *rs) {
  if (rs->cols_used > rs->col_capacity || (rs->cols_used != 0 && rs->cols == nullptr) ||
      rs->rows_filled < 0 || rs->rows_filled > rs->rows_alloc)
    return false;
  for (uint16_t c = 0; c < rs->cols_used; c++) {
    const ColumnBuffer *col = &rs->cols[c];
    if (rs->rows_alloc > 0 && (!col->data || !col->ind)) return false;
    if (rs_is_long_type(col->type) && !long_slot_ok(col->elem_len)) return false;
  }
  return true;
}

bool same_columns(const RowSet *a, const RowSet *b) {
  if (a->cols_used != b->cols_used) return false;
  for (uint16_t c = 0; c < a->cols_used; c++)
    if (a->cols[c].type != b->cols[c].type || a->cols[c].elem_len != b->cols[c].elem_len)
      return false;
  return true;
}

/* Moves long buffers out of rows [from, to) of a column into nothing: used
 * after their slots were copied elsewhere, so only the pointers are dropped. */
void forget_longs(ColumnBuffer *c, int32_t from, int32_t to) {
  if (!rs_is_long_type(c->type) || !c->data) return;
  for (int32_t r = from; r < to; r++) {
    LongValue *lv = long_at(c, r);
    lv->buf = nullptr;
    lv->size = 0;
  }
}

void release_long(LongValue *lv) {
  free(lv->buf);
  lv->buf = nullptr;
}


}  // namespace

void rs_test_fail_alloc_after(int n) { g_fail_after.store(n < 0 ? -1 : n); }

/* ---- basic allocation ---------------------------------------------------- */

int rs_init(RowSet *rs, uint16_t n) {
  if (!rs) return STATUS_GENERAL_ERROR;
  ColumnBuffer *cols = nullptr;
  if (n) {
    cols = static_cast<ColumnBuffer *>(sys_calloc(n, sizeof(ColumnBuffer)));
    if (!cols) return STATUS_NO_MEMORY;
  }
  rs->cols = cols;
  rs->col_capacity = n;
  rs->cols_used = 0;
  rs->rows_alloc = 0;
  rs->rows_filled = 0;
  return STATUS_OK;
}

int rs_col_alloc(ColumnBuffer *col, int32_t n) {
  if (!col) return STATUS_GENERAL_ERROR;
  Slots s;
  int st = make_slots(col->elem_len, n, &s);
  if (st) return st;
  col->ind = s.ind;
  col->data = s.data;
  return STATUS_OK;
}

size_t rs_value_bytes(const ColumnBuffer *col, int32_t r) {
  return col && col->data && r >= 0 ? slot_value_bytes(col, r) : 0;
}

int rs_copy_slot(ColumnBuffer *dst, int32_t r, const ColumnBuffer *src, int32_t s) {
  if (!dst || !src || !dst->data || !src->data || r < 0 || s < 0 || dst->type != src->type ||
      rs_is_long_type(src->type))
    return STATUS_GENERAL_ERROR;
  const size_t n = slot_value_bytes(src, s);
  if (n > dst->elem_len) return STATUS_GENERAL_ERROR;
  copy_slot(dst, r, src, s, false);
  return STATUS_OK;
}

bool rs_slots_equal(const ColumnBuffer *a, int32_t i, const ColumnBuffer *b, int32_t j) {
  if (a->elem_len != b->elem_len) return false;
  const size_t n = slot_value_bytes(a, i);
  return n == slot_value_bytes(b, j) && memcmp(rs_slot(a, i), rs_slot(b, j), n) == 0;
}

void rs_clear_slot(ColumnBuffer *col, int32_t r) {
  if (col && col->data && r >= 0) clear_slot(col, r);
}

int rs_col_grow(ColumnBuffer *col, int32_t have, int32_t n) {
  if (!col || have < 0 || n < have || (have > 0 && (!col->data || !col->ind))) return STATUS_GENERAL_ERROR;
  if (n == have) return STATUS_OK;
  if (have == 0) return rs_col_alloc(col, n);
  size_t old_bytes, bytes;
  if (!slot_bytes(have, col->elem_len, &old_bytes) || !slot_bytes(n, col->elem_len, &bytes))
    return STATUS_NO_MEMORY;
  unsigned char *data = block_grow(col->elem_len, col->data, old_bytes, bytes);
  if (!data) return STATUS_NO_MEMORY;
  col->data = data;
  if (fail_now()) return STATUS_NO_MEMORY;
  auto *ind = static_cast<int16_t *>(realloc(col->ind, static_cast<size_t>(n) * sizeof(int16_t)));
  if (!ind) return STATUS_NO_MEMORY;
  col->ind = ind;
  for (int32_t i = have; i < n; i++) ind[i] = -1;
  return STATUS_OK;
}

void rs_col_free(ColumnBuffer *col, int32_t n) {
  if (!col) return;
  if (rs_is_long_type(col->type) && col->data && long_slot_ok(col->elem_len))
    for (int32_t r = 0; r < n; r++) release_long(long_at(col, r));
  block_free(col->elem_len, col->data);
  free(col->ind);
  col->data = nullptr;
  col->ind = nullptr;
}

void rs_free(RowSet *rs) {
  if (!rs) return;
  if (rs->cols)
    for (uint16_t c = 0; c < rs->col_capacity; c++) rs_col_free(&rs->cols[c], rs->rows_alloc);
  free(rs->cols);
  rs->cols = nullptr;
  rs->col_capacity = 0;
  rs->cols_used = 0;
  rs->rows_alloc = 0;
  rs->rows_filled = 0;
}

void rs_destroy(RowSet **rs) {
  if (!rs || !*rs) return;
  rs_free(*rs);
  free(*rs);
  *rs = nullptr;
}

int rs_alloc_rows(RowSet *rs, int32_t n) {
  if (!rs || n < 0) return STATUS_GENERAL_ERROR;
  if (rs->cols_used > rs->col_capacity) return STATUS_NO_MEMORY;
  std::vector<Slots> fresh(rs->cols_used);
  for (uint16_t c = 0; c < rs->cols_used; c++) {
    int st = make_slots(rs->cols[c].elem_len, n, &fresh[c]);
    if (st) {
      for (auto &s : fresh) s.release();
      return st;
    }
  }
  for (uint16_t c = 0; c < rs->cols_used; c++) {
    rs_col_free(&rs->cols[c], rs->rows_alloc);
    rs->cols[c].ind = fresh[c].ind;
    rs->cols[c].data = fresh[c].data;
  }
  rs->rows_alloc = n;
  rs->rows_filled = 0;
  return STATUS_OK;
}

bool rs_type_size_checked(uint32_t type, uint32_t n, uint32_t *out) {
  uint64_t v;
  uint64_t w = n;
  switch (type) {
    case RST_NONE: case RST_UTINYINT: case RST_STINYINT: case RST_BIT: v = 1; break;
    case RST_SHORT: case RST_USHORT: v = 2; break;
    case RST_LONG: case RST_ULONG: case RST_FLOAT: v = 4; break;
    case RST_DOUBLE: v = 8; break;
    case RST_DATE: case RST_TIME: v = 6; break;
    case RST_TIMESTAMP: case RST_LONGCHAR: case RST_LONGBINARY: case RST_LONGWCHAR: v = 16; break;
    case RST_STRING: case RST_VARCHAR8: case RST_VARBIN8: v = w + 1; break;
    case RST_VARCHAR16: case RST_VARBIN16: v = (w + 3) & ~uint64_t{1}; break;
    case RST_VARCHAR32: case RST_VARBIN32: v = (w + 7) & ~uint64_t{3}; break;
    case RST_WCHAR: v = 4 * w; break;
    case RST_WSTRING: case RST_WVARCHAR32: v = 4 * w + 4; break;
    default: v = w; break; /* RST_CHAR, RST_BINARY: n bytes */
  }
  if (v > UINT32_MAX) {
    *out = UINT32_MAX;
    return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

uint32_t rs_type_size(uint32_t type, uint32_t n) {
  uint32_t v;
  rs_type_size_checked(type, n, &v);
  return v;
}

int rs_from_coldescs(const ColumnDescriptor *descs, uint16_t count, int32_t n, RowSet *rs) {
  if (!rs || (count && !descs) || n < 0) return STATUS_GENERAL_ERROR;
  RowSet fresh{};
  int st = rs_init(&fresh, count);
  if (st) return st;
  for (uint16_t c = 0; c < count; c++) {
    fresh.cols[c].type = static_cast<uint32_t>(descs[c].wire_type);
    if (!rs_type_size_checked(fresh.cols[c].type, descs[c].buffer_len, &fresh.cols[c].elem_len)) {
      rs_free(&fresh);
      return STATUS_NO_MEMORY;
    }
  }
  fresh.cols_used = count;
  st = rs_alloc_rows(&fresh, n);
  if (st) {
    rs_free(&fresh);
    return st;
  }
  rs_free(rs);
  *rs = fresh;
  return STATUS_OK;
}

/* ---- widening and maximum length ---------------------------------------- */

int rs_widen_col(RowSet *rs, uint16_t c, uint32_t n) {
  if (!rs || !layout_ok(rs) || c >= rs->cols_used) return STATUS_GENERAL_ERROR;
  ColumnBuffer *col = &rs->cols[c];
  uint32_t new_type;
  uint32_t limit;
  switch (col->type) {
    case RST_CHAR: new_type = RST_VARCHAR32; limit = n; break;
    case RST_BINARY: new_type = RST_VARBIN32; limit = n; break;
    case RST_WCHAR:
      new_type = RST_WVARCHAR32;
      if (!rs_type_size_checked(RST_WVARCHAR32, n, &limit)) limit = UINT32_MAX;
      break;
    default: return STATUS_OK;
  }
  if (col->elem_len >= limit) return STATUS_OK;
  uint32_t new_len;
  if (!rs_type_size_checked(new_type, n, &new_len)) return STATUS_NO_MEMORY;
  Slots s;
  int st = make_slots(new_len, rs->rows_alloc, &s);
  if (st) return st;
  /* The counted value: the old bytes (1, 14) or whole characters (24). */
  uint32_t count = col->type == RST_WCHAR ? col->elem_len / 4 : col->elem_len;
  size_t bytes = col->type == RST_WCHAR ? static_cast<size_t>(count) * 4 : count;
  for (int32_t r = 0; r < rs->rows_alloc; r++) s.ind[r] = col->ind[r];
  for (int32_t r = 0; r < rs->rows_filled; r++) {
    unsigned char *dst = s.data + static_cast<size_t>(r) * new_len;
    if (col->ind[r] == -1) {
      put_u32(dst, 0);
      continue;
    }
    put_u32(dst, count);
    memcpy(dst + 4, rs_slot(col, r), bytes);
  }
  rs_col_free(col, rs->rows_alloc);
  col->type = new_type;
  col->elem_len = new_len;
  col->ind = s.ind;
  col->data = s.data;
  return STATUS_OK;
}

static size_t utf8_cut(const char *text, size_t n, size_t cap, void *) { return utf8_prefix_len(text, n, cap); }

int rs_apply_max_length(RowSet *rs, uint32_t m, RsTextCut cut, void *arg, const uint8_t *cut_cols) {
  if (!rs || !layout_ok(rs)) return STATUS_GENERAL_ERROR;
  if (!cut) cut = utf8_cut;
  auto text = [&](const unsigned char *p, size_t n) {
    const size_t k = cut(reinterpret_cast<const char *>(p), n, m, arg);
    return k < n && k <= m ? k : std::min<size_t>(n, m);
  };
  for (uint16_t c = 0; c < rs->cols_used; c++) {
    if (cut_cols && !cut_cols[c]) continue;
    ColumnBuffer *col = &rs->cols[c];
    if ((col->type == RST_CHAR || col->type == RST_BINARY) && col->elem_len > m) {
      int st = rs_widen_col(rs, c, col->elem_len + uint64_t{1} > UINT32_MAX ? UINT32_MAX
                                                                           : col->elem_len + 1);
      if (st) return st;
    } else if (col->type == RST_WCHAR && col->elem_len / 4 > m) {
      int st = rs_widen_col(rs, c, col->elem_len / 4 + 1);
      if (st) return st;
    }
    bool visit;
    switch (col->type) {
      case RST_LONGCHAR: case RST_LONGBINARY: case RST_LONGWCHAR: case RST_WVARCHAR32:
      case RST_VARCHAR8: case RST_VARCHAR16: case RST_VARCHAR32:
      case RST_VARBIN8: case RST_VARBIN16: case RST_VARBIN32:
        visit = true;
        break;
      case RST_STRING: visit = col->elem_len >= 1 && m < col->elem_len - 1; break;
      case RST_WSTRING: visit = col->elem_len / 4 >= 1 && m < col->elem_len / 4 - 1; break;
      case RST_CHAR: case RST_BINARY:
        if (col->elem_len > m) return STATUS_GENERAL_ERROR; /* could not be widened */
        visit = false;
        break;
      case RST_WCHAR:
        if (col->elem_len / 4 > m) return STATUS_GENERAL_ERROR;
        visit = false;
        break;
      default: visit = false; break;
    }
    if (!visit) continue;
    for (int32_t r = 0; r < rs->rows_filled; r++) {
      if (col->ind[r] == -1) continue;
      unsigned char *p = rs_slot(col, r);
      const size_t before = rs_is_long_type(col->type) ? 0 : value_bytes(col->type, col->elem_len, p);
      switch (col->type) {
        case RST_LONGCHAR: {
          LongValue *lv = long_at(col, r);
          if (lv->size > m && lv->buf) {
            lv->size = static_cast<uint32_t>(text(static_cast<unsigned char *>(lv->buf), lv->size));
            static_cast<char *>(lv->buf)[lv->size] = '\0';
          } else if (lv->size > m) {
            lv->size = m;
          }
          break;
        }
        case RST_LONGBINARY: case RST_LONGWCHAR: {
          LongValue *lv = long_at(col, r);
          if (lv->size > m) lv->size = m;
          break;
        }
        case RST_VARCHAR32:
          if (get_u32(p) > m) put_u32(p, static_cast<uint32_t>(text(p + 4, get_u32(p))));
          break;
        case RST_VARBIN32: case RST_WVARCHAR32:
          if (get_u32(p) > m) put_u32(p, m);
          break;
        case RST_VARCHAR8:
          if (p[0] > m) p[0] = static_cast<unsigned char>(text(p + 1, p[0]));
          break;
        case RST_VARBIN8:
          if (p[0] > m) p[0] = static_cast<unsigned char>(m);
          break;
        case RST_VARCHAR16:
          if (get_u16(p) > m) put_u16(p, static_cast<uint16_t>(text(p + 2, get_u16(p))));
          break;
        case RST_VARBIN16:
          if (get_u16(p) > m) put_u16(p, static_cast<uint16_t>(m));
          break;
        case RST_STRING: {
          const size_t len = strnlen(reinterpret_cast<const char *>(p), col->elem_len);
          if (len > m) p[text(p, len)] = 0;
          break;
        }
        case RST_WSTRING: memset(p + static_cast<size_t>(m) * 4, 0, 4); break;
        default: break;
      }
      /* The bytes cut off are cleared: the slot holds the cut value and
       * zeros after it, as a slot filled with that value does. */
      const size_t kept = value_bytes(col->type, col->elem_len, p);
      if (before > kept) memset(p + kept, 0, before - kept);
    }
  }
  return STATUS_OK;
}

/* ---- rows ------------------------------------------------------------------ */

int rs_insert_row(RowSet *rs, int32_t p) {
  if (!rs || !layout_ok(rs) || rs->rows_filled >= rs->rows_alloc || rs->cols_used == 0 ||
      p < 0 || p > rs->rows_filled)
    return STATUS_GENERAL_ERROR;
  for (uint16_t c = 0; c < rs->cols_used; c++) {
    ColumnBuffer *col = &rs->cols[c];
    /* The slot past the last filled row is free; a long buffer there would
     * be overwritten by the shift, so it is released first. */
    if (rs_is_long_type(col->type)) release_long(long_at(col, rs->rows_filled));
    size_t tail = static_cast<size_t>(rs->rows_filled - p);
    if (wide(col->elem_len)) {
      for (int32_t q = rs->rows_filled; q > p; q--) copy_slot(col, q, col, q - 1, false);
      clear_slot(col, p);
    } else {
      memmove(rs_slot(col, p + 1), rs_slot(col, p), tail * col->elem_len);
      memset(rs_slot(col, p), 0, col->elem_len);
    }
    memmove(col->ind + p + 1, col->ind + p, tail * sizeof(int16_t));
    col->ind[p] = -1;
  }
  rs->rows_filled++;
  return STATUS_OK;
}

int rs_rows_equal(const RowSet *a, int32_t i, const RowSet *b, int32_t j, int *equal) {
  if (!a || !b || !equal) return STATUS_GENERAL_ERROR;
  if (!layout_ok(a) || !layout_ok(b) || a->rows_filled == 0 || b->rows_filled == 0 || i < 0 ||
      j < 0 || i >= a->rows_filled || j >= b->rows_filled || !same_columns(a, b))
    return STATUS_GENERAL_ERROR;
  *equal = 1;
  for (uint16_t c = 0; c < a->cols_used; c++) {
    const ColumnBuffer *ca = &a->cols[c];
    const ColumnBuffer *cb = &b->cols[c];
    bool null_a = ca->ind[i] == -1, null_b = cb->ind[j] == -1;
    if (null_a != null_b) {
      *equal = 0;
      return STATUS_OK;
    }
    if (null_a) continue;
    bool same;
    if (rs_is_long_type(ca->type)) {
      const LongValue *la = long_at(ca, i), *lb = long_at(cb, j);
      if (la->size != lb->size) {
        same = false;
      } else {
        size_t n = long_payload(ca->type, la->size);
        if (n == 0)
          same = true;
        else if (!la->buf || !lb->buf)
          same = la->buf == lb->buf;
        else
          same = memcmp(la->buf, lb->buf, n) == 0;
      }
    } else {
      same = rs_slots_equal(ca, i, cb, j);
    }
    if (!same) {
      *equal = 0;
      return STATUS_OK;
    }
  }
  return STATUS_OK;
}

namespace {

/* Copies rows [0, n) of column src into fresh slots (long buffers copied),
 * optionally in reverse order. */
int copy_column_rows(const ColumnBuffer *src, int32_t n, int32_t slots_for, bool reverse,
                     Slots *out) {
  int st = make_slots(src->elem_len, slots_for, out);
  if (st) return st;
  bool is_long = rs_is_long_type(src->type);
  ColumnBuffer view{src->type, src->elem_len, out->ind, out->data};
  for (int32_t r = 0; r < n; r++) {
    int32_t from = reverse ? n - 1 - r : r;
    unsigned char *dst = out->data + static_cast<size_t>(r) * src->elem_len;
    copy_slot(&view, r, src, from, true);
    out->ind[r] = src->ind[from];
    if (is_long) {
      LongValue *lv = reinterpret_cast<LongValue *>(dst);
      lv->buf = nullptr;
      void *copy;
      st = copy_long_buf(src->type, long_at(src, from), &copy);
      if (st) {
        ColumnBuffer tmp{src->type, src->elem_len, out->ind, out->data};
        rs_col_free(&tmp, r);
        out->ind = nullptr;
        out->data = nullptr;
        return st;
      }
      lv->buf = copy;
    }
  }
  return STATUS_OK;
}

}  // namespace

int rs_dup(RowSet **out, const RowSet *src) {
  if (!out || !src || !layout_ok(src)) return STATUS_GENERAL_ERROR;
  *out = nullptr;
  RowSet *copy = static_cast<RowSet *>(sys_calloc(1, sizeof(RowSet)));
  if (!copy) return STATUS_NO_MEMORY;
  int st = rs_init(copy, src->col_capacity);
  if (st) {
    free(copy);
    return st;
  }
  if (src->rows_filled > 0) {
    for (uint16_t c = 0; c < src->cols_used; c++) {
      ColumnBuffer *dc = &copy->cols[c];
      dc->type = src->cols[c].type;
      dc->elem_len = src->cols[c].elem_len;
      Slots s;
      st = copy_column_rows(&src->cols[c], src->rows_filled, src->rows_filled, false, &s);
      if (st) {
        copy->rows_alloc = src->rows_filled;
        rs_destroy(&copy);
        return st;
      }
      dc->ind = s.ind;
      dc->data = s.data;
    }
    copy->cols_used = src->cols_used;
    copy->rows_alloc = src->rows_filled;
    copy->rows_filled = src->rows_filled;
  }
  *out = copy;
  return STATUS_OK;
}

int rs_put_row(RowSet *dst, RowSet *src, int32_t r, int32_t s, int move) {
  if (!dst || !src || !layout_ok(dst) || !layout_ok(src) || dst->cols_used != src->cols_used ||
      src->rows_filled == 0 || s < 0 || s >= src->rows_filled || r < 0)
    return STATUS_GENERAL_ERROR;
  bool append = r >= dst->rows_filled;
  if (append) {
    if (r >= dst->rows_alloc) return STATUS_GENERAL_ERROR;
    r = dst->rows_filled;
  }
  if (!same_columns(dst, src)) return STATUS_GENERAL_ERROR;
  if (dst == src && r == s) return STATUS_OK;
  uint16_t ncols = dst->cols_used;
  /* Copies of the long buffers are made before anything changes, so a
   * failure leaves both row sets as they were. */
  std::vector<void *> copies(ncols, nullptr);
  if (!move) {
    for (uint16_t c = 0; c < ncols; c++) {
      if (!rs_is_long_type(src->cols[c].type)) continue;
      int st = copy_long_buf(src->cols[c].type, long_at(&src->cols[c], s), &copies[c]);
      if (st) {
        for (void *p : copies) free(p);
        return st;
      }
    }
  }
  for (uint16_t c = 0; c < ncols; c++) {
    ColumnBuffer *dc = &dst->cols[c];
    ColumnBuffer *sc = &src->cols[c];
    if (rs_is_long_type(dc->type)) {
      LongValue *dl = long_at(dc, r);
      LongValue *sl = long_at(sc, s);
      release_long(dl);
      dl->size = sl->size;
      if (move) {
        dl->buf = sl->buf;
        sl->buf = nullptr;
        sl->size = 0;
      } else {
        dl->buf = copies[c];
      }
    } else {
      copy_slot(dc, r, sc, s, false);
    }
    dc->ind[r] = sc->ind[s];
  }
  if (append) dst->rows_filled++;
  return STATUS_OK;
}

int rs_append_rows(RowSet *dst, RowSet *src) {
  if (!dst || !src || !layout_ok(dst) || !layout_ok(src)) return STATUS_GENERAL_ERROR;
  if (src->rows_filled == 0) return STATUS_OK;
  if (dst == src || !same_columns(dst, src)) return STATUS_GENERAL_ERROR;
  int64_t total64 = int64_t{dst->rows_filled} + src->rows_filled;
  if (total64 > INT32_MAX) return STATUS_NO_MEMORY;
  int32_t total = static_cast<int32_t>(total64);
  uint16_t ncols = dst->cols_used;
  /* Every column grows first (its block reallocated, a mapped one moved by
   * the system without a copy), so that a failure leaves the rows as they
   * were: a column grown before it merely has room to spare. With no row
   * allocated, what a column still holds (slots taken beside another row
   * set's columns) is released before it is made afresh. */
  const int32_t have = dst->rows_alloc;
  if (total > have) {
    for (uint16_t c = 0; c < ncols; c++) {
      ColumnBuffer *dc = &dst->cols[c];
      if (have == 0) rs_col_free(dc, 0);
      if (int st = rs_col_grow(dc, have, total)) return st;
    }
  }
  int32_t old = dst->rows_filled;
  for (uint16_t c = 0; c < ncols; c++) {
    ColumnBuffer *dc = &dst->cols[c];
    ColumnBuffer *sc = &src->cols[c];
    size_t el = dc->elem_len;
    /* Long buffers in the slots past the rows filled are released: those
     * slots are overwritten or no longer allocated. */
    if (rs_is_long_type(dc->type))
      for (int32_t r = old; r < have; r++) release_long(long_at(dc, r));
    if (wide(dc->elem_len)) {
      for (int32_t r = 0; r < src->rows_filled; r++) copy_slot(dc, old + r, sc, r, false);
    } else {
      memcpy(dc->data + static_cast<size_t>(old) * el, sc->data, static_cast<size_t>(src->rows_filled) * el);
    }
    memcpy(dc->ind + old, sc->ind, static_cast<size_t>(src->rows_filled) * sizeof(int16_t));
    /* The buffers now belong to the destination's slots. */
    forget_longs(sc, 0, src->rows_filled);
  }
  dst->rows_filled = total;
  dst->rows_alloc = total;
  return STATUS_OK;
}

int rs_append_cols(RowSet *dst, RowSet *src) {
  if (!dst || !src || dst == src || !layout_ok(dst) || !layout_ok(src)) return STATUS_GENERAL_ERROR;
  if (dst->cols_used == 0 || src->cols_used == 0 || dst->rows_filled != src->rows_filled)
    return STATUS_GENERAL_ERROR;
  uint32_t total = uint32_t{dst->cols_used} + src->cols_used;
  if (total > UINT16_MAX) return STATUS_GENERAL_ERROR;
  ColumnBuffer *cols = static_cast<ColumnBuffer *>(sys_calloc(total, sizeof(ColumnBuffer)));
  if (!cols) return STATUS_NO_MEMORY;
  memcpy(cols, src->cols, src->cols_used * sizeof(ColumnBuffer));
  memcpy(cols + src->cols_used, dst->cols, dst->cols_used * sizeof(ColumnBuffer));
  for (uint16_t c = 0; c < src->cols_used; c++) {
    src->cols[c].ind = nullptr;
    src->cols[c].data = nullptr;
  }
  /* The taken columns hold slots for the source's rows allocated; only the
   * rows every column has slots for stay allocated. */
  int32_t rows_alloc = dst->rows_alloc < src->rows_alloc ? dst->rows_alloc : src->rows_alloc;
  for (uint16_t c = dst->cols_used; c < dst->col_capacity; c++)
    rs_col_free(&dst->cols[c], dst->rows_alloc);
  free(dst->cols);
  dst->cols = cols;
  dst->col_capacity = static_cast<uint16_t>(total);
  dst->cols_used = static_cast<uint16_t>(total);
  dst->rows_alloc = rows_alloc;
  src->rows_filled = 0;
  src->rows_alloc = 0;
  return STATUS_OK;
}

int rs_clone_layout(RowSet **inout, const RowSet *model, int32_t n) {
  if (!inout || !model || !layout_ok(model) || n < 0) return STATUS_GENERAL_ERROR;
  /* The layout is read before *inout is released: they may be the same. */
  uint16_t capacity = model->col_capacity;
  uint16_t used = model->cols_used;
  std::vector<ColumnBuffer> layout(model->cols, model->cols + used);
  bool made_here = *inout == nullptr;
  RowSet *rs = *inout;
  if (made_here) {
    rs = static_cast<RowSet *>(sys_calloc(1, sizeof(RowSet)));
    if (!rs) return STATUS_NO_MEMORY;
  } else {
    rs_free(rs);
  }
  int st = rs_init(rs, capacity);
  if (!st) {
    for (uint16_t c = 0; c < used; c++) {
      rs->cols[c].type = layout[c].type;
      rs->cols[c].elem_len = layout[c].elem_len;
    }
    rs->cols_used = used;
    st = rs_alloc_rows(rs, n);
  }
  if (st) {
    if (made_here) {
      rs_destroy(&rs);
    } else {
      rs_free(rs);
    }
    return st;
  }
  *inout = rs;
  return STATUS_OK;
}

int rs_reverse(RowSet **inout) {
  if (!inout || !*inout || !layout_ok(*inout)) return STATUS_GENERAL_ERROR;
  RowSet *old = *inout;
  RowSet *copy = nullptr;
  int st = rs_clone_layout(&copy, old, old->rows_alloc);
  if (st) return st;
  for (uint16_t c = 0; c < old->cols_used; c++) {
    Slots s;
    st = copy_column_rows(&old->cols[c], old->rows_filled, old->rows_alloc, true, &s);
    if (st) {
      rs_destroy(&copy);
      return st;
    }
    rs_col_free(&copy->cols[c], copy->rows_alloc);
    copy->cols[c].ind = s.ind;
    copy->cols[c].data = s.data;
  }
  copy->rows_filled = old->rows_filled;
  rs_destroy(inout);
  *inout = copy;
  return STATUS_OK;
}

/* ---- columns ---------------------------------------------------------------- */

int rs_delete_col(RowSet *rs, uint16_t c) {
  if (!rs || !layout_ok(rs) || c >= rs->cols_used) return STATUS_GENERAL_ERROR;
  rs_col_free(&rs->cols[c], rs->rows_alloc);
  memmove(rs->cols + c, rs->cols + c + 1, (rs->cols_used - c - 1) * sizeof(ColumnBuffer));
  rs->cols_used--;
  memset(&rs->cols[rs->cols_used], 0, sizeof(ColumnBuffer));
  return STATUS_OK;
}

int rs_col_info(const RowSet *rs, uint16_t c, uint32_t *type, uint32_t *elem_len) {
  if (!rs || !layout_ok(rs) || c >= rs->cols_used) return STATUS_GENERAL_ERROR;
  if (type) *type = rs->cols[c].type;
  if (elem_len) *elem_len = rs->cols[c].elem_len;
  return STATUS_OK;
}

int rs_insert_col(RowSet *rs, uint16_t p, uint32_t type, uint32_t elem_len) {
  if (!rs || !layout_ok(rs) || p > rs->cols_used) return STATUS_GENERAL_ERROR;
  if (rs->cols_used == UINT16_MAX) return STATUS_GENERAL_ERROR;
  if (rs_is_long_type(type) && !long_slot_ok(elem_len)) return STATUS_GENERAL_ERROR;
  uint16_t total = static_cast<uint16_t>(rs->cols_used + 1);
  ColumnBuffer *cols = static_cast<ColumnBuffer *>(sys_calloc(total, sizeof(ColumnBuffer)));
  if (!cols) return STATUS_NO_MEMORY;
  ColumnBuffer added{type, elem_len, nullptr, nullptr};
  /* Sized for the rows allocated, so every row the other columns can hold
   * has a slot in the new column too. */
  int st = rs_col_alloc(&added, rs->rows_alloc);
  if (st) {
    free(cols);
    return st;
  }
  /* A row set without columns may have no column array at all. */
  if (p) memcpy(cols, rs->cols, p * sizeof(ColumnBuffer));
  cols[p] = added;
  if (rs->cols_used > p) memcpy(cols + p + 1, rs->cols + p, (rs->cols_used - p) * sizeof(ColumnBuffer));
  for (uint16_t c = rs->cols_used; c < rs->col_capacity; c++)
    rs_col_free(&rs->cols[c], rs->rows_alloc);
  free(rs->cols);
  rs->cols = cols;
  rs->cols_used = total;
  rs->col_capacity = total;
  return STATUS_OK;
}

int rs_copy_col(RowSet *dst, const RowSet *src, uint16_t c, uint16_t d) {
  if (!dst || !src || !layout_ok(dst) || !layout_ok(src)) return STATUS_GENERAL_ERROR;
  if (dst == src && c == d) return STATUS_GENERAL_ERROR;
  if (c >= dst->cols_used || d >= src->cols_used) return STATUS_GENERAL_ERROR;
  if (dst->rows_filled > 0 && dst->rows_filled != src->rows_filled) return STATUS_GENERAL_ERROR;
  const ColumnBuffer *sc = &src->cols[d];
  ColumnBuffer *dc = &dst->cols[c];
  if (sc->type != dc->type || sc->elem_len != dc->elem_len) return STATUS_GENERAL_ERROR;
  if (src->rows_filled == 0) return STATUS_OK;
  /* With other columns in use the destination's rows allocated stay (their
   * slots must cover the rows filled); alone, it takes the source's rows. */
  int32_t slots_for = dst->cols_used > 1 ? dst->rows_alloc : src->rows_filled;
  if (slots_for < src->rows_filled) return STATUS_GENERAL_ERROR;
  Slots s;
  int st = copy_column_rows(sc, src->rows_filled, slots_for, false, &s);
  if (st) return st;
  rs_col_free(dc, dst->rows_alloc);
  dc->ind = s.ind;
  dc->data = s.data;
  dst->rows_filled = src->rows_filled;
  dst->rows_alloc = slots_for;
  return STATUS_OK;
}

int rs_get_value(const RowSet *rs, int32_t row, uint16_t col, void *buf, uint32_t *len) {
  /* Only the column asked for is checked: this runs once per value. */
  if (!rs || !len || col >= rs->cols_used || rs->cols_used > rs->col_capacity || !rs->cols ||
      row < 0 || row >= rs->rows_filled || rs->rows_filled > rs->rows_alloc)
    return STATUS_GENERAL_ERROR;
  const ColumnBuffer *c = &rs->cols[col];
  if (!c->data || !c->ind || (rs_is_long_type(c->type) && !long_slot_ok(c->elem_len)))
    return STATUS_GENERAL_ERROR;
  if (*len == 0) return STATUS_OK;
  if (!buf) return STATUS_GENERAL_ERROR;
  if (c->ind[row] == -1) {
    *len = 0;
    return STATUS_OK;
  }
  const unsigned char *p = rs_slot(c, row);
  size_t el = c->elem_len;
  const void *from = p;
  size_t n = el;
  /* Counts are bounded by the slot, so a damaged count never reads past it. */
  auto bounded = [](size_t count, size_t room) { return count < room ? count : room; };
  switch (c->type) {
    case RST_LONGCHAR: case RST_LONGBINARY: case RST_LONGWCHAR: {
      const LongValue *lv = long_at(c, row);
      from = lv->buf;
      n = lv->buf ? long_payload(c->type, lv->size) : 0;
      break;
    }
    case RST_STRING: {
      const void *z = memchr(p, 0, el);
      n = z ? static_cast<size_t>(static_cast<const unsigned char *>(z) - p) : el;
      break;
    }
    case RST_VARCHAR8: case RST_VARBIN8:
      from = p + 1;
      n = el >= 1 ? bounded(p[0], el - 1) : 0;
      break;
    case RST_VARCHAR16: case RST_VARBIN16:
      from = p + 2;
      n = el >= 2 ? bounded(get_u16(p), el - 2) : 0;
      break;
    case RST_VARCHAR32: case RST_VARBIN32:
      from = p + 4;
      n = el >= 4 ? bounded(get_u32(p), el - 4) : 0;
      break;
    case RST_WSTRING: {
      size_t chars = 0;
      while (chars < el / 4) {
        int32_t ch;
        memcpy(&ch, p + chars * 4, 4);
        if (ch == 0) break;
        chars++;
      }
      n = chars * 4;
      break;
    }
    case RST_WVARCHAR32:
      from = p + 4;
      n = el >= 4 ? bounded(get_u32(p), (el - 4) / 4) * 4 : 0;
      break;
    default: break;
  }
  if (n > *len) n = *len;
  if (n) memcpy(buf, from, n);
  *len = static_cast<uint32_t>(n);
  return STATUS_OK;
}

/* ---- column descriptors -------------------------------------------------- */

ColumnDescriptor *coldescs_alloc(size_t n) {
  return static_cast<ColumnDescriptor *>(sys_calloc(n ? n : 1, sizeof(ColumnDescriptor)));
}

void coldescs_free(ColumnDescriptor *descs, size_t n) {
  if (!descs) return;
  for (size_t i = 0; i < n; i++) {
    char *s[4] = {descs[i].qualifier, descs[i].owner, descs[i].table, descs[i].column};
    for (int k = 0; k < 4; k++) {
      bool seen = false;
      for (int j = 0; j < k; j++) seen = seen || s[j] == s[k];
      if (!seen) free(s[k]);
    }
  }
  free(descs);
}

/* ---- status row sets --------------------------------------------------- */

namespace {

uint16_t *new_statuses(int32_t n) {
  auto *st = static_cast<uint16_t *>(sys_malloc(static_cast<size_t>(n) * sizeof(uint16_t)));
  if (st)
    for (int32_t i = 0; i < n; i++) st[i] = SRS_NO_ROW;
  return st;
}

}  // namespace

int srs_create(StatusRowSet **out, int32_t n) {
  if (!out) return STATUS_GENERAL_ERROR;
  *out = nullptr;
  if (n <= 0) return STATUS_GENERAL_ERROR;
  auto *srs = static_cast<StatusRowSet *>(sys_calloc(1, sizeof(StatusRowSet)));
  if (!srs) return STATUS_NO_MEMORY;
  srs->statuses = new_statuses(n);
  if (!srs->statuses) {
    free(srs);
    return STATUS_NO_MEMORY;
  }
  srs->count = n;
  *out = srs;
  return STATUS_OK;
}

int srs_reset(StatusRowSet *srs, int32_t n) {
  if (!srs || n <= 0) return STATUS_GENERAL_ERROR;
  uint16_t *st = new_statuses(n);
  if (!st) return STATUS_NO_MEMORY;
  srs_clear(srs);
  srs->statuses = st;
  srs->count = n;
  return STATUS_OK;
}

void srs_clear(StatusRowSet *srs) {
  if (!srs) return;
  rs_free(&srs->rows);
  free(srs->statuses);
  srs->statuses = nullptr;
  srs->count = 0;
}

void srs_destroy(StatusRowSet **srs) {
  if (!srs || !*srs) return;
  srs_clear(*srs);
  free(*srs);
  *srs = nullptr;
}

/* ---- column attributes ------------------------------------------------- */

namespace {

bool same_value(const ColumnAttr *a, const ColumnAttr *b) {
  if (a->kind != b->kind) return false;
  switch (a->kind) {
    case COLATTR_STRING: return a->value.str == b->value.str; /* the same instance */
    case COLATTR_I32: return a->value.i32 == b->value.i32;
    case COLATTR_U32: return a->value.u32 == b->value.u32;
    case COLATTR_DOUBLE: return a->value.dbl == b->value.dbl;
    default: return false;
  }
}

}  // namespace

int colattr_scan(size_t count, const ColumnAttr *list, size_t limit, ColumnAttr *out, int mode) {
  if (!list || count == 0) return 0;
  if (out && limit == 0) return 0;
  int current = list[0].attribute < 0 ? -list[0].attribute : list[0].attribute;
  const ColumnAttr *deflt = nullptr;
  size_t emitted = 0;
  for (size_t i = 0; i < count; i++) {
    const ColumnAttr *e = &list[i];
    if (e->attribute < 0) continue;
    if (e->attribute == current) {
      if (e->column == 0) {
        deflt = e;
      } else if (deflt && same_value(deflt, e)) {
        continue;
      }
    } else {
      deflt = e->column == 0 ? e : nullptr;
      current = e->attribute;
    }
    emitted++;
    if (!out) continue;
    ColumnAttr copy = *e;
    if (mode == COLATTR_DUP && e->kind == COLATTR_STRING && e->value.str) {
      copy.value.str = sys_strdup(e->value.str);
      if (!copy.value.str) {
        for (size_t k = 0; k + 1 < emitted; k++)
          if (out[k].kind == COLATTR_STRING) {
            free(out[k].value.str);
            out[k].value.str = nullptr;
          }
        return -1;
      }
    }
    out[emitted - 1] = copy;
    if (emitted == limit) break;
  }
  return emitted > INT_MAX ? INT_MAX : static_cast<int>(emitted);
}

int colattr_extract(size_t count, const ColumnAttr *list, uint16_t *out_count, ColumnAttr **out,
                    int mode) {
  if (out_count) *out_count = 0;
  if (out) *out = nullptr;
  if (!out_count || !out) return STATUS_GENERAL_ERROR;
  if (count == 0 || !list) return STATUS_OK;
  int n = colattr_scan(count, list, 0, nullptr, mode);
  if (n <= 0) return STATUS_OK;
  /* The reply counts attributes in 16 bits. */
  if (n > UINT16_MAX) n = UINT16_MAX;
  auto *arr = static_cast<ColumnAttr *>(sys_calloc(static_cast<size_t>(n), sizeof(ColumnAttr)));
  if (!arr) return STATUS_NO_MEMORY;
  int got = colattr_scan(count, list, static_cast<size_t>(n), arr, mode);
  if (got < 0) {
    free(arr);
    return STATUS_NO_MEMORY;
  }
  *out = arr;
  *out_count = static_cast<uint16_t>(got);
  return STATUS_OK;
}

/* ---- small helpers ------------------------------------------------------ */

int text_copy_out(const char *src, char *buf, uint16_t size, uint16_t *len) {
  if (!src || !buf) return -1;
  size_t n = strlen(src);
  if (n + 1 <= size) {
    memcpy(buf, src, n + 1);
    if (len) *len = static_cast<uint16_t>(n);
    return 0;
  }
  if (size == 0) {
    if (len) *len = 0;
    return -1;
  }
  memcpy(buf, src, size - 1u);
  buf[size - 1] = '\0';
  if (len) *len = static_cast<uint16_t>(size - 1);
  return -1;
}

void free_str_pair(StrPair *pair) {
  if (!pair) return;
  free(pair->name);
  free(pair->text);
  pair->name = nullptr;
  pair->text = nullptr;
}

void strvec_free(MessageTexts *texts) {
  if (!texts) return;
  if (texts->texts)
    for (uint32_t i = 0; i < texts->count; i++) free(texts->texts[i]);
  free(texts->texts);
  texts->texts = nullptr;
  texts->count = 0;
}
