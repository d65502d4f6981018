#ifndef QMR_AGENT_ROWSET_H
#define QMR_AGENT_ROWSET_H
/* Columnar row buffers (RowSet), result-column descriptions, per-row status
 * row sets and column-attribute lists. Invariant: columns in use <= column
 * capacity, rows filled <= rows allocated, and every column in use holds
 * slots and indicators for at least the rows allocated; a long value
 * (types 15, 16, 26) owns its buffer, which exactly one slot points to. */
#include <cstddef>
#include <cstdint>

/* Row-set operations answer STATUS_GENERAL_ERROR for a bad argument,
 * mismatching layouts or a position outside, STATUS_NO_MEMORY when memory
 * runs out or a size does not fit size_t. */
#include "support/status.h"

/* What a column slot holds; the codes travel on the wire. */
enum RowSetType : int32_t {
  RST_NONE = 0,        /* no value, 1 byte */
  RST_CHAR = 1,        /* fixed characters, n bytes */
  RST_UTINYINT = 2,    /* unsigned 8-bit */
  RST_STINYINT = 3,    /* signed 8-bit */
  RST_SHORT = 4,       /* signed 16-bit */
  RST_LONG = 5,        /* signed 32-bit */
  RST_BIT = 6,         /* unsigned 8-bit */
  RST_USHORT = 7,      /* unsigned 16-bit */
  RST_ULONG = 8,       /* unsigned 32-bit */
  RST_FLOAT = 9,       /* float */
  RST_DOUBLE = 10,     /* double */
  RST_DATE = 11,       /* RsDate */
  RST_TIME = 12,       /* RsTime */
  RST_TIMESTAMP = 13,  /* RsTimestamp */
  RST_BINARY = 14,     /* fixed binary, n bytes */
  RST_LONGCHAR = 15,   /* LongValue, size in bytes, buffer terminated */
  RST_LONGBINARY = 16, /* LongValue, size in bytes */
  RST_STRING = 17,     /* terminated string, n + 1 bytes */
  RST_VARCHAR8 = 18,   /* u8 count, then characters */
  RST_VARCHAR16 = 19,  /* u16 count, then characters */
  RST_VARCHAR32 = 20,  /* u32 count, then characters */
  RST_VARBIN8 = 21,    /* u8 count, then bytes */
  RST_VARBIN16 = 22,   /* u16 count, then bytes */
  RST_VARBIN32 = 23,   /* u32 count, then bytes */
  RST_WCHAR = 24,      /* fixed wide characters, 4n bytes */
  RST_WSTRING = 25,    /* terminated wide string, 4n + 4 bytes */
  RST_LONGWCHAR = 26,  /* LongValue, size in characters, buffer terminated */
  RST_WVARCHAR32 = 27, /* u32 character count, then wide characters */
  RST_MAX = 27,        /* highest valid code */
};

/* Slot layouts of the date and time types (types 11, 12, 13). */
struct RsDate {
  int16_t year;
  uint16_t month, day;
};
struct RsTime {
  uint16_t hour, minute, second;
};
struct RsTimestamp {
  int16_t year;
  uint16_t month, day, hour, minute, second;
  uint32_t fraction;
};

/* The slot of a long column. buf is owned (malloc'd) and may be present for
 * any size, also 0; a NULL long value holds no buffer. */
struct LongValue {
  uint32_t size; /* bytes (15, 16) or characters (26) */
  void *buf;
};
static_assert(sizeof(LongValue) == 16, "a long value fills a 16-byte slot");

/* Slots of RS_WIDE_SLOT_LEN bytes or more (a text declared thousands of
 * characters long) are wide: the row-set operations copy, clear and compare
 * such a slot by the bytes of its value, and once a wide column's slots take
 * RS_MAPPED_BLOCK_BYTES they are mapped memory, which commits only the pages
 * written. Every slot holds its value at its start and zeros after it. */
enum : uint32_t { RS_WIDE_SLOT_LEN = 4096, RS_MAPPED_BLOCK_BYTES = 1u << 20 };

