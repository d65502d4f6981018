package qmrtest;

import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.ResultSet;
import java.sql.SQLException;

/* A driver for URLs "jdbc:twins:" followed by an H2 URL: everything goes to
 * H2, except that the tables catalog lists every table whose name begins
 * with TWIN twice, as a server with several catalogs holding the same
 * schema and table would. */
public class TwinTablesDriver extends WrappingDriver {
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

  protected Connection around(Connection c) throws SQLException {
    final DatabaseMetaData md = c.getMetaData();
    final DatabaseMetaData twinMd = wrap(DatabaseMetaData.class, (proxy, m, args) -> {
      Object r = call(md, m, args);
      return m.getName().equals("getTables") ? twinRows((ResultSet) r) : r;
    });
    return wrap(Connection.class, (proxy, m, args) -> m.getName().equals("getMetaData") ? twinMd : call(c, m, args));
  }
}
