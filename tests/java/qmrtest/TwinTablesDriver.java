package qmrtest;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.Driver;
import java.sql.DriverManager;
import java.sql.DriverPropertyInfo;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.util.Properties;
import java.util.logging.Logger;

/* A driver for URLs "jdbc:twins:" followed by an H2 URL: everything goes to
 * H2, except that the tables catalog lists every table whose name begins
 * with TWIN twice, as a server with several catalogs holding the same
 * schema and table would. */
public class TwinTablesDriver implements Driver {
  private static final String PREFIX = "jdbc:twins:";

  private static Object call(Object target, Method m, Object[] args) throws Throwable {
    try {
      return m.invoke(target, args);
    } catch (InvocationTargetException e) {
      throw e.getCause();
    }
  }

  private static <T> T wrap(Class<T> type, InvocationHandler h) {
    return type.cast(Proxy.newProxyInstance(TwinTablesDriver.class.getClassLoader(), new Class<?>[] {type}, h));
  }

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
    if (url == null || !url.startsWith(PREFIX)) return null;
    final Connection c = DriverManager.getConnection(url.substring(PREFIX.length()), info);
    final DatabaseMetaData md = c.getMetaData();
    final DatabaseMetaData twinMd = wrap(DatabaseMetaData.class, (proxy, m, args) -> {
      Object r = call(md, m, args);
      return m.getName().equals("getTables") ? twinRows((ResultSet) r) : r;
    });
    return wrap(Connection.class, (proxy, m, args) -> m.getName().equals("getMetaData") ? twinMd : call(c, m, args));
  }

  public boolean acceptsURL(String url) { return url != null && url.startsWith(PREFIX); }
  public DriverPropertyInfo[] getPropertyInfo(String url, Properties info) {
    return new DriverPropertyInfo[0];
  }
  public int getMajorVersion() { return 1; }
  public int getMinorVersion() { return 0; }
  public boolean jdbcCompliant() { return false; }
  public Logger getParentLogger() { return Logger.getGlobal(); }
}
