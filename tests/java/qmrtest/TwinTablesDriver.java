package qmrtest;

import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.util.Properties;

/* A driver for URLs "jdbc:twins:" followed by an H2 URL: everything goes to
 * H2, except that the tables catalog lists every table whose name begins
 * with TWIN twice, as a server with several catalogs holding the same
 * schema and table would. */
public class TwinTablesDriver extends WrapperDriver {
  public TwinTablesDriver() { super("jdbc:twins:"); }

  /* Each row naming a TWIN table is delivered twice. */
  private static ResultSet twinRows(ResultSet rs) {
    final boolean[] again = {false};
    return wrap(ResultSet.class, (proxy, m, args) -> {
      if (m.getName().equals("next") && (args == null || args.length == 0)) {
        if (again[0]) {
          again[0] = false;
          return true;
        }
        if (!rs.next()) return false;
        String name = rs.getString("TABLE_NAME");
        again[0] = name != null && name.toUpperCase().startsWith("TWIN");
        return true;
      }
      return call(rs, m, args);
    });
  }

  public Connection connect(String url, Properties info) throws SQLException {
    final String h2 = rest(url);
    if (h2 == null) return null;
    final Connection c = DriverManager.getConnection(h2, info);
    final DatabaseMetaData md = c.getMetaData();
    final DatabaseMetaData twinMd = wrap(DatabaseMetaData.class, (proxy, m, args) -> {
      Object r = call(md, m, args);
      return m.getName().equals("getTables") ? twinRows((ResultSet) r) : r;
    });
    return wrap(Connection.class, (proxy, m, args) -> m.getName().equals("getMetaData") ? twinMd : call(c, m, args));
  }
}
