package qmrtest;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.SQLException;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.concurrent.ConcurrentHashMap;

/* A driver for URLs "jdbc:scripted:" whose Connection and DatabaseMetaData
 * answer from a script: set("method", value) or set("method(a,b)", value)
 * for a call with those int arguments, where value is "true", "false", a
 * number, "null", "throw" (SQLException "scripted failure" with SQLSTATE
 * S1T00, code 7) or any other text. Unscripted calls answer false, 0 or
 * null. Every call is logged as name or name(args), in order; connection
 * setters are scripted as values too (their argument is recorded). */
public class ScriptedMetaDriver extends TestDriver {
  private static final Map<String, String> script = new ConcurrentHashMap<>();
  private static final List<String> calls = new ArrayList<>();

  public static void reset() {
    script.clear();
    synchronized (calls) { calls.clear(); }
  }
  public static void set(String key, String value) { script.put(key, value); }
  public static void clearCalls() {
    synchronized (calls) { calls.clear(); }
  }
  public static String calls() {
    synchronized (calls) { return String.join(",", calls); }
  }

  private static Object answer(Method m, Object[] args) throws SQLException {
    String name = m.getName();
    StringBuilder key = new StringBuilder(name);
    if (args != null && args.length > 0) {
      key.append('(');
      for (int i = 0; i < args.length; i++) {
        if (i > 0) key.append(',');
        key.append(String.valueOf(args[i]));
      }
      key.append(')');
    }
    synchronized (calls) { calls.add(key.toString()); }
    String v = script.get(key.toString());
    if (v == null) v = script.get(name);
    Class<?> r = m.getReturnType();
    if ("throw".equals(v)) throw new SQLException("scripted failure", "S1T00", 7);
    if (name.equals("getMetaData") && r == DatabaseMetaData.class) return metaData();
    if (name.equals("unwrap") || name.equals("isWrapperFor")) return r == boolean.class ? false : null;
    if (name.equals("toString")) return "ScriptedMetaDriver";
    if (name.equals("hashCode")) return 1;
    if (r == boolean.class) return v != null && v.equals("true");
    if (r == int.class) return v == null ? 0 : Integer.parseInt(v);
    if (r == long.class) return v == null ? 0L : Long.parseLong(v);
    if (r == String.class) return v == null || v.equals("null") ? null : v;
    return null;
  }

  private static final InvocationHandler handler =
      (proxy, m, args) -> m.getName().equals("equals") ? proxy == args[0] : answer(m, args);

  private static DatabaseMetaData metaData() {
    return (DatabaseMetaData) Proxy.newProxyInstance(
        ScriptedMetaDriver.class.getClassLoader(), new Class<?>[] {DatabaseMetaData.class},
        handler);
  }

  public Connection connect(String url, Properties info) {
    if (url == null || !url.startsWith("jdbc:scripted:")) return null;
    return (Connection) Proxy.newProxyInstance(
        ScriptedMetaDriver.class.getClassLoader(), new Class<?>[] {Connection.class}, handler);
  }

  public boolean acceptsURL(String url) { return url != null && url.startsWith("jdbc:scripted:"); }
}
