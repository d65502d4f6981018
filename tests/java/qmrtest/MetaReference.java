package qmrtest;

import java.lang.reflect.Method;
import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;

/** The driver's own metadata, asked with plain JDBC calls on a driver's
 * Connection: the reference the catalog and information tests compare the
 * agent's answers with. Results come back as text, a line per row, cells
 * separated by tabs, "NULL" for a null value. */
public final class MetaReference {
  private static Connection conn;

  private MetaReference() {}

  /** The connection the next calls ask (null: none); answers "". */
  public static String use(Connection c) {
    conn = c;
    return "";
  }

  /** A DatabaseMetaData method of n String arguments (the first n of a-d;
   * getTables takes its fourth, the types, as a list of one type or null). */
  public static String rows(String method, int n, String a, String b, String c, String d) throws Exception {
    DatabaseMetaData md = conn.getMetaData();
    Class<?>[] types = new Class<?>[n];
    java.util.Arrays.fill(types, String.class);
    Object[] args = java.util.Arrays.copyOf(new Object[] {a, b, c, d}, n);
    if (method.equals("getTables") && n == 4) {
      types[3] = String[].class;
      args[3] = d == null ? null : new String[] {d};
    }
    Method m = DatabaseMetaData.class.getMethod(method, types);
    StringBuilder out = new StringBuilder();
    try (ResultSet rs = (ResultSet) m.invoke(md, args)) {
      ResultSetMetaData rm = rs.getMetaData();
      int cols = rm.getColumnCount();
      while (rs.next()) {
        for (int i = 1; i <= cols; i++) {
          String v = rs.getString(i);
          out.append(i > 1 ? "\t" : "").append(v == null ? "NULL" : v);
        }
        out.append('\n');
      }
    }
    return out.toString();
  }

  /** The first column of a query: a first line of its precision, then a
   * line per row of the bytes getBytes answers, in lower-case hexadecimal
   * ("NULL" for a null value). */
  public static String bytes(String sql) throws Exception {
    StringBuilder out = new StringBuilder();
    try (java.sql.Statement s = conn.createStatement(); ResultSet rs = s.executeQuery(sql)) {
      out.append(rs.getMetaData().getPrecision(1)).append('\n');
      while (rs.next()) {
        byte[] b = rs.getBytes(1);
        if (b == null) out.append("NULL");
        else for (byte x : b) out.append(String.format("%02x", x & 0xff));
        out.append('\n');
      }
    }
    return out.toString();
  }

  /** A DatabaseMetaData method without arguments, as text. */
  public static String value(String method) throws Exception {
    Object v = DatabaseMetaData.class.getMethod(method).invoke(conn.getMetaData());
    return String.valueOf(v);
  }
}
