#ifndef QMR_SUPPORT_UTF8_H
#define QMR_SUPPORT_UTF8_H
/* Conversions between 32-bit wide text (wchar_t, the in-memory form of wide
 * values), 16-bit wide text, UTF-8 and the locale's multibyte form, and UTF-8
 * case mapping. Bounded writers never split a character; decoders stop at
 * the first bad sequence and never read past a given byte count or a NUL.
 * Nothing here logs or ends the process: _dup results come from malloc, are
 * freed by the caller with free(), and are null when memory runs out. */
#include <cstddef>
#include <cstdint>

/* Length argument meaning "up to the terminating NUL". */
enum { UTF8_NTS = -3 };

/* ucs4: 32-bit text; the platform's wchar_t is a signed 32-bit value. */
static_assert(sizeof(wchar_t) == 4 && static_cast<wchar_t>(-1) < 0,
              "32-bit wide text needs a signed 32-bit wchar_t");

/* Progress counters are 16 bits wide. A bounded encoder or decoder that is
 * given one does at most 65535 characters (or bytes) per call, so the counter
 * always tells exactly how far it got; buffer-filling forms saturate it. */

/* --- Used by the agent --------------------------------------------------- */

/* UTF-8 bytes needed for count characters (or up to the NUL), without a NUL;
 * 0 for null text or a count of 0 or less (other than UTF8_NTS). */
long ucs4_utf8_size(const wchar_t *text, long count);
/* Characters of UTF-8 text: the first byte and every later byte that is not
 * a continuation byte; 0 when the first byte is NUL. */
long utf8_char_count(const char *text, long count);
/* Bytes of the longest prefix of the n bytes of UTF-8 text that ends
 * after a whole character and takes at most cap bytes: n when n <= cap,
 * else cap less the continuation bytes (10xxxxxx) that begin the cut-off
 * part. */
size_t utf8_prefix_len(const char *text, size_t n, size_t cap);
/* Encodes characters while some remain and the next fits whole; no NUL.
 * Returns bytes written; *chars_done (optional) gets characters encoded. */
long ucs4n_to_utf8(const wchar_t *text, long n, char *out, long capacity,
                   uint16_t *chars_done);
char *ucs4_to_utf8_dup(const wchar_t *text);
/* With a count every value is encoded, a zero value as a zero byte. */
char *ucs4n_to_utf8_dup(const wchar_t *text, long count);
/* NUL-terminated UTF-8 into at most capacity characters, no terminator
 * written. Returns characters stored. */
long utf8_to_ucs4(const char *text, wchar_t *out, long capacity);
/* nbytes of UTF-8 (NUL bytes are characters of value 0) into at most
 * capacity characters; a character that would pass nbytes is left for the
 * next call. Returns characters stored; *bytes_taken (optional) gets the
 * bytes those characters took. */
long utf8n_to_ucs4(const char *bytes, wchar_t *out, long nbytes, long capacity,
                   uint16_t *bytes_taken);
/* New zero-filled array of utf8_char_count + 1 units. */
wchar_t *utf8_to_ucs4_dup(const char *text);
/* Locale text into UTF-8 in out (bounded, NUL-terminated). Returns out;
 * a null out or text, capacity 0 or a failed conversion leave out as is. */
char *mbs_to_utf8(char *out, const char *mbs, long capacity);
/* Upper/lower-case UTF-8 in place (bounded, NUL-terminated); returns buf.
 * Text that is not valid UTF-8 is cut at its first bad byte. */
char *utf8_upper(char *buf, long capacity);
char *utf8_lower(char *buf, long capacity);
/* Wide text into a new locale string; a character that the locale cannot
 * represent becomes "?". */
char *wcsn_to_mbs_dup(const wchar_t *wcs, long count);
char *wcs_to_mbs_dup(const wchar_t *wcs);
/* Locale text (nbytes or UTF8_NTS) into a new wide string of nbytes + 1
 * zero-filled units; an invalid or incomplete sequence ends the result. */
wchar_t *mbsn_to_wcs_dup(const char *mbs, long nbytes);

/* --- Further conversions -------------------------------------------------- */

/* The _buf forms write a NUL: the whole result when it fits with its NUL
 * (answer 0), else as many whole characters as fit in capacity - 1 units
 * (answer -1; capacity 0 writes nothing and answers -1). */
long ucs4_to_utf8(const wchar_t *text, char *out, long capacity);
int ucs4_to_utf8_buf(const wchar_t *text, char *out, long capacity,
                     uint16_t *bytes_written);
long ucs2_utf8_size(const uint16_t *text, long count);
long ucs2_to_utf8(const uint16_t *text, char *out, long capacity);
int ucs2_to_utf8_buf(const uint16_t *text, char *out, long capacity,
                     uint16_t *bytes_written);
char *ucs2_to_utf8_dup(const uint16_t *text);
long ucs2_length(const uint16_t *text);
int utf8_to_ucs4_buf(const char *text, wchar_t *out, long capacity,
                     uint16_t *chars_stored);
/* *total gets the decoded length of the whole text first; a null out only
 * measures (answer 0). */
int utf8_to_ucs4_sized(const char *text, wchar_t *out, long capacity,
                       uint16_t *total);
wchar_t *utf8_to_ucs4_copy(const char *text, wchar_t *out, long capacity);
/* out must hold utf8_char_count(text) + 1 units. */
wchar_t *utf8_to_ucs4_copy_all(const char *text, wchar_t *out);
wchar_t *utf8n_to_ucs4_dup(const char *bytes, long count);
/* 16-bit output keeps the low 16 bits of a character above 0xFFFF. */
long utf8_to_ucs2(const char *text, uint16_t *out, long capacity);
uint16_t *utf8_to_ucs2_dup(const char *text);
int ucs4_copy_buf(const wchar_t *text, wchar_t *out, uint16_t capacity,
                  uint16_t *chars_copied);
int ucs4_copy_sized(const wchar_t *text, wchar_t *out, uint16_t capacity,
                    uint16_t *total);
/* capacity_bytes / 4 wide units; *wide_bytes gets 4 times the number of
 * wide characters of the whole text. */
int mbs_to_wcs_buf(const char *mbs, wchar_t *out, long capacity_bytes,
                   uint16_t *wide_bytes);
/* Whole text with NUL, else capacity units without NUL; returns out. */
wchar_t *mbs_to_wcs_copy(const char *mbs, wchar_t *out, long capacity);
/* out must hold the wide length of mbs + 1 units. */
wchar_t *mbs_to_wcs_copy_all(const char *mbs, wchar_t *out);
/* Whole text with NUL, else as many whole characters as fit in capacity
 * bytes, without NUL; returns out. */
char *wcs_to_mbs_copy(const wchar_t *wcs, char *out, long capacity);

/* --- Case tables (generated) ---------------------------------------------- */

/* One simple case mapping: code maps to code + diff. */
struct CaseMapRow {
  int32_t code;
  int32_t diff;
};

extern const CaseMapRow utf8_upper_table[];
extern const size_t utf8_upper_table_rows;
extern const CaseMapRow utf8_lower_table[];
extern const size_t utf8_lower_table_rows;

#endif
