package qmrtest;

import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.Properties;
import java.util.concurrent.TimeUnit;

/* A driver that puts another writer's commit at a chosen point between the
 * statements of a connection, for tests of what a client reads and writes
 * while another transaction changes the same rows. URL:
 *   jdbc:qmrhook:when=A^B~nth=N~at=before|next~run=SQL~wait=MS~url=<real URL>
 * Every statement goes to the real URL's driver. The hook fires once per
 * transaction of the connection (a commit or rollback sets it again, a
 * rollback to a savepoint does not), at
 * the N-th execution (1 when not given) of a statement whose text
 * contains every one of A, B, ...: with at=before just before it, with
 * at=next just before the execution that follows it. Firing runs SQL
 * (statements separated by ";;") on a connection of the hook's own to the
 * real URL (made with the hooked one), with the same properties, and
 * commits it; the firing statement waits for that commit, at most MS
 * milliseconds (20 seconds when not given; a writer that has to wait for
 * this connection's own locks goes on after it). */
public class HookDriver extends WrappingDriver {
  public HookDriver() { super("jdbc:qmrhook:"); }

  /* One connection's hook. */
  private static final class Hook {
    final String[] when;
    final boolean next;
    final int nth;
    final long wait;
    final String run, url;
    final Properties info;
    int seen;
    boolean armed, fired;
    Connection writer;

    Hook(String[] when, int nth, boolean next, String run, long wait, String url, Properties info) {
      this.when = when;
      this.nth = nth;
      this.wait = wait;
      this.next = next;
      this.run = run;
      this.url = url;
      this.info = info;
    }

    boolean matches(String sql) {
      if (sql == null) return false;
      for (String w : when)
        if (!sql.contains(w)) return false;
      return true;
    }

    synchronized void before(String sql) {
      if (fired) return;
      if (next) {
        if (armed) fire();
      } else if (matches(sql) && ++seen == nth) {
        fire();
      }
    }

    synchronized void after(String sql) {
      if (!fired && next && matches(sql) && ++seen == nth) armed = true;
    }

    synchronized void reset() {
      seen = 0;
      armed = fired = false;
    }

    synchronized void close() {
      try {
        if (writer != null) writer.close();
      } catch (SQLException e) {
        // the other writer's connection goes with the hooked one
      }
      writer = null;
    }

    /* The other writer's connection, made with the hooked one, so that a
     * firing costs only the writer's statements and commit. */
    synchronized void connect() throws SQLException {
      writer = DriverManager.getConnection(url, info);
      writer.setAutoCommit(false);
    }

    /* The other writer commits; this connection waits for it. */
    void fire() {
      fired = true;
      Thread t = new Thread(() -> {
        try {
          if (writer == null) {
            writer = DriverManager.getConnection(url, info);
            writer.setAutoCommit(false);
          }
          try (Statement st = writer.createStatement()) {
            for (String part : run.split(";;")) st.executeUpdate(part);
          }
          writer.commit();
        } catch (SQLException e) {
          System.err.println("HookDriver: the other writer failed: " + e);
          try {
            if (writer != null) writer.rollback();
          } catch (SQLException e2) {
            writer = null;
          }
        }
      });
      t.setDaemon(true);
      t.start();
      try {
        t.join(wait);
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
    }
  }

  /* A statement whose executions run the hook around them; sql is the text
   * of a prepared statement (null for a plain one, whose executions name
   * their text). */
  private static Object statement(Object st, Class<?> type, String sql, Hook hook) {
    return wrap(type, (proxy, m, args) -> {
      if (!m.getName().startsWith("execute")) return call(st, m, args);
      String text = args != null && args.length > 0 && args[0] instanceof String ? (String) args[0] : sql;
      hook.before(text);
      Object r = call(st, m, args);
      hook.after(text);
      return r;
    });
  }

  protected Connection open(String spec, Properties info) throws SQLException {
    String[] when = null;
    int nth = 1;
    long wait = TimeUnit.SECONDS.toMillis(20);
    boolean next = false;
    String run = null, real = null;
    for (String part : spec.split("~")) {
      int eq = part.indexOf('=');
      if (eq < 0) throw new SQLException("HookDriver: no '=' in " + part);
      String key = part.substring(0, eq), value = part.substring(eq + 1);
      if (key.equals("when")) when = value.split("\\^");
      else if (key.equals("at")) next = value.equals("next");
      else if (key.equals("nth")) nth = Integer.parseInt(value);
      else if (key.equals("wait")) wait = Long.parseLong(value);
      else if (key.equals("run")) run = value;
      else if (key.equals("url")) real = value;
    }
    if (when == null || run == null || real == null) throw new SQLException("HookDriver: when, run and url are needed");
    final Connection c = DriverManager.getConnection(real, info);
    final Hook hook = new Hook(when, nth, next, run, wait, real, (Properties) info.clone());
    try {
      hook.connect();
    } catch (SQLException e) {
      c.close();
      throw e;
    }
    return wrap(Connection.class, (proxy, m, args) -> {
      Object r = call(c, m, args);
      switch (m.getName()) {
        case "commit":
          hook.reset();
          return r;
        case "rollback":
          /* a rollback to a savepoint ends no transaction */
          if (args == null || args.length == 0) hook.reset();
          return r;
        case "close":
          hook.close();
          return r;
        case "createStatement": return statement(r, Statement.class, null, hook);
        case "prepareStatement": return statement(r, java.sql.PreparedStatement.class, (String) args[0], hook);
        case "prepareCall": return statement(r, java.sql.CallableStatement.class, (String) args[0], hook);
        default: return r;
      }
    });
  }
}
