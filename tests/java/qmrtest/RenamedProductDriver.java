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
import java.sql.SQLException;
import java.util.Properties;
import java.util.logging.Logger;

/* A driver for URLs "jdbc:renamed:" followed by an H2 URL: everything goes
 * to H2, except that the metadata names another product ("Renamed"), as a
 * database the agent has no knowledge of would. */
public class RenamedProductDriver implements Driver {
  private static final String PREFIX = "jdbc:renamed:";

  private static Object call(Object target, Method m, Object[] args) throws Throwable {
    try {
      return m.invoke(target, args);
    } catch (InvocationTargetException e) {
      throw e.getCause();
    }
  }

  private static <T> T wrap(Class<T> type, InvocationHandler h) {
    return type.cast(Proxy.newProxyInstance(RenamedProductDriver.class.getClassLoader(), new Class<?>[] {type}, h));
  }

  public Connection connect(String url, Properties info) throws SQLException {
    if (url == null || !url.startsWith(PREFIX)) return null;
    final Connection c = DriverManager.getConnection(url.substring(PREFIX.length()), info);
    final DatabaseMetaData md = c.getMetaData();
    final DatabaseMetaData renamed = wrap(DatabaseMetaData.class, (proxy, m, args) ->
        m.getName().equals("getDatabaseProductName") ? "Renamed" : call(md, m, args));
    return wrap(Connection.class, (proxy, m, args) -> m.getName().equals("getMetaData") ? renamed : call(c, m, args));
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
