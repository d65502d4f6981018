package qmrtest;

import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.ResultSetMetaData;
import java.sql.SQLException;
import java.sql.SQLFeatureNotSupportedException;
import java.util.HashMap;
import java.util.Map;
import java.util.Properties;

/* A driver for URLs "jdbc:qmrmetarefuse:<names>~<real URL>": everything
 * goes to the real URL's driver, except that the ResultSetMetaData methods
 * named (comma-separated: getScale, isWritable, ...) throw, on the metadata
 * of prepared statements and of their results alike, and the name
 * getMetaData makes PreparedStatement.getMetaData itself throw. A name
 * alone throws SQLException "metadata refused" (SQLSTATE HY000, code 9);
 * name=form throws as the form says: unsupported, an
 * SQLFeatureNotSupportedException without an SQLSTATE; missing, an
 * AbstractMethodError (a driver built without the method); five
 * characters, an SQLException of that SQLSTATE; and getMetaData=null makes
 * PreparedStatement.getMetaData answer null. */
public class MetaRefusingDriver extends WrappingDriver {
  public MetaRefusingDriver() { super("jdbc:qmrmetarefuse:"); }

  private static Throwable refused(String form) {
    if (form.isEmpty()) return new SQLException("metadata refused", "HY000", 9);
    if (form.equals("unsupported")) return new SQLFeatureNotSupportedException("metadata not supported");
    if (form.equals("missing")) return new AbstractMethodError("metadata missing");
    return new SQLException("metadata refused", form, 9);
  }

  private static ResultSetMetaData metaData(ResultSetMetaData md, Map<String, String> forms) {
    if (md == null) return null;
    return wrap(ResultSetMetaData.class, (proxy, m, args) -> {
      if (forms.containsKey(m.getName())) throw refused(forms.get(m.getName()));
      return call(md, m, args);
    });
  }

  private static ResultSet result(ResultSet rs, Map<String, String> forms) {
    if (rs == null) return null;
    return wrap(ResultSet.class, (proxy, m, args) -> {
      if (m.getName().equals("getMetaData")) return metaData(rs.getMetaData(), forms);
      return call(rs, m, args);
    });
  }

  private static PreparedStatement prepared(PreparedStatement ps, Map<String, String> forms) {
    return wrap(PreparedStatement.class, (proxy, m, args) -> {
      switch (m.getName()) {
        case "getMetaData": {
          String form = forms.get("getMetaData");
          if (form == null) return metaData(ps.getMetaData(), forms);
          if (form.equals("null")) return null;
          throw refused(form);
        }
        case "executeQuery":
        case "getResultSet": return result((ResultSet) call(ps, m, args), forms);
        default: return call(ps, m, args);
      }
    });
  }

  protected Connection open(String rest, Properties info) throws SQLException {
    int cut = rest.indexOf('~');
    if (cut < 0) throw new SQLException("MetaRefusingDriver: no '~' in " + rest);
    final Map<String, String> forms = new HashMap<>();
    for (String name : rest.substring(0, cut).split(",")) {
      int eq = name.indexOf('=');
      forms.put(eq < 0 ? name : name.substring(0, eq), eq < 0 ? "" : name.substring(eq + 1));
    }
    final Connection c = java.sql.DriverManager.getConnection(rest.substring(cut + 1), info);
    return wrap(Connection.class, (proxy, m, args) -> {
      Object r = call(c, m, args);
      return m.getName().equals("prepareStatement") ? prepared((PreparedStatement) r, forms) : r;
    });
  }
}
