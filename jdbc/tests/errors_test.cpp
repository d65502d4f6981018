/* Error table rows, SQLSTATE mapping, posting rules of the pending-message
 * lists and the drained text format. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/rowset.h"
#include "jdbc/j-errors.h"

namespace {

// One sampled row: an error code and the SQLSTATE and text error_row must return for it.
struct RowCase {
  int code;
  const char *sqlstate;
  const char *text;
};

// Several SQLSTATEs repeat here (01004 for 19 and 109, S1000 for 15 and 162), which the SQLSTATE
// lookup tested below resolves by taking the first.
const RowCase kRows[] = {
    {1, "IM001", "Driver does not support this function"},
    {8, "IM009", "Unable to load translation DLL"},
    {10, "42S02", "Table or view not found"},
    {15, "S1000", "General error"},
    {16, "S1001", "Memory allocation failure"},
    {19, "01004", "Data was truncated"},
    {21, "S1009", "Invalid argument value"},
    {43, "S1C00", "Driver not capable"},
    {54, "08S01", "Communication link failure"},
    {68, "37000", "Syntax error or access"},
    {75, "01S02", "Option Value Changed"},
    {76, "IM903", "Client Installation Problem Detected. ReInstall."},
    {79, "01S05", "SQLCancel closed the statement"},
    {84, "IM909", "No key columns found for table referenced by scrollable cursor."},
    {100, "07009", "Invalid descriptor index"},
    {109, "01004", "String data, right truncated"},
    {131, "S1014", "Limit on the number of handles exceeded"},
    {152, "IM927", "Agent needs a newer broker"},
    {153, "IM928", "Outer joins on a scrollable cursor require a static cursor"},
    {160, "IM929", "SQLMoreResults on a scrollable cursor requires a static or forward-only cursor"},
    {162, "S1000", "Only DDL and DML command can be executed"},
    {165, "42000", "Statement(s) could not be prepared"},
    {170, "IM932", "Enlistment in DTC transaction failed "},
    {171, "IM933", "Thread pool: Worker thread task assignment failure"},
    {172, "IM934", "SQL statement can only be prepared on a static or forward-only cursor"},
    {183, "IM500", "Failover completed."},
    {184, "IM501", "Failover aborted."},
};

// error_row returns a row whose code field equals the number asked for; a null result fails the
// case before its fields are read.
TEST(ErrorTable, SampleRowsCarryTheirSqlstateCodeAndText) {
  for (const RowCase &c : kRows) {
    const ErrorRow *row = error_row(c.code);
    ASSERT_NE(row, nullptr) << c.code;
    EXPECT_STREQ(row->sqlstate, c.sqlstate) << c.code;
    EXPECT_EQ(row->code, c.code);
    EXPECT_STREQ(row->text, c.text) << c.code;
  }
}

// Each STATUS_ constant is checked through the SQLSTATE and text of its row rather than by its
// numeric value.
TEST(ErrorTable, EveryNamedStatusIsTheRowOfItsText) {
  struct Case {
    int status;
    const char *sqlstate;
    const char *text;
  } cases[] = {
      {STATUS_NOT_SUPPORTED, "IM001", "Driver does not support this function"},
      {STATUS_DRIVER_NOT_LOADED, "IM003", "Driver specified by data source could not be loaded"},
      {STATUS_GENERAL_ERROR, "S1000", "General error"},
      {STATUS_NO_MEMORY, "S1001", "Memory allocation failure"},
      {STATUS_TRUNCATED, "01004", "Data was truncated"},
      {STATUS_INVALID_ARGUMENT, "S1009", "Invalid argument value"},
      {STATUS_SEQUENCE_ERROR, "S1010", "Function sequence error"},
      {STATUS_NOT_CAPABLE, "S1C00", "Driver not capable"},
      {STATUS_PARAM_COUNT, "07001", "Wrong number of parameters"},
      {STATUS_CONNECT_FAILED, "08001", "Unable to connect to data source"},
      {STATUS_LINK_FAILURE, "08S01", "Communication link failure"},
      {STATUS_OUT_OF_RANGE, "22003", "Numeric value out of range"},
      {STATUS_SYNTAX_ERROR, "37000", "Syntax error or access"},
      {STATUS_NO_MORE_RESULTS, "IM901", "No more results"},
      {STATUS_OUTPUT_PENDING, "IM906", "Agent has output parameter values"},
      {STATUS_READ_ONLY, "IM916", "Only SELECT statements are allowed during a read-only connection."},
      {STATUS_BAD_DATETIME, "22007", "Invalid datetime format"},
      {STATUS_BAD_CAST, "22018", "Invalid character value for cast specification"},
      {STATUS_HANDLE_LIMIT, "S1014", "Limit on the number of handles exceeded"},
      {STATUS_CHECK_QMRRVC, "IM926", "Check that the table QMRRVC exists"},
      {STATUS_NEWER_BROKER, "IM927", "Agent needs a newer broker"},
      {STATUS_NOT_PREPARED, "42000", "Statement(s) could not be prepared"},
  };
  for (const Case &c : cases) {
    const ErrorRow *row = error_row(c.status);
    ASSERT_NE(row, nullptr) << c.status;
    EXPECT_STREQ(row->sqlstate, c.sqlstate) << c.status;
    EXPECT_STREQ(row->text, c.text) << c.status;
  }
  // STATUS_OK is 0, the value setSQLException treats as no status yet.
  EXPECT_EQ(STATUS_OK, 0);
}

TEST(ErrorTable, NumbersWithoutARowHaveNone) {
  // Zero, -1 and gaps between rows (78, 154, 159, 168 and 169, 173, 182, 185) give null rather
  // than a neighbouring row.
  const int kMissing[] = {0, 78, 154, 159, 168, 169, 173, 182, 185, -1};
  for (int code : kMissing) EXPECT_EQ(error_row(code), nullptr) << code;
}

// The first row holding the state wins: 42000 gives 71 though 165 also holds it, 01004 gives 19
// not 109. IM501 gives 15 rather than 184, and unknown, empty or four-character states also give
// 15; only five characters are matched, so 42S02xx still finds 10.
TEST(ErrorTable, SqlstateMapsToTheFirstRowAndNeverToRow184) {
  const struct {
    const char *state;
    int code;
  } kCases[] = {
      {"08004", 53}, {"42000", 71}, {"S1000", 15}, {"01004", 19}, {"08S01", 54},
      {"IM501", 15}, {"IM500", 183}, {"99999", 15}, {"", 15}, {"42S02xx", 10},
      {"0100", 15}, {"01S02", 75}, {"IM934", 172},
  };
  for (const auto &c : kCases) EXPECT_EQ(error_code_for_sqlstate(c.state), c.code) << c.state;
}

// Owns one drained result: frees each text, null entries included, then the array; t starts zeroed
// so an untouched result frees nothing.
struct Drained {
  MessageTexts t{};
  ~Drained() {
    for (uint32_t i = 0; i < t.count; i++) std::free(t.texts[i]);
    std::free(t.texts);
  }
};

// setSQLException writes the mapped code into status only while status is 0, so a start of 54 or
// 16 survives; a null or empty state is recorded as S1000 and maps to 15.
TEST(MsgList, SqlExceptionMapsStatusAndKeepsTheFirstNonzeroStatus) {
  const struct {
    int start;
    const char *state;
    int want;
  } kCases[] = {
      {0, "08004", 53}, {0, "42000", 71}, {0, "S1000", 15}, {0, "01004", 19},
      {0, "ZZ999", 15}, {0, "IM501", 15}, {0, nullptr, 15}, {0, "", 15},
      {54, "42000", 54}, {16, "08004", 16},
  };
  for (const auto &c : kCases) {
    MsgList list{0, nullptr};
    int status = c.start;
    setSQLException(&status, c.state, "boom", 9, &list);
    EXPECT_EQ(status, c.want) << (c.state ? c.state : "(null)");
    ASSERT_NE(list.head, nullptr);
    EXPECT_STREQ(list.head->sqlstate, (c.state && *c.state) ? c.state : "S1000");
    EXPECT_EQ(list.head->native, 9);
    // clearErrors frees the records so each case starts from an empty list.
    clearErrors(&list);
  }
}

// With no list nothing is recorded and the state is not mapped: status stays 0 instead of 53.
TEST(MsgList, SqlExceptionWithoutListLeavesStatusAlone) {
  int status = 0;
  setSQLException(&status, "08004", "x", 1, nullptr);
  EXPECT_EQ(status, 0);
}

// Tab, newline, 0x01 and every byte from 0x80 up become one blank each while 0x7f is kept, so the
// two-byte e-acute leaves two blanks.
TEST(MsgList, SqlExceptionTurnsControlAndHighBytesIntoBlanks) {
  MsgList list{0, nullptr};
  int status = 0;
  setSQLException(&status, "S1000", "a\tb\nc\x01" "d\x7f" "e\x80" "f\xc3\xa9g\xff", 0, &list);
  ASSERT_NE(list.head, nullptr);
  EXPECT_STREQ(list.head->text, "a b c d\x7f" "e f  g ");
  clearErrors(&list);
}

// Both setSQLException and setErrorMsg cut texts at 2047 characters: 2046 is kept whole, 2048 to
// 5000 all come out as 2047.
TEST(MsgList, TextsAreCutAt2047Characters) {
  const size_t kLens[] = {2046, 2047, 2048, 3000, 5000};
  for (size_t len : kLens) {
    std::string text(len, 'q');
    MsgList list{0, nullptr};
    int status = 0;
    setSQLException(&status, "S1000", text.c_str(), 0, &list);
    ASSERT_NE(list.head, nullptr);
    EXPECT_EQ(std::strlen(list.head->text), len < 2047 ? len : 2047u) << len;
    // With keep 0 this post replaces the earlier record, so head is the new one, and its state
    // S1001 comes from row 16.
    setErrorMsg(&list, text.c_str(), 16);
    ASSERT_NE(list.head, nullptr);
    EXPECT_EQ(std::strlen(list.head->text), len < 2047 ? len : 2047u) << len;
    EXPECT_STREQ(list.head->sqlstate, "S1001");
    clearErrors(&list);
  }
}

// With keep 0 each post drops what is pending, so only the setError record is drained with
// native_code 0; with keep 1 all three stay in posting order and native_code is the first record's
// 1.
TEST(MsgList, KeepFlagDecidesBetweenReplacingAndAppending) {
  for (int keep : {0, 1}) {
    MsgList list{keep, nullptr};
    int status = 0;
    setSQLException(&status, "08004", "first", 1, &list);
    setSQLException(&status, "42000", "second", 2, &list);
    setError(&list, 152);
    // 53 comes from the first state; the second post leaves a nonzero status alone.
    EXPECT_EQ(status, 53);
    Drained d;
    ASSERT_EQ(msglist_drain(&list, &d.t, 10), 0);
    if (keep) {
      ASSERT_EQ(d.t.count, 3u);
      EXPECT_EQ(d.t.native_code, 1);
      // Drained format: the prefix [JDBC Server], the text, then the state inside [SQLSTATE:...].
      EXPECT_STREQ(d.t.texts[0], "[JDBC Server]first[SQLSTATE:08004]");
      EXPECT_STREQ(d.t.texts[1], "[JDBC Server]second[SQLSTATE:42000]");
      EXPECT_STREQ(d.t.texts[2], "[JDBC Server]Agent needs a newer broker[SQLSTATE:IM927]");
    } else {
      ASSERT_EQ(d.t.count, 1u);
      EXPECT_EQ(d.t.native_code, 0);
      EXPECT_STREQ(d.t.texts[0], "[JDBC Server]Agent needs a newer broker[SQLSTATE:IM927]");
    }
    // Draining removes every returned record from the list.
    EXPECT_EQ(list.head, nullptr);
  }
}

// Code 15 supplies only S1000; the text is the one passed even when it is another row's message.
TEST(MsgList, SetErrorMsgTakesOnlyTheSqlstateFromItsRow) {
  MsgList list{0, nullptr};
  setErrorMsg(&list, "Memory allocation failure", 15);
  Drained d;
  ASSERT_EQ(msglist_drain(&list, &d.t, 10), 0);
  ASSERT_EQ(d.t.count, 1u);
  EXPECT_STREQ(d.t.texts[0], "[JDBC Server]Memory allocation failure[SQLSTATE:S1000]");
}

// Every call here accepts a null list, and appending a null chain leaves a list unchanged.
TEST(MsgList, AbsentListsAreIgnored) {
  setError(nullptr, 15);
  setErrorMsg(nullptr, "x", 15);
  listAppend(nullptr, nullptr);
  clearErrors(nullptr);
  MsgList list{0, nullptr};
  listAppend(&list, nullptr);
  EXPECT_EQ(list.head, nullptr);
}

// aux.head is detached before listAppend so the moved records belong to user alone and are freed
// once; they follow user's own record, giving a count of 3.
TEST(MsgList, ListAppendMovesRecordsToTheEnd) {
  MsgList aux{1, nullptr}, user{1, nullptr};
  setError(&user, 15);
  int status = 0;
  setSQLException(&status, "01S03", "aux one", 3, &aux);
  setSQLException(&status, "01S04", "aux two", 4, &aux);
  MsgRecord *moved = aux.head;
  aux.head = nullptr;
  listAppend(&user, moved);
  EXPECT_EQ(msglist_count(&user), 3);
  Drained d;
  ASSERT_EQ(msglist_drain(&user, &d.t, 10), 0);
  ASSERT_EQ(d.t.count, 3u);
  EXPECT_STREQ(d.t.texts[0], "[JDBC Server]General error[SQLSTATE:S1000]");
  EXPECT_STREQ(d.t.texts[1], "[JDBC Server]aux one[SQLSTATE:01S03]");
  EXPECT_STREQ(d.t.texts[2], "[JDBC Server]aux two[SQLSTATE:01S04]");
}

// An empty text drains as a null entry that still counts and still supplies native_code 17002 as
// the first record.
TEST(MsgList, EmptyTextGivesAnAbsentEntryThatStillCounts) {
  MsgList list{1, nullptr};
  int status = 0;
  setSQLException(&status, "08S01", "", 17002, &list);
  setSQLException(&status, "08S01", "later", 1, &list);
  Drained d;
  ASSERT_EQ(msglist_drain(&list, &d.t, 10), 0);
  ASSERT_EQ(d.t.count, 2u);
  EXPECT_EQ(d.t.native_code, 17002);
  EXPECT_EQ(d.t.texts[0], nullptr);
  EXPECT_STREQ(d.t.texts[1], "[JDBC Server]later[SQLSTATE:08S01]");
}

// A second drain of the emptied list reports count 0 and null texts and leaves native_code as it
// was, 77 here.
TEST(MsgList, DrainingTwiceGivesNothingTheSecondTime) {
  MsgList list{0, nullptr};
  setError(&list, 54);
  Drained first, second;
  second.t.native_code = 77;
  ASSERT_EQ(msglist_drain(&list, &first.t, 10), 0);
  EXPECT_EQ(first.t.count, 1u);
  ASSERT_EQ(msglist_drain(&list, &second.t, 10), 0);
  EXPECT_EQ(second.t.count, 0u);
  EXPECT_EQ(second.t.texts, nullptr);
  EXPECT_EQ(second.t.native_code, 77);
}

// Twelve records against a limit of 10: the first drain returns m0 to m9 and leaves two pending;
// the second returns m10 and m11, with native_code 10 taken from m10.
TEST(MsgList, MessagesBeyondTheReplyLimitStayPending) {
  MsgList list{1, nullptr};
  for (int i = 0; i < 12; i++) {
    int status = 0;
    std::string text = "m" + std::to_string(i);
    setSQLException(&status, "S1000", text.c_str(), i, &list);
  }
  Drained a, b;
  ASSERT_EQ(msglist_drain(&list, &a.t, 10), 0);
  ASSERT_EQ(a.t.count, 10u);
  EXPECT_STREQ(a.t.texts[9], "[JDBC Server]m9[SQLSTATE:S1000]");
  EXPECT_EQ(msglist_count(&list), 2);
  ASSERT_EQ(msglist_drain(&list, &b.t, 10), 0);
  ASSERT_EQ(b.t.count, 2u);
  EXPECT_EQ(b.t.native_code, 10);
  EXPECT_STREQ(b.t.texts[1], "[JDBC Server]m11[SQLSTATE:S1000]");
  EXPECT_EQ(list.head, nullptr);
}

/* What an optional call drops when it fails: the records it posted, after
 * the mark taken before it. With keep set the mark is the number pending
 * then; without it nothing pending survives its post, so the mark is 0. */
