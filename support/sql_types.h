#ifndef QMR_SUPPORT_SQL_TYPES_H
#define QMR_SUPPORT_SQL_TYPES_H
/* Type numbers the bridge and the cursor layer compare: the client's SQL types (descriptions,
 * parameter targets, type filters), and the JDBC types (java.sql.Types and
 * two driver-specific ones) that have no client type of the same number.
 * Numbers the two share (CHAR 1, VARCHAR 12, ...) are named once, here. */

enum SqlTypeNumber {
  SQLTYPE_CHAR = 1,
  SQLTYPE_NUMERIC = 2,
  SQLTYPE_DECIMAL = 3,
  SQLTYPE_INTEGER = 4,
  SQLTYPE_SMALLINT = 5,
  SQLTYPE_FLOAT = 6,
  SQLTYPE_REAL = 7,
  SQLTYPE_DOUBLE = 8,
  SQLTYPE_DATE = 9,       /* version 2 form */
  SQLTYPE_TIME = 10,      /* version 2 form */
  SQLTYPE_TIMESTAMP = 11, /* version 2 form */
  SQLTYPE_VARCHAR = 12,
  SQLTYPE_TYPE_DATE = 91,      /* version 3 form */
  SQLTYPE_TYPE_TIME = 92,      /* version 3 form */
  SQLTYPE_TYPE_TIMESTAMP = 93, /* version 3 form */
  SQLTYPE_LONGVARCHAR = -1,
  SQLTYPE_BINARY = -2,
  SQLTYPE_VARBINARY = -3,
  SQLTYPE_LONGVARBINARY = -4,
  SQLTYPE_BIGINT = -5,
  SQLTYPE_TINYINT = -6,
  SQLTYPE_BIT = -7,
  SQLTYPE_WCHAR = -8,
  SQLTYPE_WVARCHAR = -9,
  SQLTYPE_WLONGVARCHAR = -10,
};

enum JdbcTypeNumber {
  JDBCTYPE_ROWID = -8,
  JDBCTYPE_NVARCHAR = -9,
  JDBCTYPE_NCHAR = -15,
  JDBCTYPE_LONGNVARCHAR = -16,
  JDBCTYPE_BOOLEAN = 16,
  JDBCTYPE_DATALINK = 70,
  JDBCTYPE_OTHER = 1111,
  JDBCTYPE_JAVA_OBJECT = 2000,
  JDBCTYPE_DISTINCT = 2001,
  JDBCTYPE_STRUCT = 2002,
  JDBCTYPE_ARRAY = 2003,
  JDBCTYPE_BLOB = 2004,
  JDBCTYPE_CLOB = 2005,
  JDBCTYPE_SQLXML = 2009,
  JDBCTYPE_NCLOB = 2011,
  JDBCTYPE_TIME_WITH_TIMEZONE = 2013,
  JDBCTYPE_TIMESTAMP_WITH_TIMEZONE = 2014,
  JDBCTYPE_VARIANT = -150,         /* a driver's variant type */
  JDBCTYPE_DATETIME_OFFSET = -155, /* a driver's timestamp with offset */
};

#endif
