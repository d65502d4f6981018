/* The bulk-operation result as the client receives it: one status per
 * bookmark, with the count of rows affected as a field of its own. A slot
 * stands in for the driver; the procedure fills the result record and the
 * codec writes the bytes, which are checked against bytes written by hand
 * from the record layout. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "agent/dbsv_code.h"
#include "agent/engine.h"
#include "agent/protocol.h"
#include "agent/rowset.h"
#include "agent/tests/hex_bytes.h"

namespace {

/* Three bookmarks of which the second failed: statuses 2, 5, 2, two rows
 * affected, answer 92. */
int three_bookmarks_one_failed(DrvHandle, uint16_t, const uint32_t *, uint16_t n, RowSet *values,
                               uint16_t *columns, uint16_t, uint16_t **statuses, uint16_t *rows,
                               StatusRowSet **out) {
  rs_destroy(&values);
  free(columns);
  *statuses = static_cast<uint16_t *>(calloc(n, sizeof(uint16_t)));
  const uint16_t want[] = {2, 5, 2};
  for (uint16_t i = 0; i < n && i < 3; i++) (*statuses)[i] = want[i];
  *rows = 2;
  *out = nullptr;
  return 92;
}

/* A slot that refuses the call before it made a status array. */
int refused(DrvHandle, uint16_t, const uint32_t *, uint16_t, RowSet *values, uint16_t *columns,
            uint16_t, uint16_t **statuses, uint16_t *rows, StatusRowSet **out) {
  rs_destroy(&values);
  free(columns);
  *statuses = nullptr;
  *rows = 0;
  *out = nullptr;
  return 15;
}

std::string encoded(BulkOperationsRes *r) {
  std::vector<char> buf(4096);
  XdrStream x;
  xdrmem_create(&x, buf.data(), static_cast<uint32_t>(buf.size()), XDR_ENCODE);
  if (!xdr_BulkOperationsRes(&x, r)) return "FAIL";
  return tohex(buf.data(), x.x_ops->x_getpostn(&x));
}

std::string canon(const std::string &h) {
  std::vector<char> b = hex(h);
  return tohex(b.data(), b.size());
}

struct Case {
  const char *name;
  DRV_BulkOperations_fn *slot;
  std::string bytes; /* status, status array (count, items), rows, row set present */
};

TEST(BulkOperationsResult, CarriesOneStatusPerBookmarkAndTheRowsApart) {
  const Case cases[] = {
      {"one failed of three", three_bookmarks_one_failed,
       "0000005C 00000003 00000002 00000005 00000002 00000002 00000000"},
      {"refused", refused, "0000000F 00000000 00000000 00000000"},
  };
  const DRV_Engine saved = drv_engine;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    static DRV_Entries table{};
    table.DRV_BulkOperations = c.slot;
    drv_engine.entries = &table;
    uint32_t books[] = {2, 5, 7};
    uint16_t *cols = static_cast<uint16_t *>(calloc(1, sizeof(uint16_t)));
    BulkOperationsArgs a{};
    a.h = 0xCCCC0001;
    a.operation = 5;
    a.bookmarks.items = books;
    a.bookmarks.count = 3;
    a.bookmark_count = 3;
    a.columns.items = cols;
    a.columns.count = 1;
    a.further_count = 1;
    BulkOperationsRes r{};
    dbsv_BulkOperations(nullptr, &a, &r);
    EXPECT_EQ(a.columns.items, nullptr); /* passed to the slot */
    EXPECT_EQ(encoded(&r), canon(c.bytes));
    XdrStream x;
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    xdr_BulkOperationsRes(&x, &r);
  }
  drv_engine = saved;
}

/* Value columns without a column number each are refused before the slot. */
TEST(BulkOperationsResult, ValueColumnsNeedTheirColumnNumbers) {
  const DRV_Engine saved = drv_engine;
  static DRV_Entries table{};
  table.DRV_BulkOperations = three_bookmarks_one_failed;
  drv_engine.entries = &table;
  uint32_t books[] = {1};
  RowSet *values = static_cast<RowSet *>(calloc(1, sizeof(RowSet)));
  ASSERT_EQ(rs_init(values, 2), 0);
  values->cols_used = 2;
  for (int c = 0; c < 2; c++) {
    values->cols[c].type = RST_LONG;
    values->cols[c].elem_len = 4;
  }
  uint16_t *cols = static_cast<uint16_t *>(calloc(1, sizeof(uint16_t)));
  BulkOperationsArgs a{};
  a.operation = 5;
  a.bookmarks.items = books;
  a.bookmarks.count = 1;
  a.bookmark_count = 1;
  a.values = values;
  a.columns.items = cols;
  a.columns.count = 1;
  BulkOperationsRes r{};
  dbsv_BulkOperations(nullptr, &a, &r);
  EXPECT_EQ(r.status, 21);
  EXPECT_EQ(r.statuses.count, 0u);
  rs_destroy(&a.values);
  free(a.columns.items);
  drv_engine = saved;
}

}  // namespace
