/* UTF-8 encoders and decoders for 32- and 16-bit wide text, conversions
 * through the C library's current LC_CTYPE, and UTF-8 case mapping by the
 * generated Unicode 3.2.0 tables. Invariant: no writer ever stores a partial
 * character or passes its capacity, and no reader looks past a NUL (for
 * terminated text) or past the byte count it was given. */
#include "support/utf8.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

constexpr size_t kNoLimit = SIZE_MAX;
constexpr size_t kCounterMax = 0xFFFF;

void set_counter(uint16_t *counter, size_t value) {
  if (counter) *counter = static_cast<uint16_t>(value > kCounterMax ? kCounterMax : value);
}

/* A length argument: UTF8_NTS, or a count where 0 or less means nothing. */
struct Span {
  bool to_nul;
  size_t n;
};

Span span_of(long count) {
  if (count == UTF8_NTS) return {true, kNoLimit};
  return {false, count > 0 ? static_cast<size_t>(count) : 0};
}

size_t cap_of(long capacity) { return capacity > 0 ? static_cast<size_t>(capacity) : 0; }

/* Code point of one wide unit; a negative wchar_t becomes a value above
 * U+1FFFFF and so encodes as "?". */
inline uint32_t code_of(wchar_t c) { return static_cast<uint32_t>(c); }
inline uint32_t code_of(uint16_t c) { return c; }

inline size_t utf8_len(uint32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  if (c <= 0x1FFFFF) return 4;
  return 1;
}

