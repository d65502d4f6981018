/* The client's parameter values and descriptors for the SELECTs the layer
 * builds from the analysed one. Such a SELECT keeps the client's markers,
 * but for those of the select list where it replaces the select list (by
 * the keys, or by the table columns); the layer's own condition (key
 * values, or a seek past a block's bounds) stands at the start of the
 * WHERE clause: after the markers of the select head, the select list and
 * the FROM list, before the others. Each value goes to its own marker, in
 * the order of the built text. The client's own statement runs with the
 * client's values alone: what the layer binds there for its SELECTs is
 * undone before it runs. */
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "agent/protocol.h"
#include "agent/rowset.h"
#include "cursor/scs.h"
#include "jdbc/j-layer.h"
#include "support/sql_types.h"

namespace {

/* The client's markers a built SELECT keeps, by number (0-based, in the
 * order of the client's text), before and after the layer's condition. */
struct Kept {
  std::vector<uint32_t> before, after;
};

Kept kept_markers(const ScrollState *s, bool keeps_list) {
  const ScrMarkerPlaces &m = s->markers;
  const uint64_t list_end = uint64_t{m.head} + m.list, from_end = list_end + m.from, end = from_end + m.rest;
  Kept k;
  for (uint64_t i = 0; i < from_end && i <= UINT16_MAX; i++)
    if (keeps_list || i < m.head || i >= list_end) k.before.push_back(static_cast<uint32_t>(i));
  for (uint64_t i = from_end; i < end && i <= UINT16_MAX; i++) k.after.push_back(static_cast<uint32_t>(i));
  return k;
}

/* The client's values, when it gave some: one column per marker, the first
 * row the one bound. */
const RowSet *client_values(const ScrollState *s) {
  const RowSet *v = scs_p_ClientParams(s);
  return v && v->cols_used > 0 && v->rows_filled > 0 ? v : nullptr;
}

/* Where a column of the built row comes from: a column of the client's
 * values, or of the layer's own. */
struct From {
  const RowSet *rs;
  uint16_t col;
};

}  // namespace

int scs_p_BuiltParams(ScrollState *s, bool keeps_list, RowSet *inserted, RowSet **out) {
  *out = nullptr;
  const RowSet *v = client_values(s);
  if (!v) {
    *out = inserted;
    return 0;
  }
  const Kept k = kept_markers(s, keeps_list);
  std::vector<From> from;
  for (uint32_t i : k.before)
    if (i < v->cols_used) from.push_back({v, static_cast<uint16_t>(i)});
  for (uint16_t c = 0; inserted && c < inserted->cols_used; c++) from.push_back({inserted, c});
  for (uint32_t i : k.after)
    if (i < v->cols_used) from.push_back({v, static_cast<uint16_t>(i)});
  if (from.size() > UINT16_MAX) {
    rs_destroy(&inserted);
    return STATUS_GENERAL_ERROR;
  }
  if (from.empty()) { /* nothing of the client's is kept, and nothing inserted */
    rs_destroy(&inserted);
    return 0;
  }
  RowSet *p = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  int st = p ? rs_init(p, static_cast<uint16_t>(from.size())) : STATUS_NO_MEMORY;
  if (st && p) {
    free(p);
    p = nullptr;
  }
  if (!st) {
    for (size_t c = 0; c < from.size(); c++) {
      p->cols[c].type = from[c].rs->cols[from[c].col].type;
      p->cols[c].elem_len = from[c].rs->cols[from[c].col].elem_len;
    }
    p->cols_used = static_cast<uint16_t>(from.size());
    st = rs_alloc_rows(p, 1) == STATUS_OK ? 0 : STATUS_NO_MEMORY;
  }
  if (!st) p->rows_filled = 1;
  for (size_t c = 0; !st && c < from.size(); c++) st = scs_p_CopyValue(from[c].rs->cols[from[c].col], 0, p->cols[c]);
  rs_destroy(&inserted);
  if (st) {
    rs_destroy(&p);
    return st;
  }
  *out = p;
  return 0;
}