struct ColumnBuffer {
  uint32_t type;     /* RowSetType */
  uint32_t elem_len; /* bytes per row slot; fixed while the column holds slots */
  int16_t *ind;      /* one per allocated row: -1 NULL, 0 value present */
  unsigned char *data; /* rows allocated * elem_len + 1 bytes, zero-filled; only
                          the row-set operations allocate and release it */
};

struct RowSet {
  uint16_t col_capacity; /* entries of cols */
  int32_t rows_alloc;    /* rows with slots in every column in use */
  uint16_t cols_used;    /* columns described and allocated */
  int32_t rows_filled;   /* rows holding data */
  ColumnBuffer *cols;    /* owned */
};

/* Address of row r's slot in column c (no checks). */
inline unsigned char *rs_slot(const ColumnBuffer *c, int32_t r) {
  return c->data + static_cast<size_t>(r) * c->elem_len;
}
inline bool rs_is_long_type(uint32_t type) {
  return type == RST_LONGCHAR || type == RST_LONGBINARY || type == RST_LONGWCHAR;
}

/* ---- Row sets --------------------------------------------------------
 * All operations answer STATUS_OK, STATUS_GENERAL_ERROR or STATUS_NO_MEMORY and allocate with the
 * system allocator (malloc/calloc/free); failures are answered, never fatal,
 * and leave the row set as it was. A RowSet record passed by value pointer
 * may live anywhere but must start zeroed; a record handed over through
 * RowSet** (rs_dup, rs_clone_layout, rs_reverse) is malloc'd and released
 * with rs_destroy. */

/* Room for n columns (n zeroed entries, none for 0); no columns in use, no
 * rows. The record must hold nothing (zeroed or after rs_free). */
int rs_init(RowSet *rs, uint16_t n);
/* Slots (all zero) and indicators (all -1) for n rows in every column in
 * use, replacing any the columns held; rows allocated := n, rows filled 0. */
int rs_alloc_rows(RowSet *rs, int32_t n);
/* Slots (n * elem_len + 1 bytes, zeroed) and indicators (-1) for n rows of
 * a column that holds none; n = 0 leaves both absent. */
int rs_col_alloc(ColumnBuffer *col, int32_t n);
/* Grows a column's slots from have rows to n (new slots zeroed, new
 * indicators -1), keeping the rows it held; have = 0 is rs_col_alloc. On
 * failure (16) the column keeps a valid block of at least have rows. */
int rs_col_grow(ColumnBuffer *col, int32_t have, int32_t n);
/* The leading bytes of slot r that hold its value: a wide slot's value
 * (its count and units, or a terminated text with its terminator), every
 * other slot whole. */
size_t rs_value_bytes(const ColumnBuffer *col, int32_t r);
/* Slot r of dst := the value of slot s of src, a column of the same type
 * that is not long, whose slots are at least rs_value_bytes of that value
 * long (a slot of the same length, or one sized to the value); the bytes
 * the slot held beyond the value are cleared. STATUS_GENERAL_ERROR
 * otherwise, with nothing copied. */
int rs_copy_slot(ColumnBuffer *dst, int32_t r, const ColumnBuffer *src, int32_t s);
/* Slot i of a and slot j of b, columns of one type that is not long, hold
 * the same value: slots of one length compared whole, a wide slot by its
 * value's bytes; slots of other lengths never. */
bool rs_slots_equal(const ColumnBuffer *a, int32_t i, const ColumnBuffer *b, int32_t j);
/* Slot r of a column that is not long cleared to zero (a wide slot by its
 * value's bytes). */
void rs_clear_slot(ColumnBuffer *col, int32_t r);
/* Releases the column's slots and indicators and, for long types, the
 * buffers of its first n rows; keeps type and element length. */
void rs_col_free(ColumnBuffer *col, int32_t n);
/* Releases every column of the capacity and the array; counts become 0.
 * The record itself is not released. */
void rs_free(RowSet *rs);
/* rs_free, then releases a malloc'd record and nulls the pointer. */
void rs_destroy(RowSet **rs);
/* Element length of a type for a declared length n (saturates at
 * UINT32_MAX; rs_type_size_checked says when the length does not fit). */
uint32_t rs_type_size(uint32_t type, uint32_t n);
bool rs_type_size_checked(uint32_t type, uint32_t n, uint32_t *out);

