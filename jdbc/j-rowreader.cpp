/* The row-set reader of the forward fetch: the carried Java class
 * RowReader reads a whole row set with the same getters as the per-value
 * reader (j-fetch.cpp) into flat arrays, which this unit copies out with a
 * few calls per row set and turns into row slots. Offsets and lengths read
 * back from the VM are checked before they index anything. */
#include <jni.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "jdbc/j-bridge.h"
#include "support/sql_types.h"
#include "jdbc/j-common.h"
#include "jdbc/j-exec.h"
#include "jdbc/j-fetch.h"
#include "jdbc/j-wrap-conv.h"

using namespace jfetch;

namespace {


/* ---- The row-set reader -------------------------------------------------
 * A carried Java class reads a whole row set with the same getters the
 * per-value reader above calls, into flat arrays; the agent then crosses
 * into the VM a handful of times per row set instead of about four times
 * per value. Used for plain results whose every column has a reader kind
 * (long values, catalog results and texts in a platform charset other
 * than UTF-8 keep the per-value reader). */

enum BatchKind : jint {
  BK_NONE = 0,
  BK_STRING = 1,
  BK_OBJECT_TEXT = 2,
  BK_BOOLEAN = 3,
  BK_BYTE = 4,
  BK_SHORT = 5,
  BK_INT = 6,
  BK_FLOAT = 7,
  BK_DOUBLE = 8,
  BK_DATE = 9,
  BK_TIME = 10,
  BK_TIMESTAMP = 11,
  BK_BYTES = 12,
};

struct BatchClass {
  bool ok;
  jclass cls; /* global reference */
  jmethodID ctor, fill;
  jfieldID num, fields, nulls, at, len, total, chars, chars_used, bytes, bytes_used, failure, end, date_overflow;
};

BatchClass batch_class;
std::once_flag batch_class_once;
std::atomic<bool> batch_allowed{true};

void resolve_batch_class(JNIEnv *env) {
  BatchClass b{};
  jclass cls = JDefineCarriedClass(env, QMR_ROWREADER_CLASS, qmr_class_RowReader, qmr_class_RowReader_size);
  if (!cls) {
    env->ExceptionClear();
    batch_class = b;
    return;
  }
  b.cls = static_cast<jclass>(env->NewGlobalRef(cls));
  env->DeleteLocalRef(cls);
  if (!b.cls) {
    env->ExceptionClear();
    batch_class = b;
    return;
  }
  b.ctor = env->GetMethodID(b.cls, "<init>", "([I[I[I)V");
  b.fill = env->GetMethodID(b.cls, "fill", "(Ljava/sql/ResultSet;I)I");
  struct {
    jfieldID *id;
    const char *name, *sig;
  } table[] = {
      {&b.num, "num", "[J"},       {&b.fields, "fields", "[I"},     {&b.nulls, "nulls", "[B"},
      {&b.at, "at", "[I"},         {&b.len, "len", "[I"},           {&b.total, "total", "[I"},
      {&b.chars, "chars", "[C"},   {&b.chars_used, "charsUsed", "I"}, {&b.bytes, "bytes", "[B"},
      {&b.bytes_used, "bytesUsed", "I"}, {&b.failure, "failure", "Ljava/lang/Throwable;"},
      {&b.end, "end", "Z"},        {&b.date_overflow, "dateOverflow", "Z"},
  };
  bool ok = b.ctor && b.fill;
  for (auto &e : table) {
    if (!ok) break;
    *e.id = env->GetFieldID(b.cls, e.name, e.sig);
    ok = *e.id != nullptr;
  }
  env->ExceptionClear();
  b.ok = ok;
  batch_class = b;
}

}  // namespace

/* What the fetch keeps for a statement's current result: the reader (the
 * Java object and the column set it was made for), and the per-value
 * reader's result columns whose driver refused java.time values. */
struct JRowBatch {
  jobject reader; /* global reference, or null */
  std::vector<jint> kinds, columns, limits;
  std::vector<bool> java_time_refused; /* by result column - 1 */
};

