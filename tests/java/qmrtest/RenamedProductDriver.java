package qmrtest;

import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.SQLException;

/* A driver for URLs "jdbc:renamed:" followed by an H2 URL: everything goes
 * to H2, except that the metadata names another product ("Renamed"), as a
 * database the agent has no knowledge of would. */
public class RenamedProductDriver extends WrappingDriver {
  public RenamedProductDriver() { super("jdbc:renamed:"); }

  protected Connection around(Connection c) throws SQLException {
    final DatabaseMetaData md = c.getMetaData();
    final DatabaseMetaData renamed = wrap(DatabaseMetaData.class, (proxy, m, args) ->
        m.getName().equals("getDatabaseProductName") ? "Renamed" : call(md, m, args));
    return wrap(Connection.class, (proxy, m, args) -> m.getName().equals("getMetaData") ? renamed : call(c, m, args));
  }
}
