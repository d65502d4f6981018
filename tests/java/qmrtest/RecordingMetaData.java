package qmrtest;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.sql.DatabaseMetaData;

/* A DatabaseMetaData that records each call as name(arg|arg|...), a null
 * argument written as null, a String as [text] and a String[] as {[a],[b]},
 * then answers through the real object. */
public final class RecordingMetaData implements InvocationHandler {
  private static final StringBuilder calls = new StringBuilder();
  private final DatabaseMetaData target;

  private RecordingMetaData(DatabaseMetaData target) {
    this.target = target;
  }

  public static DatabaseMetaData wrap(DatabaseMetaData target) {
    return (DatabaseMetaData) Proxy.newProxyInstance(RecordingMetaData.class.getClassLoader(),
        new Class<?>[] {DatabaseMetaData.class}, new RecordingMetaData(target));
  }

  public static synchronized String takeCalls() {
    String s = calls.toString();
    calls.setLength(0);
    return s;
  }

  private static String show(Object a) {
    if (a == null) return "null";
    if (a instanceof String) return "[" + a + "]";
    if (a instanceof String[]) {
      StringBuilder b = new StringBuilder("{");
      String[] arr = (String[]) a;
      for (int i = 0; i < arr.length; i++) {
        if (i > 0) b.append(',');
        b.append(show(arr[i]));
      }
      return b.append('}').toString();
    }
    return String.valueOf(a);
  }

  @Override
  public Object invoke(Object proxy, Method m, Object[] args) throws Throwable {
    StringBuilder line = new StringBuilder(m.getName()).append('(');
    if (args != null) {
      for (int i = 0; i < args.length; i++) {
        if (i > 0) line.append('|');
        line.append(show(args[i]));
      }
    }
    synchronized (RecordingMetaData.class) {
      calls.append(line).append(')');
    }
    try {
      return m.invoke(target, args);
    } catch (InvocationTargetException e) {
      throw e.getCause();
    }
  }
}
