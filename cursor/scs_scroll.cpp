/* Mixed and dynamic scrolling: moves through a result read a block of
 * keys at a time, each block continued from the bounds of the last. */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/ks.h"
#include "cursor/rv.h"
#include "cursor/scs.h"
#include "cursor/ss.h"
#include "jdbc/j-layer.h"
#include "sql/sqltree.h"
#include "support/log.h"
#include "support/sql_types.h"

#define SRC "ks"

/* ---- dynamic cursors ----------------------------------------------------------- */

static int dynamic_fetch(ScrollState *s, int orientation, int32_t offset, StatusRowSet *out) {
  KeySet *ks = s->keyset;
  for (int attempt = 0; attempt < 3; attempt++) {
    (void)scs_drv(s)->DRV_CloseCursor(s->stmt_handle);
    int st = KS_GetKeySet_DYN(s, attempt == 0 ? orientation : OR_RELATIVE, attempt == 0 ? offset : 0);
    if (st) return st;
    const int32_t keys = ks->rows->rows_filled;
    int32_t missing = 0;
    srs_reset(out, s->rowset_size);
    RowSet carried{};
    st = scs_p_RowsByKeys(s, out, ks->rows, 0, keys, ks->statuses, true, &missing, &carried);
    if (!st && missing == 0) {
      for (int32_t i = 0; i < keys && i < out->count; i++) out->statuses[i] = 0;
      st = scs_p_AfterKeyedFetch(s, out, ks->rows, 0, keys, 0, &carried, &missing);
    }
    rs_free(&carried);
    if (st) return st;
    /* A row gone since its key was read (or since the read before its
     * lock): the block is read again. */
    if (missing == 0) {
      /* With row versions the statuses say which rows others changed: the
       * digests are taken over the values just re-read. */
      if (s->row_versions && rv_Registered(&s->rowver)) {
        const RowSet *vals = s->compare_values ? s->compare_values : &out->rows;
        if (vals->rows_filled > out->count) return STATUS_GENERAL_ERROR;
        return RV_CheckRows(&s->rowver, ks, vals, out->statuses);
      }
      return 0;
    }
  }
  return STATUS_TOO_MANY_UPDATES;
}

/* A relative move back whose block read reached the first key of the
 * result, c rows back from a rowset with `before` rows ahead of it: true
 * when the move ends before row 1. Counted from after the end (abs_c > 0,
 * the absolute move abs_c rows back from the end), such a move gives the
 * first rowset when abs_c <= R, else it ends before the start; from a
 * rowset, when that rowset began at row 1 or c > R. */
static bool lands_before_start(int64_t before, int64_t c, int64_t abs_c, int32_t R) {
  if (abs_c > 0) return abs_c > R;
  return before == 0 || c > R;
}