/* Writes the utf8_len(c) bytes of c. */
inline void utf8_put(uint32_t c, char *out) {
  unsigned char *o = reinterpret_cast<unsigned char *>(out);
  if (c < 0x80) {
    o[0] = static_cast<unsigned char>(c);
  } else if (c < 0x800) {
    o[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    o[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    o[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  } else if (c <= 0x1FFFFF) {
    o[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    o[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  } else {
    o[0] = '?';
  }
}

/* Decodes one character from at most avail bytes. Returns the bytes it
 * took, 0 for a bad sequence, or -1 when the character would need more than
 * avail bytes. Continuation bytes are read one at a time, so a NUL (not a
 * continuation byte) stops the read before anything beyond it. */
int utf8_get(const unsigned char *p, size_t avail, uint32_t *out) {
  unsigned char b = p[0];
  size_t len;
  uint32_t c;
  if (b < 0x80) {
    *out = b;
    return 1;
  } else if (b >= 0xC0 && b <= 0xDF) {
    len = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF7) {
    len = 4;
    c = b & 0x07;
  } else {
    return 0;
  }
  for (size_t i = 1; i < len; i++) {
    if (i >= avail) return -1;
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  *out = c;
  return static_cast<int>(len);
}

/* UTF-8 size of n units (or up to the NUL when to_nul). */
template <class T>
size_t encoded_size(const T *s, Span sp) {
  size_t total = 0;
  for (size_t i = 0; i < sp.n; i++) {
    if (sp.to_nul && s[i] == 0) break;
    total += utf8_len(code_of(s[i]));
  }
  return total;
}

/* Encodes units while some remain and the next fits whole into cap bytes.
 * Returns bytes written; *done gets the units encoded. */
template <class T>
size_t encode_run(const T *s, Span sp, char *out, size_t cap, size_t *done) {
  size_t i = 0, w = 0;
  for (; i < sp.n; i++) {
    if (sp.to_nul && s[i] == 0) break;
    uint32_t c = code_of(s[i]);
    size_t len = utf8_len(c);
    if (len > cap - w) break;
    utf8_put(c, out + w);
    w += len;
  }
  if (done) *done = i;
  return w;
}

/* Terminated text into cap bytes with a NUL: whole (0) or cut (-1). */
template <class T>
int encode_terminated(const T *s, char *out, size_t cap, size_t *written) {
  *written = 0;
  if (cap == 0) return -1;
  size_t need = encoded_size(s, Span{true, kNoLimit});
  size_t room = need < cap ? need : cap - 1;
  size_t w = encode_run(s, Span{true, kNoLimit}, out, room, nullptr);
  out[w] = '\0';
  *written = w;
  return need < cap ? 0 : -1;
}

/* Decodes UTF-8 into at most cap units (out may be null to measure). With
 * to_nul the text ends at its NUL; otherwise NUL bytes are characters.
 * Stops at a bad sequence or at a character passing nbytes. */
template <class T>
size_t decode_run(const char *src, size_t nbytes, bool to_nul, T *out, size_t cap, size_t *used) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
  size_t i = 0, k = 0;
  while (k < cap && i < nbytes) {
    if (to_nul && s[i] == 0) break;
    uint32_t c;
    int len = utf8_get(s + i, nbytes - i, &c);
    if (len <= 0) break;
    if (out) out[k] = static_cast<T>(c);
    k++;
    i += static_cast<size_t>(len);
  }
  if (used) *used = i;
  return k;
}

template <class T>
size_t decoded_length(const char *text) {
  return decode_run<T>(text, kNoLimit, true, nullptr, kNoLimit, nullptr);
}

/* Terminated UTF-8 into cap units with a terminator: whole (0) or cut (-1). */
template <class T>
int decode_terminated(const char *text, T *out, size_t cap, size_t total, size_t *stored) {
  *stored = 0;
  if (cap == 0) return -1;
  size_t room = total < cap ? total : cap - 1;
  size_t k = decode_run(text, kNoLimit, true, out, room, nullptr);
  out[k] = 0;
  *stored = k;
  return total < cap ? 0 : -1;
}

/* New zero-filled array of utf8_char_count + 1 units holding the decoded text. */
template <class T>
T *decode_dup(const char *text) {
  if (!text) return nullptr;
  size_t n = static_cast<size_t>(utf8_char_count(text, UTF8_NTS));
  T *w = static_cast<T *>(calloc(n + 1, sizeof(T)));
  if (!w) return nullptr;
  decode_run(text, kNoLimit, true, w, n, nullptr);
  return w;
}

template <class T>
char *encode_dup(const T *s, Span sp) {
  size_t need = encoded_size(s, sp);
  char *out = static_cast<char *>(malloc(need + 1));
  if (!out) return nullptr;
  size_t w = encode_run(s, sp, out, need, nullptr);
  out[w] = '\0';
  return out;
}

/* A whole NUL-terminated text into at most capacity bytes (no NUL added);
 * the bytes written. */
template <class T>
long encode_whole(const T *text, char *out, long capacity) {
  if (!text || !out) return 0;
  return static_cast<long>(encode_run(text, Span{true, kNoLimit}, out, cap_of(capacity), nullptr));
}

/* A NUL-terminated text into out with a NUL: whole (0) or cut (-1); 0
 * and nothing written without text or out. *bytes_written (when given)
 * counts the bytes before the NUL. */
template <class T>
int encode_buf(const T *text, char *out, long capacity, uint16_t *bytes_written) {
  set_counter(bytes_written, 0);
  if (!text || !out) return 0;
  size_t written;
  int rc = encode_terminated(text, out, cap_of(capacity), &written);
  set_counter(bytes_written, written);
  return rc;
}

/* --- Locale text ---------------------------------------------------------- */

/* Converts locale text of at most nbytes (stopping at a NUL, an invalid or
 * an incomplete sequence) into at most cap wide units (out may be null).
 * Returns the units converted. */
size_t mbs_decode(const char *s, size_t nbytes, wchar_t *out, size_t cap) {
  mbstate_t st;
  memset(&st, 0, sizeof st);
  size_t i = 0, k = 0;
  while (k < cap && i < nbytes) {
    wchar_t wc;
    size_t r = mbrtowc(&wc, s + i, nbytes - i, &st);
    if (r == 0 || r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) break;
    if (out) out[k] = wc;
    k++;
    i += r;
  }
  return k;
}

/* Converts wide text (n units or to its NUL) to locale text, whole
 * characters only, into at most cap bytes (out may be null to measure). A
 * character the locale cannot represent becomes "?". Returns bytes. */
size_t wcs_encode(const wchar_t *s, Span sp, char *out, size_t cap) {
  mbstate_t st;
  memset(&st, 0, sizeof st);
  char tmp[MB_LEN_MAX];
  size_t w = 0;
  for (size_t i = 0; i < sp.n && s[i] != 0; i++) {
    mbstate_t before = st;
    size_t r = wcrtomb(tmp, s[i], &st);
    if (r == static_cast<size_t>(-1)) {
      st = before;
      tmp[0] = '?';
      r = 1;
    }
    if (r > cap - w) break;
    if (out) memcpy(out + w, tmp, r);
    w += r;
  }
  /* Return a stateful encoding to its initial shift state (nothing in UTF-8). */
  size_t r = wcrtomb(tmp, L'\0', &st);
  if (r != static_cast<size_t>(-1) && r > 1 && r - 1 <= cap - w) {
    if (out) memcpy(out + w, tmp, r - 1);
    w += r - 1;
  }
  return w;
}

/* Halving search of a table sorted by code point. */
bool find_case_row(const CaseMapRow *table, size_t rows, wchar_t c, int32_t *diff) {
  size_t lo = 0, hi = rows;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (table[mid].code == c) {
      *diff = table[mid].diff;
      return true;
    }
    if (c < table[mid].code)
      hi = mid;
    else
      lo = mid + 1;
  }
  return false;
}

char *map_case(char *buf, long capacity, const CaseMapRow *table, size_t rows) {
  size_t cap = cap_of(capacity);
  if (!buf || cap == 0) return buf;
  /* The text may fill the buffer without a NUL: read no further than cap. */
  size_t len = strnlen(buf, cap);
  wchar_t *w = utf8n_to_ucs4_dup(buf, static_cast<long>(len));
  if (!w) return buf;
  for (wchar_t *p = w; *p; p++) {
    int32_t diff;
    if (find_case_row(table, rows, *p, &diff)) *p += diff;
  }
  size_t written;
  encode_terminated(w, buf, cap, &written);
  free(w);
  return buf;
}

}  // namespace

/* --- Used by the agent ---------------------------------------------------- */

long ucs4_utf8_size(const wchar_t *text, long count) {
  if (!text) return 0;
  return static_cast<long>(encoded_size(text, span_of(count)));
}

long utf8_char_count(const char *text, long count) {
  if (!text) return 0;
  Span sp = span_of(count);
  size_t n = sp.to_nul ? strlen(text) : sp.n;
  if (n == 0 || text[0] == '\0') return 0;
  long chars = 1;
  for (size_t i = 1; i < n; i++)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) chars++;
  return chars;
}

size_t utf8_prefix_len(const char *text, size_t n, size_t cap) {
  if (!text || n <= cap) return n;
  size_t k = cap;
  /* A byte 10xxxxxx continues the character before it. */
  while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) k--;
  return k;
}

long ucs4n_to_utf8(const wchar_t *text, long n, char *out, long capacity, uint16_t *chars_done) {
  set_counter(chars_done, 0);
  if (!text || !out) return 0;
  Span sp = span_of(n);
  if (chars_done && sp.n > kCounterMax) sp.n = kCounterMax;
  size_t done;
  size_t w = encode_run(text, sp, out, cap_of(capacity), &done);
  set_counter(chars_done, done);
  return static_cast<long>(w);
}

char *ucs4_to_utf8_dup(const wchar_t *text) {
  if (!text) return nullptr;
  return encode_dup(text, Span{true, kNoLimit});
}

char *ucs4n_to_utf8_dup(const wchar_t *text, long count) {
  if (!text) return nullptr;
  return encode_dup(text, span_of(count));
}

long utf8_to_ucs4(const char *text, wchar_t *out, long capacity) {
  if (!text || !out) return 0;
  return static_cast<long>(decode_run(text, kNoLimit, true, out, cap_of(capacity), nullptr));
}

long utf8n_to_ucs4(const char *bytes, wchar_t *out, long nbytes, long capacity, uint16_t *bytes_taken) {
  set_counter(bytes_taken, 0);
  if (!bytes || !out) return 0;
  Span sp = span_of(nbytes);
  size_t n = sp.to_nul ? strlen(bytes) : sp.n;
  if (bytes_taken && n > kCounterMax) n = kCounterMax;
  size_t used;
  size_t k = decode_run(bytes, n, false, out, cap_of(capacity), &used);
  set_counter(bytes_taken, used);
  return static_cast<long>(k);
}

wchar_t *utf8_to_ucs4_dup(const char *text) { return decode_dup<wchar_t>(text); }

char *mbs_to_utf8(char *out, const char *mbs, long capacity) {
  size_t cap = cap_of(capacity);
  if (!out || !mbs || cap == 0) return out;
  wchar_t *w = mbsn_to_wcs_dup(mbs, UTF8_NTS);
  if (!w) return out;
  size_t written;
  encode_terminated(w, out, cap, &written);
  free(w);
  return out;
}

char *utf8_upper(char *buf, long capacity) {
  return map_case(buf, capacity, utf8_upper_table, utf8_upper_table_rows);
}

char *utf8_lower(char *buf, long capacity) {
  return map_case(buf, capacity, utf8_lower_table, utf8_lower_table_rows);
}

char *wcsn_to_mbs_dup(const wchar_t *wcs, long count) {
  if (!wcs) return nullptr;
  Span sp = span_of(count);
  size_t need = wcs_encode(wcs, sp, nullptr, kNoLimit);
  char *out = static_cast<char *>(malloc(need + 1));
  if (!out) return nullptr;
  size_t w = wcs_encode(wcs, sp, out, need);
  out[w] = '\0';
  return out;
}

char *wcs_to_mbs_dup(const wchar_t *wcs) { return wcsn_to_mbs_dup(wcs, UTF8_NTS); }

/* A zeroed buffer for the characters of count bytes of text (to the NUL
 * for a negative count) and a terminator; *n gets the byte count. Null
 * when it would be too large or memory runs out. */
static wchar_t *wide_room(const char *text, long count, size_t *n) {
  Span sp = span_of(count);
  *n = sp.to_nul ? strlen(text) : sp.n;
  if (*n >= kNoLimit / sizeof(wchar_t)) return nullptr;
  return static_cast<wchar_t *>(calloc(*n + 1, sizeof(wchar_t)));
}

wchar_t *mbsn_to_wcs_dup(const char *mbs, long nbytes) {
  if (!mbs) return nullptr;
  size_t n;
  wchar_t *w = wide_room(mbs, nbytes, &n);
  if (w) mbs_decode(mbs, n, w, n);
  return w;
}

/* --- Further conversions -------------------------------------------------- */

long ucs4_to_utf8(const wchar_t *text, char *out, long capacity) {
  return encode_whole(text, out, capacity);
}

int ucs4_to_utf8_buf(const wchar_t *text, char *out, long capacity, uint16_t *bytes_written) {
  return encode_buf(text, out, capacity, bytes_written);
}

long ucs2_utf8_size(const uint16_t *text, long count) {
  if (!text) return 0;
  return static_cast<long>(encoded_size(text, span_of(count)));
}

long ucs2_to_utf8(const uint16_t *text, char *out, long capacity) {
  return encode_whole(text, out, capacity);
}

int ucs2_to_utf8_buf(const uint16_t *text, char *out, long capacity, uint16_t *bytes_written) {
  return encode_buf(text, out, capacity, bytes_written);
}

char *ucs2_to_utf8_dup(const uint16_t *text) {
  if (!text) return nullptr;
  return encode_dup(text, Span{true, kNoLimit});
}

long ucs2_length(const uint16_t *text) {
  if (!text) return 0;
  long n = 0;
  while (text[n]) n++;
  return n;
}

int utf8_to_ucs4_buf(const char *text, wchar_t *out, long capacity, uint16_t *chars_stored) {
  set_counter(chars_stored, 0);
  if (!text || !out) return 0;
  size_t stored;
  int rc = decode_terminated(text, out, cap_of(capacity), decoded_length<wchar_t>(text), &stored);
  set_counter(chars_stored, stored);
  return rc;
}

int utf8_to_ucs4_sized(const char *text, wchar_t *out, long capacity, uint16_t *total) {
  set_counter(total, 0);
  if (!text) return 0;
  size_t n = decoded_length<wchar_t>(text);
  set_counter(total, n);
  if (!out) return 0;
  size_t stored;
  return decode_terminated(text, out, cap_of(capacity), n, &stored);
}

wchar_t *utf8_to_ucs4_copy(const char *text, wchar_t *out, long capacity) {
  if (!text || !out) return out;
  size_t stored;
  decode_terminated(text, out, cap_of(capacity), decoded_length<wchar_t>(text), &stored);
  return out;
}

wchar_t *utf8_to_ucs4_copy_all(const char *text, wchar_t *out) {
  if (!text || !out) return out;
  size_t k = decode_run(text, kNoLimit, true, out, kNoLimit, nullptr);
  out[k] = 0;
  return out;
}

wchar_t *utf8n_to_ucs4_dup(const char *bytes, long count) {
  if (!bytes) return nullptr;
  size_t n;
  wchar_t *w = wide_room(bytes, count, &n);
  if (w) decode_run(bytes, n, false, w, n, nullptr);
  return w;
}

long utf8_to_ucs2(const char *text, uint16_t *out, long capacity) {
  if (!text || !out) return 0;
  return static_cast<long>(decode_run(text, kNoLimit, true, out, cap_of(capacity), nullptr));
}

uint16_t *utf8_to_ucs2_dup(const char *text) { return decode_dup<uint16_t>(text); }

int ucs4_copy_buf(const wchar_t *text, wchar_t *out, uint16_t capacity, uint16_t *chars_copied) {
  set_counter(chars_copied, 0);
  if (!text || !out) return 0;
  if (capacity == 0) return -1;
  size_t len = wcslen(text);
  size_t room = len < capacity ? len : static_cast<size_t>(capacity) - 1;
  wmemcpy(out, text, room);
  out[room] = 0;
  set_counter(chars_copied, room);
  return len < capacity ? 0 : -1;
}

int ucs4_copy_sized(const wchar_t *text, wchar_t *out, uint16_t capacity, uint16_t *total) {
  set_counter(total, 0);
  if (!text) return 0;
  set_counter(total, wcslen(text));
  if (!out) return 0;
  return ucs4_copy_buf(text, out, capacity, nullptr);
}

int mbs_to_wcs_buf(const char *mbs, wchar_t *out, long capacity_bytes, uint16_t *wide_bytes) {
  set_counter(wide_bytes, 0);
  if (!mbs || !out) return 0;
  size_t len = strlen(mbs);
  size_t total = mbs_decode(mbs, len, nullptr, kNoLimit);
  set_counter(wide_bytes, total > kCounterMax / 4 ? kCounterMax : total * 4);
  size_t units = cap_of(capacity_bytes) / sizeof(wchar_t);
  if (units == 0) return -1;
  size_t room = total < units ? total : units - 1;
  size_t k = mbs_decode(mbs, len, out, room);
  out[k] = 0;
  return total < units ? 0 : -1;
}

wchar_t *mbs_to_wcs_copy(const char *mbs, wchar_t *out, long capacity) {
  if (!mbs || !out) return out;
  size_t len = strlen(mbs);
  size_t cap = cap_of(capacity);
  size_t total = mbs_decode(mbs, len, nullptr, kNoLimit);
  if (total < cap) {
    out[mbs_decode(mbs, len, out, total)] = 0;
  } else {
    mbs_decode(mbs, len, out, cap);
  }
  return out;
}

wchar_t *mbs_to_wcs_copy_all(const char *mbs, wchar_t *out) {
  if (!mbs || !out) return out;
  out[mbs_decode(mbs, strlen(mbs), out, kNoLimit)] = 0;
  return out;
}

char *wcs_to_mbs_copy(const wchar_t *wcs, char *out, long capacity) {
  if (!wcs || !out) return out;
  size_t cap = cap_of(capacity);
  Span all{true, kNoLimit};
  size_t total = wcs_encode(wcs, all, nullptr, kNoLimit);
  if (total < cap) {
    out[wcs_encode(wcs, all, out, total)] = '\0';
  } else {
    wcs_encode(wcs, all, out, cap);
  }
  return out;
}
