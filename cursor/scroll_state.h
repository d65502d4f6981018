#ifndef QMR_CURSOR_SCROLL_STATE_H
#define QMR_CURSOR_SCROLL_STATE_H
/* What the JDBC bridge and the cursor layer share, and the only header of
 * the layer the bridge includes: the per-statement cursor state
 * (ScrollState, embedded in the bridge's statement record), the layer
 * entry the bridge calls (one driver information value) and the release
 * hooks through which the bridge tells the
 * layer that it dropped a statement or a connection by itself. The
 * dependency runs one way: the layer (library qcursor) builds on the
 * bridge; the bridge builds only on this header and its small library
 * (qcursorbase).
 *
 * The bridge writes the option fields (its option handling) and force_static
 * (its statement allocation); every other field is the layer's, valid once
 * the layer initialised the state (driver set). */
#include <cstdint>

#include "agent/drv_entries.h"
#include "sql/sqlanalyse.h"

struct ColumnDescriptor;
struct DSC;
struct ItemArray;
struct JConn;
struct JEnv;
struct JStmt;
struct KeySet;
struct ParamDesc;
struct RowSet;
struct StaticSnapshot;

/* Flags of ScrollState::flags. */
enum : uint16_t {
  SCS_FLAG_ROWSET_CHANGED = 0x1,  /* the key-fetch SELECT must be rebuilt */
  SCS_FLAG_ORDER_KEYS = 0x2,      /* the user analysis's ORDER BY holds the keys */
  SCS_FLAG_KEY_FETCH = 0x4,       /* the user statement holds the key-fetch SELECT */
  SCS_FLAG_TYPE_SET = 0x40,       /* the cursor type was set */
  SCS_FLAG_SNAPSHOT_FILLED = 0x80,
  SCS_FLAG_KEYSET_CHANGED = 0x100, /* the mixed cursor's key window is invalid */
  SCS_FLAG_ANALYSED = 0x200,
  SCS_FLAG_REPREPARE = 0x400,     /* the cursor was closed: prepare again at execute */
  SCS_FLAG_DOWNGRADED = 0x800,    /* type and concurrency are restored at the next analysis */
  SCS_FLAG_EXECUTED = 0x1000,     /* executed since the last prepare: the next execute closes it first */
  SCS_FLAG_CLIENT_PREPARED = 0x2000, /* the client's last prepare succeeded: it holds, whatever the layer's
                                        own prepares on the statement did since */
  SCS_FLAG_STATIC_LOCKS_DUE = 0x4000, /* a static cursor's rows are read, their locks not yet taken */
  SCS_FLAG_LAYER_PREPARED = 0x8000,
};

/* Flags of ScrollState::aux_flags (cleared before either is prepared). */
enum : uint16_t {
  SCS_AUX_KEYS_PREPARED = 0x10,   /* the key re-read SELECT is prepared on aux2 */
  SCS_AUX_VALUES_PREPARED = 0x20, /* the compare-values SELECT is prepared on aux2 */
};

/* Cursor types and concurrencies. */
enum {
  SCS_FORWARD_ONLY = 0,
  SCS_KEYSET = 1,
  SCS_DYNAMIC = 2,
  SCS_STATIC = 3,
  SCS_READ_ONLY = 1,
  SCS_LOCK = 2,
  SCS_ROWVER = 3,
  SCS_VALUES = 4,
};

enum { SCS_NAME_BUF = 509 }; /* name buffers: at most 508 bytes and the NUL */

/* A dynamic cursor's link to its private row-version connection (cursor/rv.h).
 * Registered while registry is set. */
struct RowVerCtx {
  JEnv *registry;        /* the environment whose registry holds the connection */
  uint32_t conn_handle;  /* the cursor's connection */
  uint32_t stmt_handle;  /* the cursor's statement */
  uint32_t private_stmt; /* the statement on the private connection */
};