static int dynamic_scroll(ScrollState *s, int32_t offset, int32_t orientation, StatusRowSet *out,
                          int64_t abs_c) {
  const int32_t R = s->rowset_size;
  auto run = [&](int o, int32_t off) {
    rs_free(&out->rows);
    srs_reset(out, R);
    int st = dynamic_fetch(s, o, off, out);
    if (st == STATUS_NO_DATA) {
      rs_free(&out->rows);
      srs_reset(out, R);
      st = 0;
    }
    return st;
  };
  auto delivered = [&]() { return out->rows.rows_filled; };
  /* Outside the result moves start again from an end: before the start
   * (where a freshly executed cursor stands too) NEXT gives the first
   * rowset and RELATIVE n > 0 the rowset at row n; after the end PRIOR
   * gives the last rowset and RELATIVE -n the rowset n rows back from the
   * end. */
  const int32_t P = s->rowset_position;
  if ((P == 0 || P == -3) && abs_c == 0) {
    const bool before = P == 0;
    if (orientation == OR_NEXT) {
      if (!before) return STATUS_BEYOND_END;
      orientation = OR_FIRST;
    } else if (orientation == OR_PRIOR) {
      if (before) return STATUS_BEFORE_START;
      orientation = OR_LAST;
    } else if (orientation == OR_RELATIVE) {
      if (before ? offset <= 0 : offset >= 0) return before ? STATUS_BEFORE_START : STATUS_BEYOND_END;
      int st = dynamic_scroll(s, 0, before ? OR_FIRST : OR_LAST, out, 0);
      if (st) return st;
      const int64_t m = delivered();
      const int64_t rel = before ? static_cast<int64_t>(offset) - 1 : m + offset;
      if (rel == 0) return 0;
      return dynamic_scroll(s, static_cast<int32_t>(rel), OR_RELATIVE, out,
                            before ? 0 : -static_cast<int64_t>(offset));
    }
  }
  int st;
  switch (orientation) {
    case OR_NEXT:
      if ((st = run(OR_NEXT, 0))) return st;
      if (delivered() == 0) {
        s->rowset_position = -3;
        return STATUS_BEYOND_END;
      }
      s->rowset_position = delivered() < R ? -4 : -1;
      return 0;
    case OR_FIRST:
    case OR_LAST:
      if ((st = run(orientation, 0))) return st;
      /* An empty result: no data, and the cursor after the end. */
      if (delivered() == 0) {
        s->rowset_position = -3;
        return 0;
      }
      s->rowset_position = -1;
      if (delivered() < R) s->result_size = delivered();
      return 0;
    case OR_PRIOR:
      if ((st = run(OR_PRIOR, 0))) return st;
      if (delivered() == 0) {
        s->rowset_position = 0;
        return STATUS_BEFORE_START;
      }
      s->rowset_position = -1;
      if (delivered() < R) {
        if ((st = run(OR_FIRST, 0))) return st;
        s->rowset_position = -1;
      }
      return 0;
    case OR_RELATIVE: {
      const int32_t n0 = s->keyset->rows ? s->keyset->rows->rows_filled : 0;
      if ((st = run(OR_RELATIVE, offset))) return st;
      if (offset < 0) {
        /* A read back that reached the first key tells how many rows
         * lie before the rowset the move started from. */
        const int64_t c = -static_cast<int64_t>(offset);
        const int64_t b = s->seek_keys_before;
        if (delivered() == 0 || (b >= 0 && b < c)) {
          if (delivered() == 0 || lands_before_start(b < 0 ? 0 : b, c, abs_c, R)) {
            s->rowset_position = 0;
            return STATUS_BEFORE_START;
          }
          if ((st = run(OR_FIRST, 0))) return st;
          if (delivered() == 0) {
            s->rowset_position = 0;
            return STATUS_BEFORE_START;
          }
          s->rowset_position = -1;
          return 0;
        }
        /* Read back from a full rowset fetched with a smaller rowset size,
         * the block ends at that rowset's last row: the new rowset takes
         * the new size from its first row. */
        if (delivered() < R && P == -1 && n0 < R)
          if ((st = run(OR_RELATIVE, 0))) return st;
      } else if (delivered() == 0) {
        s->rowset_position = -3;
        return STATUS_BEYOND_END;
      }
      /* A short rowset ends at the last row. */
      s->rowset_position = delivered() < R ? -4 : -1;
      return 0;
    }
    default: return STATUS_FETCH_TYPE;
  }
}

int scs_p_DynamicScroll(ScrollState *s, int32_t offset, int32_t orientation, StatusRowSet *out) {
  if (scs_p_KeyCount(s) == 0) return STATUS_CURSOR_STATE;
  s->keyset_size = s->rowset_size;
  return dynamic_scroll(s, offset, orientation, out, 0);
}

/* ---- mixed cursors ---------------------------------------------------------------- */

/* A block-read offset counted in 64 bits, kept within the 32-bit range. */
static int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -INT32_MAX, INT32_MAX));
}

