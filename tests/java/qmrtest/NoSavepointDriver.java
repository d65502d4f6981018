package qmrtest;

import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.Locale;
import java.util.Properties;

/* A driver that refuses savepoints as a database may inside a global
 * transaction, for tests of what a client's transaction keeps when none
 * can be had. URL:
 *   jdbc:qmrnosp:refuse=driver|rollback|all~url=<real URL>
 * Everything goes to the real URL's driver, but: driver refuses
 * Connection.setSavepoint; rollback takes it and refuses the rollback to
 * it; all refuses setSavepoint and every statement whose text begins with
 * SAVEPOINT. A refusal changes nothing in the real connection. */
public class NoSavepointDriver extends WrappingDriver {
  public NoSavepointDriver() { super("jdbc:qmrnosp:"); }

  private static SQLException refused() { return new SQLException("NoSavepointDriver: savepoints are refused", "3B000"); }

  private static boolean setsSavepoint(Object sql) {
    return sql instanceof String && ((String) sql).trim().toUpperCase(Locale.ROOT).startsWith("SAVEPOINT");
  }

  /* A statement whose executions of a SAVEPOINT text are refused. */
  private static Statement refusing(Statement st) {
    return wrap(Statement.class, (proxy, m, args) -> {
      if (m.getName().startsWith("execute") && args != null && args.length > 0 && setsSavepoint(args[0]))
        throw refused();
      return call(st, m, args);
    });
  }

  protected Connection open(String spec, Properties info) throws SQLException {
    String refuse = null, real = null;
    for (String part : spec.split("~", 2)) {
      int eq = part.indexOf('=');
      if (eq < 0) throw new SQLException("NoSavepointDriver: no '=' in " + part);
      String key = part.substring(0, eq), value = part.substring(eq + 1);
      if (key.equals("refuse")) refuse = value;
      else if (key.equals("url")) real = value;
    }
    if (refuse == null || real == null) throw new SQLException("NoSavepointDriver: refuse and url are needed");
    final boolean all = refuse.equals("all"), onRollback = refuse.equals("rollback");
    final Connection c = java.sql.DriverManager.getConnection(real, info);
    return wrap(Connection.class, (proxy, m, args) -> {
      switch (m.getName()) {
        case "setSavepoint":
          if (!onRollback) throw refused();
          break;
        case "rollback":
          if (onRollback && args != null && args.length == 1) throw refused();
          break;
        case "createStatement":
          if (all) return refusing((Statement) call(c, m, args));
          break;
        case "prepareStatement":
          if (all && setsSavepoint(args[0])) throw refused();
          break;
        default:
          break;
      }
      return call(c, m, args);
    });
  }
}
