package qmrtest;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.SQLException;
import java.util.Properties;

/* A driver for URLs of its prefix followed by another driver's URL:
 * it connects through that driver and hands out the connection as the
 * subclass wraps it. A subclass whose URL carries more than the other
 * driver's URL reads it in open. */
public abstract class WrappingDriver extends TestDriver {
  private final String prefix;

  protected WrappingDriver(String prefix) { this.prefix = prefix; }

  /* The connection the client gets in place of c. */
  protected Connection around(Connection c) throws SQLException { return c; }

  /* The connection the client gets for rest, what follows the prefix. */
  protected Connection open(String rest, Properties info) throws SQLException {
    return around(DriverManager.getConnection(rest, info));
  }

  /* m called on target, the cause of a failure thrown as it is. */
  protected static Object call(Object target, Method m, Object[] args) throws Throwable {
    try {
      return m.invoke(target, args);
    } catch (InvocationTargetException e) {
      throw e.getCause();
    }
  }

  protected static <T> T wrap(Class<T> type, InvocationHandler h) {
    return type.cast(Proxy.newProxyInstance(WrappingDriver.class.getClassLoader(), new Class<?>[] {type}, h));
  }

  public Connection connect(String url, Properties info) throws SQLException {
    if (!acceptsURL(url)) return null;
    return open(url.substring(prefix.length()), info);
  }

  public boolean acceptsURL(String url) { return url != null && url.startsWith(prefix); }
}