struct ColumnDescriptor;
/* One column per descriptor (its wire type, rs_type_size(type, buffer
 * length)), slots for n rows. The row set's previous content is released. */
int rs_from_coldescs(const ColumnDescriptor *descs, uint16_t count, int32_t n, RowSet *rs);
/* Fixed character/binary/wide column c shorter than n becomes a counted
 * column (1 -> 20, 14 -> 23, 24 -> 27) holding the same values. */
int rs_widen_col(RowSet *rs, uint16_t c, uint32_t n);
/* Inserts an empty (NULL) row at position p <= rows filled. */
int rs_insert_row(RowSet *rs, int32_t p);
/* *equal := 1 when row i of a equals row j of b, else 0. Indicators take
 * part: a NULL value equals only a NULL value (two NULLs are equal whatever
 * their slots hold); non-NULL values compare as their types say. */
int rs_rows_equal(const RowSet *a, int32_t i, const RowSet *b, int32_t j, int *equal);
/* Deep copy into a new record; rows allocated of the copy = rows filled. */
int rs_dup(RowSet **out, const RowSet *src);
/* Copies source row s into destination row r (r at or beyond the rows
 * filled appends). With move the source's long buffers pass over and the
 * source's long values become empty; without, long buffers are copied. */
int rs_put_row(RowSet *dst, RowSet *src, int32_t r, int32_t s, int move);
/* Appends all rows of src; src's long buffers move to dst (emptied in src). */
int rs_append_rows(RowSet *dst, RowSet *src);
/* dst's columns become src's columns followed by its own; src keeps its
 * column types but loses slots and rows (its row counts become 0). */
int rs_append_cols(RowSet *dst, RowSet *src);
/* *inout (released first) or a new record gets the model's columns and
 * empty slots for n rows. */
int rs_clone_layout(RowSet **inout, const RowSet *model, int32_t n);
/* Replaces *inout by a copy with its rows in reverse order. */
int rs_reverse(RowSet **inout);
int rs_delete_col(RowSet *rs, uint16_t c);
/* Column info of a column in use. */
int rs_col_info(const RowSet *rs, uint16_t c, uint32_t *type, uint32_t *elem_len);
/* New column at p <= columns in use with NULL slots for the rows allocated;
 * afterwards the capacity equals the columns in use. */
int rs_insert_col(RowSet *rs, uint16_t p, uint32_t type, uint32_t elem_len);
/* Column c of dst := a copy of column d of src (rows filled follow src). */
int rs_copy_col(RowSet *dst, const RowSet *src, uint16_t c, uint16_t d);
/* Copies at most *len bytes of one value into buf; *len := bytes copied
 * (0 for NULL). */
int rs_get_value(const RowSet *rs, int32_t row, uint16_t col, void *buf, uint32_t *len);
/* The bytes of a narrow text of n bytes that a cut to at most cap bytes
 * keeps (arg: the cut's own). */
typedef size_t (*RsTextCut)(const char *text, size_t n, size_t cap, void *arg);
/* Cuts every character and binary value to at most m bytes/characters,
 * widening fixed-length columns longer than m first. A narrow text keeps
 * what cut keeps of it (null: the longest prefix of whole UTF-8
 * characters), so that it ends after a whole character; binary values are
 * cut at m bytes, wide ones at m characters. cut_cols (one flag per column
 * in use; null: every column) names the columns whose values are
 * characters or bytes: a terminated string (type 17) may as well carry a
 * number as text, which no maximum length cuts. */
int rs_apply_max_length(RowSet *rs, uint32_t m, RsTextCut cut = nullptr, void *arg = nullptr,
                        const uint8_t *cut_cols = nullptr);

/* Test aid: the n-th following allocation of this module (0 = the next)
 * fails; a negative n turns failures off. Not for production use. */
void rs_test_fail_alloc_after(int n);

/* ---- Column descriptors ---------------------------------------------- */

enum { COLDESC_NAME_MAX = 40 };