TEST(MsgList, DroppingAfterAMarkKeepsTheRecordsBeforeIt) {
  // keep flag, records posted before the mark, records posted after it, the count to drop after
  // (-1 means the mark) and the count that must remain.
  struct Case {
    int keep, before, posted, drop_after, left;
  } cases[] = {
      {1, 2, 1, -1, 2}, /* drop_after -1: at the mark */
      {1, 0, 2, -1, 0}, {1, 3, 0, -1, 3}, {0, 2, 1, -1, 0}, {1, 3, 1, 0, 0}, {1, 2, 1, 7, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "keep " << c.keep << " before " << c.before << " posted " << c.posted
                                    << " drop after " << c.drop_after);
    MsgList list{c.keep, nullptr};
    int status = 0;
    for (int i = 0; i < c.before; i++)
      setSQLException(&status, "23000", ("kept " + std::to_string(i)).c_str(), i, &list);
    const int mark = msglist_mark(&list);
    // The mark is the pending count with keep set and 0 without it.
    EXPECT_EQ(mark, c.keep ? c.before : 0);
    for (int i = 0; i < c.posted; i++) setSQLException(&status, "HY000", "optional", 9, &list);
    // A count of 0 drops everything, one beyond those pending (7 with 3) drops nothing; without
    // keep the optional post already replaced both kept records, so dropping after mark 0 leaves
    // none.
    msglist_drop_after(&list, c.drop_after < 0 ? mark : c.drop_after);
    ASSERT_EQ(msglist_count(&list), c.left);
    // Survivors must be the kept records in order, followed by any optional ones.
    int i = 0;
    for (const MsgRecord *r = list.head; r; r = r->next, i++) {
      const std::string want = i < c.before ? "kept " + std::to_string(i) : "optional";
      EXPECT_EQ(std::string(r->text), want);
    }
    clearErrors(&list);
  }
  // A null list is ignored by the drop and has mark 0.
  msglist_drop_after(nullptr, 0);
  EXPECT_EQ(msglist_mark(nullptr), 0);
}

}  // namespace
