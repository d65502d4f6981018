#ifndef QMR_JDBC_J_FETCH_H
#define QMR_JDBC_J_FETCH_H
/* Inside the forward fetch: the row-slot helpers shared by the per-value
 * reader (j-fetch.cpp) and the row-set reader (j-rowreader.cpp). A value
 * never goes past its slot; a text is cut at a character boundary. */
#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "agent/rowset.h"
#include "jdbc/j-records.h"

namespace jfetch {


/* Units read for a text slot of cap bytes (UTF-8) or cap characters
 * (32-bit): one more than can fit, so a cut is known to be one. */
inline jsize utf8_unit_limit(size_t cap) {
  return cap > 0x3FFFFFFF ? 0x3FFFFFFF : static_cast<jsize>(cap) + 1;
}
inline jsize ucs4_unit_limit(size_t cap) {
  return cap > 0x1FFFFFFF ? 0x3FFFFFFF : static_cast<jsize>(cap * 2);
}

/* Where a text or binary value goes in its row slot: `hdr` bytes of count
 * first (0, 1, 2 or 4), room for `room` bytes (UTF-8, binary) or 32-bit
 * characters (wide), then a NUL when `terminate`. */
struct SlotShape {
  size_t hdr, room;
  bool wide, terminate;
};

/* The shape of a slot of el bytes of a text or binary column; false when
 * the type has none or the slot cannot hold even its count (nothing is
 * stored then). A terminated wide slot keeps its last character for the
 * terminator. */
bool slot_shape(uint32_t type, size_t el, SlotShape *s);

/* Units read for a text value going into the shape. */
inline jsize unit_limit(const SlotShape &s) {
  return s.wide ? ucs4_unit_limit(s.room) : utf8_unit_limit(s.room);
}

/* Ends a value of w bytes or characters in its slot: its NUL or its count. */
void finish_slot(unsigned char *slot, const SlotShape &s, size_t w);

/* How a String becomes a narrow text: from its UTF-16 units in UTF-8 mode
 * (a lone surrogate unit as its three-byte form, which the agent reads
 * back as that unit) and with a UTF-8 default charset (a lone unit as '?',
 * as String.getBytes() writes it), else through String.getBytes(). Wide
 * texts are always made from the units (a lone unit as its value). */
enum NarrowText { NARROW_BYTES = 0, NARROW_PLATFORM_UTF8 = 1, NARROW_UTF8_MODE = 2 };
/* The way of a statement's or connection's mode. */
NarrowText narrow_text(JNIEnv *env, int mode);

/* A text value of n units (more: it goes on past them) into its slot
 * (narrow: made as nt says); true when it did not fit whole (it is then
 * cut). */
bool put_text(unsigned char *slot, const SlotShape &s, const jchar *u, jsize n, bool more, NarrowText nt);

/* A String (null: the empty text) into a text slot of shape s, cut after
 * its last whole character that fits (*cut then): from the String's units,
 * or for a narrow slot with NARROW_BYTES from the default charset's bytes.
 * 0, or 15 when the bytes cannot be had (nothing posted). */
int put_string(JNIEnv *env, jstring str, NarrowText nt, unsigned char *slot, const SlotShape &s, bool *cut);

/* Date, time and timestamp fields (year, month, day, hours, minutes,
 * seconds, fraction) into the slot of a column of that type. */
void put_datetime(uint32_t type, unsigned char *slot, const int f[7]);

/* Result columns (1-based) whose driver refused java.time values in the
 * statement's current result: the per-value reader then reads them with
 * the java.sql getters. Forgotten with the result (jstmt_fetch_release). */
bool java_time_refused(JStmt *stmt, int jcol);
void refuse_java_time(JStmt *stmt, int jcol);

/* One fetch of one statement. */
struct Reader {
  JNIEnv *env;
  JStmt *stmt;
  JWrapCtx ctx;
  NarrowText narrow; /* how narrow texts are made */
  jobject tz;       /* the VM's default TimeZone, once a value needed it */
  bool truncated;   /* a text was cut to its slot (the fetch answers 19) */
  int32_t row;      /* the row the per-value reader is reading */
  int32_t rows;     /* rows of the fetch's row set */
  int32_t col = -1; /* the result column the per-value reader is reading */
};

/* Notes that a text of row `row`, result column `col`, of the fetch's row
 * set was cut to its slot: the fetch answers 19, and the statement's
 * cut_rows says which rows. A column the cursor layer added to its own
 * SELECT (JStmt::layer_cols) is not noted, but for cut_col_last. */
void mark_cut(Reader *r, int32_t row, int32_t col);

/* Reads up to `wanted` rows through the statement's row-set reader.
 * Answers -1 when the reader cannot be used (nothing was read: the caller
 * reads value by value), else the rows stored, with *status set. */
int32_t fetch_batch(Reader *r, jobject rs, RowSet *out, int first_col, int ncols, int redirect,
                    uint32_t wanted, int *status);

}  // namespace jfetch

#endif
