#ifndef QMR_SUPPORT_STATUS_H
#define QMR_SUPPORT_STATUS_H
/* The statuses code answers by name: one constant per row of the error
 * table (jdbc/j-errors.cpp holds each row's SQLSTATE and text), named after
 * the row's text. Every layer answers these numbers; none keeps a second
 * name for one of them. */

enum {
  STATUS_OK = 0,
  STATUS_NOT_SUPPORTED = 1,       /* IM001 "Driver does not support this function" */
  STATUS_DRIVER_NOT_LOADED = 3,   /* IM003 "Driver specified by data source could not be loaded" */
  STATUS_GENERAL_ERROR = 15,      /* S1000 "General error" */
  STATUS_NO_MEMORY = 16,          /* S1001 "Memory allocation failure" */
  STATUS_TRUNCATED = 19,          /* 01004 "Data was truncated" */
  STATUS_INVALID_ARGUMENT = 21,   /* S1009 "Invalid argument value" */
  STATUS_SEQUENCE_ERROR = 22,     /* S1010 "Function sequence error" */
  STATUS_NOT_CAPABLE = 43,        /* S1C00 "Driver not capable" */
  STATUS_PARAM_COUNT = 48,        /* 07001 "Wrong number of parameters" */
  STATUS_CONNECT_FAILED = 50,     /* 08001 "Unable to connect to data source" */
  STATUS_LINK_FAILURE = 54,       /* 08S01 "Communication link failure" */
  STATUS_OUT_OF_RANGE = 58,       /* 22003 "Numeric value out of range" */
  STATUS_DATE_OVERFLOW = 60,      /* 22008 "Date overflow" */
  STATUS_SYNTAX_ERROR = 68,       /* 37000 "Syntax error or access" */
  STATUS_NO_MORE_RESULTS = 73,    /* IM901 "No more results" */
  STATUS_OUTPUT_PENDING = 80,     /* IM906 "Agent has output parameter values" */
  STATUS_READ_ONLY = 95,          /* IM916 only SELECT during a read-only connection */
  STATUS_BAD_DATETIME = 119,      /* 22007 "Invalid datetime format" */
  STATUS_BAD_CAST = 121,          /* 22018 "Invalid character value for cast specification" */
  STATUS_HANDLE_LIMIT = 131,      /* S1014 "Limit on the number of handles exceeded" */
  STATUS_CHECK_QMRRVC = 151,      /* IM926 "Check that the table QMRRVC exists" */
  STATUS_NEWER_BROKER = 152,      /* IM927 "Agent needs a newer broker" */
  STATUS_NOT_PREPARED = 165,      /* 42000 "Statement(s) could not be prepared" */
};

#endif
