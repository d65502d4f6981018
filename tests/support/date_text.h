/* Dates, times and timestamps as a database writes them, read into the
 * fields the wire carries (year, month, day, hours, minutes, seconds,
 * nanoseconds), so a test can compare what the agent sends with the
 * database's own text of the same value. Years are astronomical: a leading
 * minus (H2: -0043 is 44 BC) stays as it is, and PostgreSQL's era " BC"
 * turns year y into 1 - y (1 BC is 0; " AD" changes nothing). */
#ifndef QMR_TESTS_SUPPORT_DATE_TEXT_H
#define QMR_TESTS_SUPPORT_DATE_TEXT_H
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>

#include "agent/rowset.h"

namespace qmrtest {

/* Fields of "[-]Y-M-D[ hh:mm:ss[.f]][ BC| AD]" or "hh:mm:ss[.f]"; false when the
 * text is neither. */
inline bool parse_date_text(const std::string &text, int f[7]) {
  static const std::regex date_re(
      R"(\s*(-?)(\d+)-(\d+)-(\d+)(?:[ T](\d+):(\d+):(\d+)(?:\.(\d{1,9}))?)?(?: (BC|AD))?\s*)");
  static const std::regex time_re(R"(\s*(\d+):(\d+):(\d+)(?:\.(\d{1,9}))?\s*)");
  for (int i = 0; i < 7; i++) f[i] = 0;
  std::smatch m;
  auto nanos = [](const std::string &digits) {
    std::string d = digits;
    d.resize(9, '0');
    return std::stoi(d);
  };
  if (std::regex_match(text, m, date_re)) {
    int year = std::stoi(m[2]);
    if (m[1].length()) year = -year;
    if (m[9] == "BC") year = 1 - year;
    f[0] = year;
    f[1] = std::stoi(m[3]);
    f[2] = std::stoi(m[4]);
    if (m[5].matched) {
      f[3] = std::stoi(m[5]);
      f[4] = std::stoi(m[6]);
      f[5] = std::stoi(m[7]);
      if (m[8].matched) f[6] = nanos(m[8]);
    }
    return true;
  }
  if (std::regex_match(text, m, time_re)) {
    f[3] = std::stoi(m[1]);
    f[4] = std::stoi(m[2]);
    f[5] = std::stoi(m[3]);
    if (m[4].matched) f[6] = nanos(m[4]);
    return true;
  }
  return false;
}

/* The fields of a slot of wire type 11, 12 or 13 (the others stay 0). */
inline void slot_fields(uint32_t type, const unsigned char *slot, int f[7]) {
  for (int i = 0; i < 7; i++) f[i] = 0;
  if (type == RST_DATE) {
    RsDate d;
    memcpy(&d, slot, sizeof d);
    f[0] = d.year, f[1] = d.month, f[2] = d.day;
  } else if (type == RST_TIME) {
    RsTime t;
    memcpy(&t, slot, sizeof t);
    f[3] = t.hour, f[4] = t.minute, f[5] = t.second;
  } else {
    RsTimestamp t;
    memcpy(&t, slot, sizeof t);
    f[0] = t.year, f[1] = t.month, f[2] = t.day, f[3] = t.hour, f[4] = t.minute, f[5] = t.second;
    f[6] = static_cast<int>(t.fraction);
  }
}

/* Fields as text, for messages: "Y-M-D h:m:s.n" (a type's own fields only). */
inline std::string fields_text(uint32_t type, const int f[7]) {
  char b[96];
  if (type == RST_DATE)
    snprintf(b, sizeof b, "%d-%02d-%02d", f[0], f[1], f[2]);
  else if (type == RST_TIME)
    snprintf(b, sizeof b, "%02d:%02d:%02d", f[3], f[4], f[5]);
  else
    snprintf(b, sizeof b, "%d-%02d-%02d %02d:%02d:%02d.%09d", f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
  return b;
}

/* The text of the fields a slot of the type carries (the others ignored). */
inline std::string slot_text(uint32_t type, const unsigned char *slot) {
  int f[7];
  slot_fields(type, slot, f);
  return fields_text(type, f);
}

/* The text of a database's text of a value, in the same form; the text
 * itself (marked) when it cannot be read. */
inline std::string db_text_fields(uint32_t type, const std::string &text) {
  int f[7];
  if (!parse_date_text(text, f)) return "unreadable: " + text;
  return fields_text(type, f);
}

}  // namespace qmrtest

#endif
