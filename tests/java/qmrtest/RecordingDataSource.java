package qmrtest;

import java.io.PrintWriter;
import java.sql.Connection;
import java.sql.SQLException;
import java.util.logging.Logger;
import javax.sql.DataSource;

/* A data source with one setter of each kind the bridge looks for; every
 * call is recorded in order, and getConnection records its user and
 * password ("null" when absent) and answers null. */
public class RecordingDataSource implements DataSource {
  private static final StringBuilder calls = new StringBuilder();

  private static synchronized void record(String call) {
    if (calls.length() > 0) calls.append(';');
    calls.append(call);
  }

  public static synchronized String calls() { return calls.toString(); }

  public static synchronized void reset() { calls.setLength(0); }

  public void setServerName(String v) { record("ServerName=" + v); }
  public void setPortNumber(int v) { record("PortNumber=" + v); }
  public void setEncrypt(boolean v) { record("Encrypt=" + v); }
  public void setOpt(String v) { record("Opt=" + v); }
  public void setTrace() { record("Trace"); }
  public void setFailing(String v) throws SQLException {
    throw new SQLException("setter refused", "HY024");
  }

  public Connection getConnection() { return getConnection(null, null); }

  public Connection getConnection(String user, String password) {
    record("getConnection(" + (user == null ? "null" : "[" + user + "]") + ","
        + (password == null ? "null" : "[" + password + "]") + ")");
    return null;
  }

  public PrintWriter getLogWriter() { return null; }
  public void setLogWriter(PrintWriter out) {}
  public void setLoginTimeout(int seconds) {}
  public int getLoginTimeout() { return 0; }
  public Logger getParentLogger() { return Logger.getGlobal(); }
  public <T> T unwrap(Class<T> iface) throws SQLException { throw new SQLException("no"); }
  public boolean isWrapperFor(Class<?> iface) { return false; }
}