static int mixed_fetch(ScrollState *s, int32_t offset, int32_t orientation, StatusRowSet *out, int64_t abs_c) {
  if (s->flags & SCS_FLAG_KEYSET_CHANGED) {
    s->key_window_state = -6;
    s->window_base = -1;
    s->flags &= static_cast<uint16_t>(~SCS_FLAG_KEYSET_CHANGED);
  }
  if (orientation == 0 || orientation == 5 || orientation > 6) return STATUS_FETCH_TYPE;
  KeySet *ks = s->keyset;
  const int32_t R = s->rowset_size, KS = s->keyset_size;
  auto K = [&]() { return ks->rows ? ks->rows->rows_filled : 0; };
  const bool valid = s->key_window_state != -6 && s->key_window_state != -5;
  const int32_t P = s->rowset_position;
  /* NEXT moves on by the rowset size the current rowset was fetched
   * with; the other moves take the rowset size as it is now. */
  const int32_t R_prev = s->fetched_rowset_size > 0 ? s->fetched_rowset_size : R;
  /* Outside the result (before the start also when freshly executed)
   * moves start again from an end, as on a dynamic cursor. */
  if ((P == 0 || P == -3) && abs_c == 0) {
    const bool before = P == 0;
    if (orientation == OR_NEXT) {
      if (!before) return STATUS_NO_DATA;
      orientation = OR_FIRST;
    } else if (orientation == OR_PRIOR) {
      if (before) return STATUS_BEFORE_START;
      orientation = OR_LAST;
    } else if (orientation == OR_RELATIVE) {
      if (before ? offset <= 0 : offset >= 0) return before ? STATUS_BEFORE_START : STATUS_NO_DATA;
      int st = mixed_fetch(s, 0, before ? OR_FIRST : OR_LAST, out, 0);
      if (st) return st;
      const int64_t m = out->rows.rows_filled;
      const int64_t rel = before ? static_cast<int64_t>(offset) - 1 : m + offset;
      if (rel == 0) return 0;
      if (int e = srs_reset(out, R)) return e == STATUS_NO_MEMORY ? STATUS_NO_MEMORY : STATUS_GENERAL_ERROR;
      return mixed_fetch(s, static_cast<int32_t>(rel), OR_RELATIVE, out,
                         before ? 0 : -static_cast<int64_t>(offset));
    }
  }
  int32_t index = 0;
  /* The number of rows becomes known once a window is known to hold the
   * last key and the result index of its first key is known too (the
   * window base, followed from the first block through every read). A
   * block read forward that comes back short ends at the last key. */
  auto learn_size = [&](int64_t last) {
    if (s->result_size == -1 && last >= 0 && last <= INT32_MAX) s->result_size = static_cast<int32_t>(last);
  };
  /* A block read relative to the window's first key. */
  auto read_at = [&](int32_t rel, int state) -> int {
    const int64_t w = s->window_base;
    s->key_window_state = -6;
    s->window_base = -1;
    int st = KS_GetKeySet_DYN(s, OR_RELATIVE, rel);
    if (st == 0) {
      s->key_window_state = state;
      /* The block starts rel keys from the window's first key, or at the
       * first key of the result when that lies nearer. */
      const int64_t base = w >= 0 ? std::max<int64_t>(0, w + rel) : -1;
      if (base >= 0 && base <= INT32_MAX) s->window_base = static_cast<int32_t>(base);
      if (base >= 0 && rel >= 0 && K() < KS) learn_size(base + K());
    }
    return st;
  };
  auto read_end = [&](int o, int state) -> int {
    s->key_window_state = -6;
    s->window_base = -1;
    int st = KS_GetKeySet_DYN(s, o, 0);
    if (st == 0) {
      s->key_window_state = state;
      /* A short first or last block is the whole result. */
      if (K() < KS) learn_size(K());
      if (o == OR_FIRST || K() < KS) s->window_base = 0;
      else if (s->result_size >= K()) s->window_base = s->result_size - K();
    }
    return st;
  };
  int st = 0;
  switch (orientation) {
    case OR_NEXT: {
      /* In 64 bits, as below: without the rowset limit R can be near the
       * top of the 32-bit range. */
      const int64_t next = static_cast<int64_t>(P) + R_prev - 1;
      if (valid && next + R <= K()) {
        index = static_cast<int32_t>(next);
      } else {
        const int64_t w = s->window_base, n = K();
        st = read_at(clamp32(next), -1);
        if (st == STATUS_NO_DATA) {
          /* No key from the end of the rowset on: the window held the
           * last key. */
          if (valid && w >= 0 && next == n) learn_size(w + n);
          s->key_window_state = -5;
          return STATUS_NO_DATA;
        }
        index = 0;
      }
      break;
    }
    case OR_FIRST:
      if (!(s->key_window_state == -2 || (s->key_window_state == -3 && K() < KS))) st = read_end(OR_FIRST, -2);
      index = 0;
      break;
    case OR_LAST:
      if (s->key_window_state != -3) st = read_end(OR_LAST, -3);
      index = K() - R > 0 ? K() - R : 0;
      break;
    case OR_PRIOR:
      if (s->key_window_state == -5) {
        st = read_end(OR_LAST, -3);
        index = K() - R > 0 ? K() - R : 0;
      } else if (valid && static_cast<int64_t>(P) - R - 1 >= 0) {
        index = P - R - 1;
      } else if (s->key_window_state == -2 && static_cast<int64_t>(P) - 1 > 0) {
        index = 0;
      } else {
        st = read_at(clamp32(static_cast<int64_t>(P) - KS - 1), -1);
        if (!st) {
          if (K() >= KS) {
            index = K() - R;
          } else {
            /* A short block holds the keys before the rowset from the
             * first key of the result on: the rowset that ends just
             * before the current one lies at the same index in the first
             * block (the first rowset when fewer than R keys precede). */
            const int32_t before = K();
            st = read_end(OR_FIRST, -2);
            index = before - R > 0 ? before - R : 0;
          }
        }
      }
      break;
    case OR_RELATIVE: {
      /* Counted in 64 bits: an offset near either end of the 32-bit range
       * must not wrap round; a block read starts at most that far away. */
      const int64_t at = static_cast<int64_t>(P) + offset - 1;
      if (valid && at >= 0 && at + R <= K()) {
        index = static_cast<int32_t>(at);
        break;
      }
      /* A move back to before row 1: before the start when the rowset
       * began at row 1 or the move is longer than a rowset, else the first
       * rowset. The rows before the rowset are known from the window's
       * place, or else from a read back that reaches the first key. */
      const int64_t c = -static_cast<int64_t>(offset);
      auto to_first = [&](int64_t rows_before) -> int {
        if (lands_before_start(rows_before, c, abs_c, R)) {
          s->rowset_position = 0;
          return STATUS_BEFORE_START;
        }
        if (!(s->key_window_state == -2 || (s->key_window_state == -3 && K() < KS)))
          if (int e = read_end(OR_FIRST, -2)) return e;
        return 0;
      };
      const int64_t w = s->window_base;
      if (offset < 0 && valid && w >= 0 && w + P + offset < 1) {
        if ((st = to_first(w + P - 1))) return st;
        index = 0;
        break;
      }
      const int32_t before = K();
      st = read_at(clamp32(at), -1);
      if (offset < 0 && valid && (st == 0 || st == STATUS_NO_DATA)) {
        const int64_t b = s->seek_keys_before;
        if (b >= 0 && b < c - (P - 1)) {
          if ((st = to_first(b + P - 1))) return st;
        }
      } else if (!st && K() < R && offset < 0 && (R < c || K() < before)) {
        st = read_end(OR_FIRST, -2);
      }
      /* A read back from a window shorter than the blocks now read (one
       * read before the rowset size grew) keeps the keys up to that
       * window's last key only: when they are fewer than a rowset, the
       * rowset's keys are read forward from its first. */
      if (!st && offset < 0 && s->key_window_state == -1 && K() < R) st = read_at(0, -1);
      index = 0;
      break;
    }
    default: return STATUS_FETCH_TYPE;
  }
  if (st) return st;
  if (index < 0) index = 0;
  if (index >= K()) {
    s->rowset_position = -3;
    return STATUS_BEYOND_END;
  }
  return scs_p_KeysetFetch(s, out, index);
}

