package qmrtest;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.sql.Driver;
import java.sql.DriverPropertyInfo;
import java.util.Properties;
import java.util.logging.Logger;

/* A test driver for URLs that begin with its prefix and name another
 * driver's URL after it: the calls it passes on, and the proxies that pass
 * them, are made with call and wrap. */
public abstract class WrapperDriver implements Driver {
  private final String prefix;

  protected WrapperDriver(String prefix) { this.prefix = prefix; }

  /* m on target, its own exception thrown as it is. */
  protected static Object call(Object target, Method m, Object[] args) throws Throwable {
    try {
      return m.invoke(target, args);
    } catch (InvocationTargetException e) {
      throw e.getCause();
    }
  }

  /* An object of interface type whose calls go to h. */
  protected static <T> T wrap(Class<T> type, InvocationHandler h) {
    return type.cast(Proxy.newProxyInstance(WrapperDriver.class.getClassLoader(), new Class<?>[] {type}, h));
  }

  /* What follows the prefix, or null for a URL that is not this driver's. */
  protected String rest(String url) {
    return url != null && url.startsWith(prefix) ? url.substring(prefix.length()) : null;
  }

  public boolean acceptsURL(String url) { return rest(url) != null; }
  public DriverPropertyInfo[] getPropertyInfo(String url, Properties info) {
    return new DriverPropertyInfo[0];
  }
  public int getMajorVersion() { return 1; }
  public int getMinorVersion() { return 0; }
  public boolean jdbcCompliant() { return false; }
  public Logger getParentLogger() { return Logger.getGlobal(); }
}