namespace {

/* Where one column's values go in the row set. */
struct Target {
  ColumnBuffer *col;
  SlotShape shape;
  bool has_room;
};

/* Per-thread copies of the reader's arrays, and the per-fetch column
 * tables (kept, so a fetch allocates nothing once they have grown). */
struct BatchScratch {
  std::vector<jint> kinds, columns, limits, slots;
  std::vector<Target> targets;
  std::vector<jlong> num;
  std::vector<jint> fields, at, len, total;
  std::vector<jbyte> nulls, bytes;
  std::vector<jchar> chars;
};
thread_local BatchScratch scratch;

/* The reader kind of a row-set column and the units or bytes it reads per
 * value; BK_NONE when the column needs the per-value reader. */
BatchKind batch_kind(uint32_t type, size_t el, bool direct_text, jint *limit) {
  *limit = 0;
  SlotShape sh;
  bool has_room = slot_shape(type, el, &sh);
  switch (type) {
    case RST_CHAR:
    case RST_STRING:
    case RST_VARCHAR32:
    case RST_WCHAR:
    case RST_WSTRING:
    case RST_WVARCHAR32:
      if (!sh.wide && !direct_text) return BK_NONE;
      if (has_room) *limit = unit_limit(sh);
      return type == RST_STRING ? BK_OBJECT_TEXT : BK_STRING;
    case RST_BINARY:
    case RST_VARBIN32:
      if (has_room) *limit = sh.room > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<jint>(sh.room);
      return BK_BYTES;
    case RST_UTINYINT: return BK_BOOLEAN;
    case RST_STINYINT: return BK_BYTE;
    case RST_SHORT: return BK_SHORT;
    case RST_LONG: return BK_INT;
    case RST_FLOAT: return BK_FLOAT;
    case RST_DOUBLE: return BK_DOUBLE;
    case RST_DATE: return BK_DATE;
    case RST_TIME: return BK_TIME;
    case RST_TIMESTAMP: return BK_TIMESTAMP;
    default:
      return BK_NONE;
  }
}

jobject new_int_array(JNIEnv *env, const std::vector<jint> &v) {
  jintArray a = env->NewIntArray(static_cast<jsize>(v.size()));
  if (a && !v.empty()) env->SetIntArrayRegion(a, 0, static_cast<jsize>(v.size()), v.data());
  return a;
}

/* The statement's record of its current result, made when there is none
 * (null when memory runs out). */
JRowBatch *result_state(JStmt *stmt) {
  if (!stmt->row_batch) stmt->row_batch = new (std::nothrow) JRowBatch{};
  return stmt->row_batch;
}

/* The statement's reader for these columns, made or remade as needed;
 * null when there is none (the per-value reader is used). */
JRowBatch *batch_for(JStmt *stmt, const std::vector<jint> &kinds, const std::vector<jint> &columns,
                     const std::vector<jint> &limits) {
  JNIEnv *env = stmt->jenv;
  JRowBatch *b = result_state(stmt);
  if (!b) return nullptr;
  if (b->reader && b->kinds == kinds && b->columns == columns && b->limits == limits) return b;
  if (b->reader) env->DeleteGlobalRef(b->reader);
  b->reader = nullptr;
  jobject k = new_int_array(env, kinds);
  jobject c = k ? new_int_array(env, columns) : nullptr;
  jobject l = c ? new_int_array(env, limits) : nullptr;
  jobject o = l ? env->NewObject(batch_class.cls, batch_class.ctor, k, c, l) : nullptr;
  jobject g = o && !env->ExceptionCheck() ? env->NewGlobalRef(o) : nullptr;
  env->ExceptionClear();
  for (jobject r : {k, c, l, o})
    if (r) env->DeleteLocalRef(r);
  if (!g) return nullptr;
  b->reader = g;
  b->kinds = kinds;
  b->columns = columns;
  b->limits = limits;
  return b;
}

template <typename T, typename A>
bool copy_region(JNIEnv *env, jobject reader, jfieldID f, jsize n, std::vector<T> *out,
                 void (JNIEnv::*get)(A, jsize, jsize, T *)) {
  if (out->size() < static_cast<size_t>(n)) out->resize(static_cast<size_t>(n));
  if (n == 0) return true;
  jobject a = env->GetObjectField(reader, f);
  if (!a) return false;
  (env->*get)(static_cast<A>(a), 0, n, out->data());
  env->DeleteLocalRef(a);
  return !env->ExceptionCheck();
}

/* What one reader call works on. The reader's arrays other than nulls
 * hold only the columns of their family (numbers, date and time fields,
 * texts and bytes): slots[k] is column k's place among those of its family,
 * n_num, n_fields, n_var the columns of each. */
struct BatchCall {
  JRowBatch *b;
  const std::vector<jint> *kinds;
  const std::vector<jint> *slots;
  int first_col, ncols;
  int n_num, n_fields, n_var;
  bool any_chars, any_bytes;
};

/* One reader call: up to n rows into rows [base, base + n) of out. Answers
 * the rows stored; *stop when the fetch must not ask for more (end of the
 * result, a failure posted in *status). */
int32_t fill_chunk(Reader *r, const BatchCall &call, jobject rs, RowSet *out, int32_t base,
                   int32_t n, bool *stop, int *status) {
  JStmt *stmt = r->stmt;
  JNIEnv *env = r->env;
  JRowBatch *b = call.b;
  const std::vector<jint> &kinds = *call.kinds;
  const int first_col = call.first_col, ncols = call.ncols;
  const bool any_chars = call.any_chars, any_bytes = call.any_bytes;
  const BatchClass &bc = batch_class;
  *stop = true;
  jint got = env->CallIntMethod(b->reader, bc.fill, rs, static_cast<jint>(n));
  if (env->ExceptionCheck()) {
    *status = CheckException(env, stmt->utf8, &stmt->messages);
    return 0;
  }
  if (got < 0 || got > n) got = 0;
  jsize values = got * ncols;
  BatchScratch &s = scratch;
  const jsize nums = got * call.n_num, fields = got * call.n_fields * 7, vars = got * call.n_var;
  bool ok = copy_region(env, b->reader, bc.nulls, values, &s.nulls, &JNIEnv::GetByteArrayRegion);
  if (ok && nums) ok = copy_region(env, b->reader, bc.num, nums, &s.num, &JNIEnv::GetLongArrayRegion);
  if (ok && fields) ok = copy_region(env, b->reader, bc.fields, fields, &s.fields, &JNIEnv::GetIntArrayRegion);
  if (ok && vars) {
    ok = copy_region(env, b->reader, bc.at, vars, &s.at, &JNIEnv::GetIntArrayRegion) &&
         copy_region(env, b->reader, bc.len, vars, &s.len, &JNIEnv::GetIntArrayRegion) &&
         copy_region(env, b->reader, bc.total, vars, &s.total, &JNIEnv::GetIntArrayRegion);
  }
  jint chars_used = any_chars && got ? env->GetIntField(b->reader, bc.chars_used) : 0;
  jint bytes_used = any_bytes && got ? env->GetIntField(b->reader, bc.bytes_used) : 0;
  if (ok && chars_used > 0)
    ok = copy_region(env, b->reader, bc.chars, chars_used, &s.chars, &JNIEnv::GetCharArrayRegion);
  if (ok && bytes_used > 0)
    ok = copy_region(env, b->reader, bc.bytes, bytes_used, &s.bytes, &JNIEnv::GetByteArrayRegion);
  if (!ok || env->ExceptionCheck()) {
    /* The rows are gone from the result set: report, do not retry. */
    env->ExceptionClear();
    *status = jw_no_memory(&r->ctx);
    return 0;
  }
  /* Values into slots. Offsets and lengths come from our own reader but
   * are checked against what was copied all the same. */
  std::vector<Target> &targets = s.targets;
  targets.resize(static_cast<size_t>(ncols));
  for (int k = 0; k < ncols; k++) {
    Target &t = targets[static_cast<size_t>(k)];
    t.col = &out->cols[first_col + k];
    t.has_room = slot_shape(t.col->type, t.col->elem_len, &t.shape);
  }
  /* Column by column: one decision per column, and each column's slots
   * and indicators are written front to back. */
  for (int k = 0; k < ncols; k++) {
    const Target &t = targets[static_cast<size_t>(k)];
    ColumnBuffer *col = t.col;
    const jint kind = kinds[static_cast<size_t>(k)];
    const size_t el = col->elem_len;
    unsigned char *slot = rs_slot(col, base);
    int16_t *ind = col->ind + base;
    /* The column's first value in its family's arrays, and the step to the
     * next row's. */
    const size_t place = static_cast<size_t>((*call.slots)[static_cast<size_t>(k)]);
    size_t v = place, stride = 0;
    switch (kind) {
      case BK_STRING:
      case BK_OBJECT_TEXT:
        stride = static_cast<size_t>(call.n_var);
        for (int32_t row = 0; t.has_room && row < got; row++, v += stride, slot += el) {
          jint at = s.at[v], len = s.len[v];
          bool ok = at >= 0 && len >= 0 && len <= chars_used - at;
          if (put_text(slot, t.shape, ok ? s.chars.data() + at : nullptr, ok ? len : 0, ok && s.total[v] > len,
                       r->narrow))
            mark_cut(r, base + row, first_col + k);
        }
        break;
      case BK_BYTES:
        stride = static_cast<size_t>(call.n_var);
        for (int32_t row = 0; t.has_room && row < got; row++, v += stride, slot += el) {
          jint at = s.at[v], len = s.len[v];
          bool ok = at >= 0 && len >= 0 && len <= bytes_used - at;
          size_t take = ok ? (static_cast<size_t>(len) < t.shape.room ? static_cast<size_t>(len) : t.shape.room) : 0;
          if (take) memcpy(slot + t.shape.hdr, s.bytes.data() + at, take);
          finish_slot(slot, t.shape, take);
        }
        break;
      case BK_DATE:
      case BK_TIME:
      case BK_TIMESTAMP:
        stride = static_cast<size_t>(call.n_fields);
        for (int32_t row = 0; row < got; row++, v += stride, slot += el) put_datetime(col->type, slot, &s.fields[v * 7]);
        break;
      default: {
        /* Numbers: the value's low bytes in the slot's width. */
        stride = static_cast<size_t>(call.n_num);
        auto each = [&](auto store) {
          for (int32_t row = 0; row < got; row++, v += stride, slot += el) store(slot, s.num[v]);
        };
        switch (col->type) {
          case RST_UTINYINT:
            each([](unsigned char *p, jlong x) { p[0] = x ? 1 : 0; });
            break;
          case RST_STINYINT:
            each([](unsigned char *p, jlong x) {
              int8_t y = static_cast<int8_t>(x);
              memcpy(p, &y, 1);
            });
            break;
          case RST_SHORT:
            each([](unsigned char *p, jlong x) {
              int16_t y = static_cast<int16_t>(x);
              memcpy(p, &y, 2);
            });
            break;
          case RST_LONG:
          case RST_FLOAT:
            each([](unsigned char *p, jlong x) {
              uint32_t y = static_cast<uint32_t>(x);
              memcpy(p, &y, 4);
            });
            break;
          case RST_DOUBLE:
            each([](unsigned char *p, jlong x) { memcpy(p, &x, 8); });
            break;
          default:
            break;
        }
        break;
      }
    }
    v = static_cast<size_t>(k);
    for (int32_t row = 0; row < got; row++, v += static_cast<size_t>(ncols)) ind[row] = s.nulls[v] ? -1 : 0;
  }
  bool end = env->GetBooleanField(b->reader, bc.end);
  if (end) stmt->flags |= JSTMT_NO_MORE;
  jobject failure = env->GetObjectField(b->reader, bc.failure);
  bool overflow = false;
  if (failure) {
    env->SetObjectField(b->reader, bc.failure, nullptr);
    env->Throw(static_cast<jthrowable>(failure));
    env->DeleteLocalRef(failure);
    *status = CheckException(env, stmt->utf8, &stmt->messages);
  } else if (env->GetBooleanField(b->reader, bc.date_overflow)) {
    /* The row after the ones stored holds a year the date fields cannot carry. */
    overflow = true;
    *status = jw_date_overflow(&r->ctx);
  }
  env->ExceptionClear();
  *stop = end || failure != nullptr || overflow;
  return got;
}

/* Values per reader call: long row sets of many columns are read in
 * several calls, so the reader's arrays stay small. */
constexpr int32_t kBatchValues = 64 * 1024;

}  // namespace