int scs_p_MixedFetch(ScrollState *s, int32_t offset, int32_t orientation, StatusRowSet *out) {
  if (scs_p_KeyCount(s) == 0) return STATUS_CURSOR_STATE;
  /* A window holds at least a rowset: with a rowset size above the keyset
   * size, the blocks are read rowset-size keys long, so that every rowset
   * lies whole in its window and the moves count over every row. The
   * keyset size the client set stays as it is. A window read with another
   * length still holds consecutive keys at a known place, but whether it
   * is the whole first or last block is known only for the length it was
   * read with: it becomes a window read at a position. */
  const int32_t asked = s->keyset_size;
  const int32_t keys = std::max(asked, s->rowset_size);
  if (s->window_keys != keys) {
    if (s->key_window_state == -2 || s->key_window_state == -3) s->key_window_state = -1;
    s->window_keys = keys;
  }
  s->keyset_size = keys;
  const int st = mixed_fetch(s, offset, orientation, out, 0);
  s->keyset_size = asked;
  /* A move that found no row leaves the cursor before the start (moving
   * back) or after the end; either way the answer is no data, as for a
   * block read that finds no keys. */
  if (st == STATUS_NO_DATA) s->rowset_position = orientation == OR_PRIOR || (orientation == OR_RELATIVE && offset < 0) ? 0 : -3;
  else if (st == STATUS_BEYOND_END) s->rowset_position = -3;
  if (st == STATUS_BEFORE_START) {
    s->rowset_position = 0;
    return STATUS_NO_DATA;
  }
  return st;
}
