package qmrtest;

import java.sql.Connection;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;

/** The rows of a query as the driver's getString gives their values, read
 * with plain JDBC on a driver's Connection: the reference the tests of
 * column types compare the agent's rows with. A line per row, its values
 * joined by '|', "-" for a null value. A value whose getString throws
 * ends the text: "!" and the exception's SQLSTATE in its place. */
public final class TextReference {
  private TextReference() {}

  public static String rows(Connection conn, String sql) throws SQLException {
    StringBuilder out = new StringBuilder();
    try (Statement s = conn.createStatement(); ResultSet rs = s.executeQuery(sql)) {
      int cols = rs.getMetaData().getColumnCount();
      while (rs.next()) {
        for (int i = 1; i <= cols; i++) {
          String v;
          try {
            v = rs.getString(i);
          } catch (SQLException e) {
            return out.append(i > 1 ? "|!" : "!").append(e.getSQLState()).toString();
          }
          out.append(i > 1 ? "|" : "").append(v == null ? "-" : v);
        }
        out.append('\n');
      }
    }
    return out.toString();
  }
}