struct ScrollState {
  /* Options (written by the bridge's option handling). */
  int32_t rowset_size;       /* rows per fetch; 1 */
  int32_t keyset_size;       /* keys held at a time; 0 all */
  int32_t result_size;       /* rows in the result, -1 unknown */
  int32_t cursor_type;       /* SCS_FORWARD_ONLY ... SCS_STATIC */
  int32_t saved_cursor_type; /* before a downgrade */
  int32_t concurrency;       /* SCS_READ_ONLY ... SCS_VALUES */
  int32_t saved_concurrency;
  int32_t simulate_cursor;
  int32_t bookmarks;
  int32_t retrieve_data; /* 0: fetches hand out statuses without row values */
  uint32_t conn_handle;
  uint32_t stmt_handle;
  int32_t optimistic_columns; /* 1 all table columns, 2 the select-list columns */
  uint16_t flags;             /* SCS_FLAG_* */
  int32_t force_static;       /* set by the statement allocation */

  /* The layer's. */
  int32_t current_row;
  int32_t rowset_position;     /* 1-based; 0 before the start, -3 after the end, -1/-4 dynamic */
  /* The rowset the last scrolling fetch delivered, which positioned updates
   * and deletes act on: the rowset size and cursor type it was fetched
   * with (0 and forward-only before the cursor's first fetch; the type
   * forward-only again after a fetch that delivered no rowset). */
  int32_t fetched_rowset_size;
  int32_t fetched_cursor_type;
  /* The rowset the running fetch delivers holds a text the driver cut to
   * its slot: the fetch answers 19 ("Data was truncated"). */
  bool rowset_cut;
  /* The options the analysis was made for (analysed_type -1 when it
   * failed): an execution under other options analyses the statement
   * again, as a prepare would. */
  int32_t analysed_type;
  int32_t analysed_concurrency;
  int32_t analysed_optimistic;
  bool analysed_mixed;
  const DRV_Engine *driver;    /* the retained driver record; null: not initialised */
  JStmt *stmt;                 /* the owning statement record */
  int32_t terminated_keys;     /* agent item 0x22010004 */
  int32_t key_window_state;    /* mixed cursors; -6 none */
  int32_t window_base;         /* mixed cursors: result index of the window's first key; -1 unknown */
  int32_t window_keys;         /* mixed cursors: the keys the window's block reads asked for (the
                                  keyset size, or the rowset size where that is larger); 0 none */
  int32_t seek_keys_before;    /* keys before the old block's first key when the last backward
                                  block read reached the first key of the result; else -1 */
  KeySet *keyset;
  ItemArray *tables;           /* TableName */
  ItemArray *table_columns;    /* ColumnRef */
  /* Values concurrency (and a dynamic cursor's row versions): the table
   * columns whose values are read with the rows and compared (ColumnRef
   * copies of table_columns, cmp_form not SCR_CMP_NONE; when the client
   * chose the select-list columns, only those the select list names as
   * plain columns), in the order of table_columns; null or empty: none. */
  ItemArray *compare_columns;
  /* The character type of CAST(x AS <type>) in the read items and compares
   * of SCR_CMP_TEXT and SCR_CMP_ELEMENTS columns ("" when none is
   * compared so). */
  char text_type[24];
  ItemArray *sort_items;       /* OrderByCol */
  uint8_t *sort_matched;       /* per sort item: 1 when it names a key column */
  ItemArray *select_columns;   /* ColumnRef */
  /* While the layer's own values (descriptors) are bound on the client's
   * statement, for the SELECTs it prepares there: the values (null: none)
   * and descriptors the bridge held there for the client, set aside at the
   * layer's first bind and bound again before the client's statement runs
   * (scs_params.cpp). */
  bool params_aside, descs_aside;
  RowSet *aside_params;
  ParamDesc *aside_descs;
  uint16_t aside_ndescs;
  /* Where the parameter markers of the analysed SELECT stand (its select
   * head, list, FROM list and the rest): each SELECT the layer builds
   * takes the values of the markers it keeps (scs_params.cpp). */
  ScrMarkerPlaces markers;
  uint16_t analysis_flags;     /* SCR_F_*, exactly 0x200 for a non-SELECT */
  char *analysed_text;
  char *user_rewritten;        /* rewritten texts of the three analyses */
  char *key_rewritten;
  char *values_rewritten;
  ScrStatement user_analysis;
  uint32_t aux1;               /* catalog look-ups, keyset and key-block SELECTs */
  ScrStatement key_analysis;
  uint32_t aux2;               /* rows re-read by key */
  ScrStatement values_analysis;
  uint16_t aux_flags;          /* SCS_AUX_* */
  /* Compare values (the compare columns) that the rows-by-key SELECT prepared on
   * the user statement reads between the select list and the trailing
   * keys: the compare values of values concurrency (and the row digests of
   * row versions) come from the same read as the rows delivered. */
  uint16_t key_fetch_carried;
  /* Per compare column: 1 + the select-list column holding it as a plain
   * column, its value read as itself (not read a second time), or 0 (read
   * after the select list); made with the first such SELECT of an
   * analysis. */
  uint16_t *carried_from;
  uint16_t result_ncols;
  ColumnDescriptor *result_cols;
  int32_t params_need_descs;   /* agent item 0x22010002 */
  uint16_t gen_ndescs;
  ParamDesc *gen_descs;
  uint16_t user_ndescs;
  ParamDesc *user_descs;
  int32_t lock_by_update;      /* agent item 0x22010007 */
  char quote_char;             /* 0: names are never quoted */
  int32_t quoted_ident_case;   /* 1 upper, 2 lower, 3 sensitive, 4 mixed */
  int32_t ident_case;
  int32_t param_limit;         /* agent item 0x22010009; 255 */
  char *user_name;
  char *dbms_name;
  RowSet *key_bounds;
  int16_t null_collation;      /* 0 high, 1 low, 2 at the start, 4 at the end */
  RowVerCtx rowver;            /* dynamic cursors with row versions on */
  uint16_t sort_keys_used;
  StaticSnapshot *snapshot;
  int32_t last_op_rows;        /* -1 none */
  /* Values concurrency: the compared columns of the rowset's rows, one row
   * per rowset row (keyset-driven and dynamic cursors), or the window of
   * compare_cache, which holds them for every row of a static cursor, whose
   * first row is result row compare_window_start (-1 none loaded). */
  RowSet *compare_values;
  DSC *compare_cache;
  int32_t compare_window_start;
  /* The arguments of the positioned operation running (owned by it). */
  int32_t setpos_row;
  int16_t setpos_op;
  RowSet *setpos_values;
  uint16_t *setpos_columns;
  int32_t row_versions;        /* agent item 0x2201000b */
  int32_t keep_qualifiers;
  int32_t analyse_forward_only;
  int32_t append_key_columns;
  int32_t multibyte_idents;    /* agent item 0x22010013 (UTF-8 mode); names fold by the database's rule either way */
  int16_t sort_column_limit;   /* information item 99; 0 none */
  /* Long values set aside by the last split fetch: a row set with that
   * fetch's columns and rows in which only the cells of values moved out of
   * the reply hold a LongValue (indicator 0); null or empty when none. The
   * cell being read in pieces (1-based, 0 none) and how far. */
  RowSet *long_data;
  uint16_t long_column;
  uint16_t long_row;
  int32_t long_returned;       /* bytes of that value returned so far */
  int32_t long_remaining;      /* bytes of it not yet returned */
};

