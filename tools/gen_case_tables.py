#!/usr/bin/env python3
"""Writes support/utf8_case_tables.cpp: the Unicode 3.2.0 simple upper- and
lower-case mappings as rows {code point, mapped minus code point}, ascending.

The interpreter's unicodedata module carries the 3.2.0 character repertoire
(ucd_3_2_0) but no case mappings, so the mappings are read from the
interpreter's own str methods and kept only where both the character and its
mapping were assigned in 3.2.0. One mapping between two 3.2.0 characters has
changed since (U+03F2 GREEK LUNATE SIGMA SYMBOL uppercased to U+03A3 until a
capital lunate sigma was added) and is pinned below. The row counts and end
points of the 3.2.0 tables are checked before anything is written.

Usage: gen_case_tables.py [--check] [OUTPUT]
  OUTPUT defaults to support/utf8_case_tables.cpp beside this script's tree.
  --check compares OUTPUT with what would be written: exit 0 when equal, 1
  when different, 77 when this interpreter lacks the 3.2.0 database.
"""
import os
import sys
import unicodedata

SKIP = 77

# Mappings of 3.2.0 that later versions replaced, as {code point: mapping}.
UPPER_PINNED = {0x03F2: 0x03A3}
LOWER_PINNED = {}

# Shape of the 3.2.0 tables: rows, first and last code point.
UPPER_SHAPE = (759, 0x0061, 0x1044D)
LOWER_SHAPE = (749, 0x0041, 0x10425)


def simple_upper(ch):
    full = ch.upper()
    if len(full) == 1:
        return ord(full)
    # Where the full mapping has several characters (U+1F80 -> U+1F08 U+0399)
    # the simple one is the single-character title form, if there is one.
    title = ch.title()
    if len(title) == 1:
        return ord(title)
    return ord(ch)


def simple_lower(ch):
    full = ch.lower()
    if len(full) == 1:
        return ord(full)
    # U+0130 lowers to "i" + U+0307 in full; its simple mapping is the "i".
    if ord(ch) == 0x0130:
        return 0x0069
    return ord(ch)


def build(ucd, mapper, pinned):
    def assigned(cp):
        return ucd.category(chr(cp)) != "Cn"

    rows = []
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF or not assigned(cp):
            continue
        mapped = pinned.get(cp, mapper(chr(cp)))
        if mapped != cp and assigned(mapped):
            rows.append((cp, mapped - cp))
    return rows


def check_shape(name, rows, shape):
    got = (len(rows), rows[0][0] if rows else None, rows[-1][0] if rows else None)
    if got != shape:
        sys.exit("%s table: got rows/first/last %r, expected %r" % (name, got, shape))


def render(upper, lower):
    out = [
        "/* Unicode 3.2.0 simple case mappings for utf8_upper and utf8_lower: rows",
        " * {code point, mapped code point minus code point}, ascending by code",
        " * point, searched by halving. Written by tools/gen_case_tables.py; do not",
        " * edit by hand. */",
        '#include "support/utf8.h"',
        "",
    ]
    for name, rows in (("utf8_upper_table", upper), ("utf8_lower_table", lower)):
        out.append("const CaseMapRow %s[%d] = {" % (name, len(rows)))
        for cp, diff in rows:
            out.append("    {0x%04X, %d}," % (cp, diff))
        out.append("};")
        out.append("const size_t %s_rows = %d;" % (name, len(rows)))
        out.append("")
    return "\n".join(out)


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = args[0] if args else os.path.join(root, "support", "utf8_case_tables.cpp")

    ucd = getattr(unicodedata, "ucd_3_2_0", None)
    if ucd is None or ucd.unidata_version != "3.2.0":
        print("this python3 has no Unicode 3.2.0 database", file=sys.stderr)
        return SKIP

    upper = build(ucd, simple_upper, UPPER_PINNED)
    lower = build(ucd, simple_lower, LOWER_PINNED)
    check_shape("upper", upper, UPPER_SHAPE)
    check_shape("lower", lower, LOWER_SHAPE)
    text = render(upper, lower)

    if check:
        try:
            with open(path, encoding="ascii") as f:
                old = f.read()
        except OSError as e:
            print("cannot read %s: %s" % (path, e), file=sys.stderr)
            return 1
        if old != text:
            print("%s differs from the generator's output" % path, file=sys.stderr)
            return 1
        return 0
    with open(path, "w", encoding="ascii") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
