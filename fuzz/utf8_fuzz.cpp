// Arbitrary bytes through the UTF-8 decoders, the chunked decoder, the
// re-encoder and the in-place case mapping: nothing may read or write out of
// bounds, and decoding what was encoded gives the same characters back. The
// decoder of the text that enters the Java VM (unicode.h) is held against
// the C library's iconv, an independent reference: the same verdict on
// every input (valid or refused) and the same UTF-16 units on valid ones;
// allowing surrogate units changes nothing for input without their forms.
#include <iconv.h>

#include "support/unicode.h"
#include "support/utf8.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check_against_iconv(const uint8_t *data, size_t size) {
  static iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) abort();
  std::vector<uint16_t> units(size + 1);
  size_t n = 0;
  bool ok = uni_utf8_to_utf16(data, size, false, units.data(), &n, nullptr);

  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> out(size * 2 + 8);
  char *in = reinterpret_cast<char *>(const_cast<uint8_t *>(data));
  char *o = out.data();
  size_t inleft = size, outleft = out.size();
  bool ref_ok = iconv(cd, &in, &inleft, &o, &outleft) != static_cast<size_t>(-1);
  if (ok != ref_ok) abort();
  if (ok && (out.size() - outleft != 2 * n || memcmp(out.data(), units.data(), 2 * n) != 0)) abort();

  bool surrogate_form = false;
  for (size_t i = 0; i + 1 < size; i++)
    if (data[i] == 0xED && data[i + 1] >= 0xA0) surrogate_form = true;
  std::vector<uint16_t> with(size + 1);
  size_t m = 0;
  bool ok_with = uni_utf8_to_utf16(data, size, true, with.data(), &m, nullptr);
  if (!surrogate_form && (ok_with != ok || (ok && (m != n || memcmp(with.data(), units.data(), 2 * n) != 0))))
    abort();
  if (surrogate_form && ok && !ok_with) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  const char *bytes = reinterpret_cast<const char *>(data);
  check_against_iconv(data, size);

  // Counted decoding straight from the input, in 7-byte windows.
  std::vector<wchar_t> chars;
  size_t pos = 0;
  while (pos < size) {
    wchar_t out[8];
    uint16_t taken = 0;
    long n = utf8n_to_ucs4(bytes + pos, out, static_cast<long>(std::min<size_t>(7, size - pos)), 8, &taken);
    chars.insert(chars.end(), out, out + n);
    if (taken == 0) break;
    pos += taken;
  }

  // Encode what was decoded and decode it again.
  if (!chars.empty()) {
    char *utf8 = ucs4n_to_utf8_dup(chars.data(), static_cast<long>(chars.size()));
    if (!utf8) return 0;
    std::vector<wchar_t> again(chars.size());
    long size8 = ucs4_utf8_size(chars.data(), static_cast<long>(chars.size()));
    long n = utf8n_to_ucs4(utf8, again.data(), size8, static_cast<long>(again.size()), nullptr);
    if (n != static_cast<long>(chars.size()) || memcmp(again.data(), chars.data(), chars.size() * sizeof(wchar_t)) != 0)
      abort();
    free(utf8);
  }

  // Terminated forms over a NUL-terminated copy.
  std::vector<char> text(bytes, bytes + size);
  text.push_back('\0');
  free(utf8_to_ucs4_dup(text.data()));
  free(utf8_to_ucs2_dup(text.data()));
  (void)utf8_char_count(text.data(), UTF8_NTS);

  // Case mapping in a buffer exactly the size of the input (no NUL inside).
  if (size > 0) {
    std::vector<char> buf(bytes, bytes + size);
    utf8_upper(buf.data(), static_cast<long>(buf.size()));
    utf8_lower(buf.data(), static_cast<long>(buf.size()));
  }
  return 0;
}
