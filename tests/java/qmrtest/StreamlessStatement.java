package qmrtest;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.sql.PreparedStatement;
import java.sql.SQLFeatureNotSupportedException;

/* A PreparedStatement that refuses the stream setters (as some drivers do)
 * and records the name of every setter called on it; everything else goes
 * to the real statement. */
public final class StreamlessStatement implements InvocationHandler {
  private static final StringBuilder calls = new StringBuilder();
  private final PreparedStatement target;

  private StreamlessStatement(PreparedStatement target) {
    this.target = target;
  }

  public static PreparedStatement wrap(PreparedStatement target) {
    return (PreparedStatement) Proxy.newProxyInstance(StreamlessStatement.class.getClassLoader(),
        new Class<?>[] {PreparedStatement.class}, new StreamlessStatement(target));
  }

  /* The setter names called since the last take, each followed by ';'. */
  public static synchronized String takeCalls() {
    String s = calls.toString();
    calls.setLength(0);
    return s;
  }

  private static synchronized void note(String name) {
    calls.append(name).append(';');
  }

  @Override
  public Object invoke(Object proxy, Method m, Object[] args) throws Throwable {
    String name = m.getName();
    if (name.startsWith("set")) note(name);
    if (name.equals("setCharacterStream") || name.equals("setAsciiStream")
        || name.equals("setBinaryStream"))
      throw new SQLFeatureNotSupportedException("streams not supported", "0A000");
    try {
      return m.invoke(target, args);
    } catch (InvocationTargetException e) {
      throw e.getCause();
    }
  }
}