int32_t jfetch::fetch_batch(Reader *r, jobject rs, RowSet *out, int first_col, int ncols,
                            int redirect, uint32_t wanted, int *status) {
  JStmt *stmt = r->stmt;
  JNIEnv *env = r->env;
  *status = 0;
  if (!batch_allowed.load(std::memory_order_relaxed) || stmt->catalog_kind != JCAT_NONE ||
      (stmt->flags & JSTMT_PROC_CALL) || !rs || ncols < 1 || wanted > 0x7FFFFFFF)
    return -1;
  std::vector<jint> &kinds = scratch.kinds, &columns = scratch.columns, &limits = scratch.limits;
  kinds.assign(static_cast<size_t>(ncols), 0);
  columns.assign(kinds.size(), 0);
  limits.assign(kinds.size(), 0);
  std::vector<jint> &slots = scratch.slots;
  slots.assign(kinds.size(), 0);
  int n_num = 0, n_fields = 0, n_var = 0;
  bool any_chars = false, any_bytes = false;
  for (int k = 0; k < ncols; k++) {
    const ColumnBuffer *col = &out->cols[first_col + k];
    BatchKind kind = batch_kind(col->type, col->elem_len, r->narrow != NARROW_BYTES, &limits[static_cast<size_t>(k)]);
    if (kind == BK_NONE) return -1;
    kinds[static_cast<size_t>(k)] = kind;
    columns[static_cast<size_t>(k)] = redirect >= 0 ? 1 : k + 1;
    /* Places in the families as the reader counts them. */
    if (kind >= BK_BOOLEAN && kind <= BK_DOUBLE) slots[static_cast<size_t>(k)] = n_num++;
    else if (kind == BK_DATE || kind == BK_TIME || kind == BK_TIMESTAMP) slots[static_cast<size_t>(k)] = n_fields++;
    else slots[static_cast<size_t>(k)] = n_var++;
    any_chars |= kind == BK_STRING || kind == BK_OBJECT_TEXT;
    any_bytes |= kind == BK_BYTES;
  }
  std::call_once(batch_class_once, resolve_batch_class, env);
  if (!batch_class.ok) return -1;
  JRowBatch *b = batch_for(stmt, kinds, columns, limits);
  if (!b) return -1;
  BatchCall call{b, &kinds, &slots, first_col, ncols, n_num, n_fields, n_var, any_chars, any_bytes};
  const int32_t per_call = kBatchValues / ncols > 0 ? kBatchValues / ncols : 1;
  int32_t done = 0;
  while (static_cast<uint32_t>(done) < wanted) {
    uint32_t left = wanted - static_cast<uint32_t>(done);
    int32_t n = left < static_cast<uint32_t>(per_call) ? static_cast<int32_t>(left) : per_call;
    bool stop = true;
    int32_t got = fill_chunk(r, call, rs, out, done, n, &stop, status);
    done += got;
    if (stop || got < n) break;
  }
  return done;
}


bool jfetch::java_time_refused(JStmt *stmt, int jcol) {
  const JRowBatch *b = stmt->row_batch;
  size_t at = static_cast<size_t>(jcol - 1);
  return b && jcol > 0 && at < b->java_time_refused.size() && b->java_time_refused[at];
}

void jfetch::refuse_java_time(JStmt *stmt, int jcol) {
  JRowBatch *b = result_state(stmt);
  if (!b || jcol < 1 || jcol > 0xFFFF) return;
  size_t at = static_cast<size_t>(jcol - 1);
  if (b->java_time_refused.size() <= at) b->java_time_refused.resize(at + 1);
  b->java_time_refused[at] = true;
}

void jstmt_fetch_release(JStmt *stmt) {
  JRowBatch *b = stmt->row_batch;
  if (!b) return;
  stmt->row_batch = nullptr;
  if (stmt->jenv && b->reader) stmt->jenv->DeleteGlobalRef(b->reader);
  delete b;
}

void jfetch_allow_batch(bool allow) { batch_allowed.store(allow); }