/* Flags: nullable in bits 0-3, updatable in bits 4-5. */
enum {
  COLDESC_NULLABLE_MASK = 0x0F,
  COLDESC_UPDATABLE_SHIFT = 4,
  COLDESC_UPDATABLE_MASK = 0x30,
  COLDESC_READ_ONLY = 1, /* updatable values */
  COLDESC_WRITABLE = 2,
  COLDESC_UPDATABLE_UNKNOWN = 3,
};

/* Description of a result column or parameter, fields in wire order. The
 * four strings are owned (malloc'd) and released by coldescs_free. */
struct ColumnDescriptor {
  char name[COLDESC_NAME_MAX + 1]; /* the name as described */
  char *qualifier;                 /* catalog of the column's table */
  char *owner;                     /* schema of the column's table */
  char *table;                     /* table name */
  char *column;                    /* column name (label without a name, or base name) */
  int16_t sql_type_desc;           /* SQL type as described */
  int32_t sql_type;                /* SQL type as reported */
  int32_t flags;                   /* COLDESC_* */
  uint32_t col_size;
  uint16_t scale;
  uint32_t display_size;
  int32_t wire_type;   /* RowSetType of the value */
  uint32_t buffer_len; /* declared length for rs_type_size */
};

/* Zeroed array of n descriptors (at least one); null without memory. */
ColumnDescriptor *coldescs_alloc(size_t n);
/* Releases the four strings of each of the n descriptors (a string shared
 * by two fields of one descriptor once), then the array. */
void coldescs_free(ColumnDescriptor *descs, size_t n);

/* ---- Status row sets -------------------------------------------------- */

enum { SRS_NO_ROW = 3 };

/* Row statuses and the rows they describe; a new or reset record has every
 * status SRS_NO_ROW and a row set without columns. Owned by whoever got it
 * from srs_create; released with srs_destroy. */
struct StatusRowSet {
  uint16_t *statuses; /* count entries, owned */
  RowSet rows;        /* owned */
  int32_t count;
};

int srs_create(StatusRowSet **out, int32_t n);
int srs_reset(StatusRowSet *srs, int32_t n);
void srs_clear(StatusRowSet *srs);
void srs_destroy(StatusRowSet **srs);

/* ---- Column attributes ------------------------------------------------ */

enum {
  COLATTR_STRING = 0,
  COLATTR_I32 = 1,
  COLATTR_U32 = 2,
  COLATTR_DOUBLE = 3,
};

/* One attribute of one result column; column 0 applies to every column,
 * a negative attribute number marks an entry to be left out. */
struct ColumnAttr {
  uint16_t column;
  int16_t attribute;
  int16_t kind; /* COLATTR_* */
  union {
    char *str; /* owned */
    int32_t i32;
    uint32_t u32;
    double dbl;
  } value;
};

/* Copy modes: COLATTR_SHARE leaves the strings shared with the list (they
 * pass to whoever releases the output), COLATTR_DUP duplicates them. */
enum { COLATTR_SHARE = 1, COLATTR_DUP = 2 };

/* Number of entries emitted from the first count of list (per-column
 * entries equal to their attribute's column-0 default are dropped); with
 * an output array, copies at most limit of them. -1 when a duplicate
 * string cannot be allocated (nothing duplicated is left behind). */
int colattr_scan(size_t count, const ColumnAttr *list, size_t limit, ColumnAttr *out, int mode);
/* *out := a new array of the emitted entries, *out_count its length
 * (both empty for none). STATUS_OK or STATUS_NO_MEMORY. */
int colattr_extract(size_t count, const ColumnAttr *list, uint16_t *out_count, ColumnAttr **out,
                    int mode);

/* ---- Small records and helpers ---------------------------------------- */

/* Messages of one reply: native code of the first and the owned texts. */
struct MessageTexts {
  int32_t native_code;
  uint32_t count;
  char **texts;
};

/* A name and a text, both owned. */
struct StrPair {
  char *name;
  char *text;
};

/* Copies src into buf of size bytes: 0 when it fits with its terminator
 * (*len := its length), else -1 after copying size - 1 bytes and a
 * terminator (*len := size - 1, 0 for size 0). -1 for absent src or buf.
 * len may be null. */
int text_copy_out(const char *src, char *buf, uint16_t size, uint16_t *len);
void free_str_pair(StrPair *pair);
void strvec_free(MessageTexts *texts);

#endif
