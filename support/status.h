#ifndef QMR_SUPPORT_STATUS_H
#define QMR_SUPPORT_STATUS_H
/* The statuses code answers by name: a constant for each row of the error
 * table (jdbc/j-errors.cpp holds each row's SQLSTATE and text) that some
 * code answers, named after the row's text. Every layer answers these
 * names; none keeps a second name for one of them. */

enum {
  STATUS_OK = 0,
  /* IM001 "Driver does not support this function" */
  STATUS_NOT_SUPPORTED = 1,
  /* IM003 "Driver specified by data source could not be loaded" */
  STATUS_DRIVER_NOT_LOADED = 3,
  /* S1000 "General error" */
  STATUS_GENERAL_ERROR = 15,
  /* S1001 "Memory allocation failure" */
  STATUS_NO_MEMORY = 16,
  /* 01004 "Data was truncated" */
  STATUS_TRUNCATED = 19,
  /* S1009 "Invalid argument value" */
  STATUS_INVALID_ARGUMENT = 21,
  /* S1010 "Function sequence error" */
  STATUS_SEQUENCE_ERROR = 22,
  /* S1092 "Option type out of range" */
  STATUS_OPTION_TYPE = 27,
  /* S1106 "Fetch type out of range" */
  STATUS_FETCH_TYPE = 38,
  /* S1107 "Row value out of range" */
  STATUS_ROW_RANGE = 39,
  /* S1C00 "Driver not capable" */
  STATUS_NOT_CAPABLE = 43,
  /* 07001 "Wrong number of parameters" */
  STATUS_PARAM_COUNT = 48,
  /* 08001 "Unable to connect to data source" */
  STATUS_CONNECT_FAILED = 50,
  /* 08S01 "Communication link failure" */
  STATUS_LINK_FAILURE = 54,
  /* 22003 "Numeric value out of range" */
  STATUS_OUT_OF_RANGE = 58,
  /* 22008 "Date overflow" */
  STATUS_DATE_OVERFLOW = 60,
  /* 24000 "Invalid cursor state" */
  STATUS_CURSOR_STATE = 64,
  /* 37000 "Syntax error or access" */
  STATUS_SYNTAX_ERROR = 68,
  /* IM901 "No more results" */
  STATUS_NO_MORE_RESULTS = 73,
  /* 01S02 "Option Value Changed" */
  STATUS_VALUE_CHANGED = 75,
  /* IM906 "Agent has output parameter values" */
  STATUS_OUTPUT_PENDING = 80,
  /* 01S01 "Error in row" */
  STATUS_ROW_ERROR = 81,
  /* IM907 "No data found" */
  STATUS_NO_DATA = 82,
  /* IM909 "No key columns found for table referenced by scrollable cursor." */
  STATUS_NO_KEYS = 84,
  /* IM910 "Attempt to fetch before start of result set." */
  STATUS_BEFORE_START = 85,
  /* IM911 "Attempt to fetch beyond end of result set." */
  STATUS_BEYOND_END = 86,
  /* IM912 "Result set was created by a join condition." */
  STATUS_NOT_UPDATABLE_JOIN = 87,
  /* IM913 "SELECT statement contains a GROUP BY clause." */
  STATUS_GROUP_BY = 88,
  /* IM914 "SELECT statement contains a UNION clause." */
  STATUS_UNION = 89,
  /* 01S03 "No rows updated or deleted." */
  STATUS_NO_ROWS_CHANGED = 91,
  /* 01S04 "More than one row updated or deleted." */
  STATUS_SOME_ROWS_CHANGED = 92,
  /* IM916 only SELECT during a read-only connection */
  STATUS_READ_ONLY = 95,
  /* IM918 "Duplicate table name. Require owner qualifier to resolve." */
  STATUS_DUPLICATE_TABLE = 97,
  /* IM919 "Ordering on an expression is not supported." */
  STATUS_ORDER_BY_EXPRESSION = 99,
  /* IM920 "Too many updates by other users occurred whilst fetching keyset." */
  STATUS_TOO_MANY_UPDATES = 101,
  /* IM923 "SELECT statement contains a scalar aggregate." */
  STATUS_AGGREGATE = 103,
  /* 22007 "Invalid datetime format" */
  STATUS_BAD_DATETIME = 119,
  /* 22018 "Invalid character value for cast specification" */
  STATUS_BAD_CAST = 121,
  /* S1014 "Limit on the number of handles exceeded" */
  STATUS_HANDLE_LIMIT = 131,
  /* IM926 "Check that the table QMRRVC exists" */
  STATUS_CHECK_QMRRVC = 151,
  /* IM927 "Agent needs a newer broker" */
  STATUS_NEWER_BROKER = 152,
  /* IM928 "Outer joins on a scrollable cursor require a static cursor" */
  STATUS_OUTER_JOIN = 153,
  /* 42000 "Statement(s) could not be prepared" */
  STATUS_NOT_PREPARED = 165,
  /* IM933 "Thread pool: Worker thread task assignment failure" */
  STATUS_WORKER_HANDOFF = 171,
  /* IM934 "SQL statement can only be prepared on a static or forward-only cursor" */
  STATUS_STATIC_ONLY = 172,
};

#endif
