package qmrtest;

import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.util.Arrays;
import java.util.HashSet;
import java.util.Properties;
import java.util.Set;

/* A driver for URLs "jdbc:qmrmetarefuse:<names>~<real URL>": everything
 * goes to the real URL's driver, except that the ResultSetMetaData methods
 * named (comma-separated: getScale, isWritable, ...) throw SQLException
 * "metadata refused" (SQLSTATE HY000, code 9), on the metadata of prepared
 * statements and of their results alike, and the name getMetaData makes
 * PreparedStatement.getMetaData itself throw so. */
public class MetaRefusingDriver extends WrappingDriver {
  public MetaRefusingDriver() { super("jdbc:qmrmetarefuse:"); }

  private static SQLException refused() { return new SQLException("metadata refused", "HY000", 9); }

  private static ResultSetMetaData metaData(ResultSetMetaData md, Set<String> names) {
    if (md == null) return null;
    return wrap(ResultSetMetaData.class, (proxy, m, args) -> {
      if (names.contains(m.getName())) throw refused();
      return call(md, m, args);
    });
  }

  private static ResultSet result(ResultSet rs, Set<String> names) {
    if (rs == null) return null;
    return wrap(ResultSet.class, (proxy, m, args) -> {
      if (m.getName().equals("getMetaData")) return metaData(rs.getMetaData(), names);
      return call(rs, m, args);
    });
  }

  private static PreparedStatement prepared(PreparedStatement ps, Set<String> names) {
    return wrap(PreparedStatement.class, (proxy, m, args) -> {
      switch (m.getName()) {
        case "getMetaData":
          if (names.contains("getMetaData")) throw refused();
          return metaData(ps.getMetaData(), names);
        case "executeQuery":
        case "getResultSet": return result((ResultSet) call(ps, m, args), names);
        default: return call(ps, m, args);
      }
    });
  }

  protected Connection open(String rest, Properties info) throws SQLException {
    int cut = rest.indexOf('~');
    if (cut < 0) throw new SQLException("MetaRefusingDriver: no '~' in " + rest);
    final Set<String> names = new HashSet<>(Arrays.asList(rest.substring(0, cut).split(",")));
    final Connection c = java.sql.DriverManager.getConnection(rest.substring(cut + 1), info);
    return wrap(Connection.class, (proxy, m, args) -> {
      Object r = call(c, m, args);
      return m.getName().equals("prepareStatement") ? prepared((PreparedStatement) r, names) : r;
    });
  }
}