/* One information value of the driver: integer items 8, 26, 28, 43, 44, 72,
 * 78, 79, 80, 82, 83, 93 and 99 (4 bytes), string items 11, 17, 29 and 47
 * (copied with a terminator when shorter than dest_len, else dest_len bytes
 * without one and 19); any other item 27. A driver failure is answered as
 * it is. dest and out_len may be null. */
int SCS_GetInfoItem(const DRV_Engine *driver, DrvHandle conn, uint16_t item, void *dest,
                    int16_t dest_len, int32_t *out_len);

/* Set by the layer when it installs itself; called by the bridge when it
 * releases a statement or a connection without the layer's entries (a
 * disconnect's statements, a departed client's objects). statement and
 * connection do not call the driver: they release the layer's memory and
 * temporary files only. leaving comes first, for every connection of a
 * client whose objects all go (its transport gone, the agent stopping)
 * while all of them are still open: through the driver, the layer ends
 * what it keeps outside the connection's own statements (the version rows
 * of its dynamic cursors, kept through another connection of the same
 * client). */
struct ScsReleaseHooks {
  void (*statement)(ScrollState *state);
  void (*connection)(JConn *conn);
  void (*leaving)(JConn *conn);
};
extern ScsReleaseHooks scs_release_hooks;

#endif