std::vector<ParamDesc> scs_p_BuiltParamDescs(const ScrollState *s, bool keeps_list, const ParamDesc *inserted,
                                             size_t n) {
  /* A marker the client gave no description of is bound as the bridge binds a
   * value without a description (a character parameter). */
  const ParamDesc none{SQLTYPE_CHAR, RST_STRING, 0, 0, 1};
  std::vector<ParamDesc> d;
  std::vector<bool> undescribed;
  auto user = [&](uint32_t i) {
    d.push_back(i < s->user_ndescs ? s->user_descs[i] : none);
    undescribed.push_back(i >= s->user_ndescs);
  };
  const Kept k = kept_markers(s, keeps_list);
  for (uint32_t i : k.before) user(i);
  for (size_t j = 0; j < n; j++) {
    d.push_back(inserted[j]);
    undescribed.push_back(false);
  }
  for (uint32_t i : k.after) user(i);
  /* The undescribed markers at the end need no description. */
  while (!undescribed.empty() && undescribed.back()) {
    d.pop_back();
    undescribed.pop_back();
  }
  return d;
}

int scs_p_BindUserParams(ScrollState *s, DrvHandle stmt) {
  const DRV_Entries *drv = scs_drv(s);
  RowSet *p = nullptr;
  if (int st = scs_p_BuiltParams(s, false, nullptr, &p)) return st;
  if (p)
    if (int st = drv->DRV_SetParams(stmt, p)) return st;
  if (!s->params_need_descs) return 0;
  /* The statement may hold another SELECT's descriptors: these replace
   * them, also when there are none. */
  const std::vector<ParamDesc> d = scs_p_BuiltParamDescs(s, false, nullptr, 0);
  return drv->DRV_SetParamDescs(stmt, static_cast<uint16_t>(d.size()), d.empty() ? nullptr : d.data());
}

/* ---- the client's values on the client's statement -------------------------
 * The bridge keeps a statement's values and descriptors across its
 * prepares: the client's statement runs with the last the client bound,
 * and a marker without a value is the driver's error. The SELECTs the
 * layer prepares on the client's statement (rows by key, the rows read
 * again under their locks or for a refresh) bind the layer's own there:
 * before the first of them, what the bridge holds for the client is set
 * aside, and it is bound again before the client's statement runs (the
 * client's prepare, the user's text prepared again, an execute). A value
 * or descriptor the client binds meanwhile replaces what was set aside. */

const RowSet *scs_p_ClientParams(const ScrollState *s) {
  if (s->params_aside) return s->aside_params;
  return s->stmt ? s->stmt->params : nullptr;
}

int scs_p_SetParams(ScrollState *s, DrvHandle stmt, RowSet *params) {
  if (stmt == s->stmt_handle && !s->params_aside) {
    RowSet *kept = nullptr;
    if (int st = scs_p_CopyRowSet(s->stmt ? s->stmt->params : nullptr, &kept)) {
      rs_destroy(&params);
      return st;
    }
    s->aside_params = kept;
    s->params_aside = true;
  }
  return scs_drv(s)->DRV_SetParams(stmt, params);
}

int scs_p_SetParamDescs(ScrollState *s, DrvHandle stmt, uint16_t count, const ParamDesc *descs) {
  if (stmt == s->stmt_handle && !s->descs_aside) {
    const uint16_t n = s->stmt ? s->stmt->nparam_descs : 0;
    ParamDesc *kept = nullptr;
    if (int st = scs_p_CopyParamDescs(n ? s->stmt->param_descs : nullptr, n, &kept)) return st;
    s->aside_descs = kept;
    s->aside_ndescs = kept ? n : 0;
    s->descs_aside = true;
  }
  return scs_drv(s)->DRV_SetParamDescs(stmt, count, descs);
}

void scs_p_ClientBound(ScrollState *s, bool params, bool descs) {
  if (params && s->params_aside) {
    rs_destroy(&s->aside_params);
    s->params_aside = false;
  }
  if (descs && s->descs_aside) {
    free(s->aside_descs);
    s->aside_descs = nullptr;
    s->aside_ndescs = 0;
    s->descs_aside = false;
  }
}

int scs_p_RestoreClientParams(ScrollState *s) {
  const DRV_Entries *drv = scs_drv(s);
  if (s->descs_aside) {
    if (int st = drv->DRV_SetParamDescs(s->stmt_handle, s->aside_ndescs, s->aside_descs)) return st;
    scs_p_ClientBound(s, false, true);
  }
  if (s->params_aside) {
    /* The row set passes to the driver. */
    RowSet *p = s->aside_params;
    s->aside_params = nullptr;
    s->params_aside = false;
    if (int st = drv->DRV_SetParams(s->stmt_handle, p)) return st;
  }
  return 0;
}
