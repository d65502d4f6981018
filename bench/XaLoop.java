// Reference loop of the two-phase-commit benchmark: pgjdbc's PGXADataSource
// in a Java loop, each transaction the sequence the agent's client sends
// (start, one INSERT, end, prepare, commit of the prepared branch) on one XA
// connection. Mode "plain" runs the INSERT as an application would
// (Statement.executeUpdate); mode "bridge" makes the JDBC calls that the
// agent's bridge makes for a prepare-and-execute of it (prepareStatement,
// setMaxRows, execute, getResultSet, getUpdateCount, the previous statement
// closed at the next prepare). The server, login and
// password file come from QMR_PG_URL, QMR_PG_USER and QMR_PG_PASSWORD_FILE.
// Each pass prints
//   java <transactions> <ns> <cpu ns> <start ns> <insert ns> <end ns> <prepare ns> <commit ns>
// with the CPU time the whole process used in the pass, and the median time
// of each step.
//   XaLoop table transactions passes first-id plain|bridge
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.Statement;
import javax.sql.XAConnection;
import javax.transaction.xa.XAResource;
import javax.transaction.xa.Xid;
import org.postgresql.xa.PGXADataSource;

public class XaLoop {
  static final class BenchXid implements Xid {
    private final byte[] gtrid;
    private final byte[] bqual;
    BenchXid(String g, String b) {
      gtrid = g.getBytes(StandardCharsets.US_ASCII);
      bqual = b.getBytes(StandardCharsets.US_ASCII);
    }
    public int getFormatId() { return 0x51; }
    public byte[] getGlobalTransactionId() { return gtrid; }
    public byte[] getBranchQualifier() { return bqual; }
  }

  public static void main(String[] args) throws Exception {
    String table = args[0];
    int n = Integer.parseInt(args[1]);
    int passes = Integer.parseInt(args[2]);
    int id = Integer.parseInt(args[3]);
    boolean bridge = args[4].equals("bridge");
    String password = new String(Files.readAllBytes(Paths.get(System.getenv("QMR_PG_PASSWORD_FILE"))),
                                 StandardCharsets.UTF_8).trim();
    PGXADataSource ds = new PGXADataSource();
    ds.setUrl(System.getenv("QMR_PG_URL"));
    ds.setUser(System.getenv("QMR_PG_USER"));
    ds.setPassword(password);
    XAConnection xc = ds.getXAConnection();
    try {
      XAResource xa = xc.getXAResource();
      Connection c = xc.getConnection();
      Statement s = c.createStatement();
      PreparedStatement ps = null;
      com.sun.management.OperatingSystemMXBean os =
          (com.sun.management.OperatingSystemMXBean) java.lang.management.ManagementFactory.getOperatingSystemMXBean();
      for (int pass = 0; pass < passes; pass++) {
        long[][] step = new long[5][n];
        long cpu0 = os.getProcessCpuTime();
        long t0 = System.nanoTime();
        for (int i = 0; i < n; i++, id++) {
          Xid xid = new BenchXid("java-" + id, "b");
          long a = System.nanoTime();
          xa.start(xid, XAResource.TMNOFLAGS);
          long b = System.nanoTime();
          String sql = "INSERT INTO " + table + " VALUES (" + id + ")";
          int count;
          if (bridge) {
            if (ps != null) ps.close();
            ps = c.prepareStatement(sql);
            ps.setMaxRows(0);
            ps.execute();
            if (ps.getResultSet() != null) throw new IllegalStateException("INSERT gave a result set");
            count = ps.getUpdateCount();
          } else {
            count = s.executeUpdate(sql);
          }
          if (count != 1) throw new IllegalStateException("INSERT did not insert one row");
          long d = System.nanoTime();
          xa.end(xid, XAResource.TMSUCCESS);
          long e = System.nanoTime();
          if (xa.prepare(xid) != XAResource.XA_OK) throw new IllegalStateException("prepare voted read-only");
          long f = System.nanoTime();
          xa.commit(xid, false);
          long g = System.nanoTime();
          step[0][i] = b - a;
          step[1][i] = d - b;
          step[2][i] = e - d;
          step[3][i] = f - e;
          step[4][i] = g - f;
        }
        long ns = System.nanoTime() - t0;
        long cpu = os.getProcessCpuTime() - cpu0;
        StringBuilder line = new StringBuilder("java " + n + " " + ns + " " + cpu);
        for (long[] times : step) {
          java.util.Arrays.sort(times);
          line.append(' ').append(times[n / 2]);
        }
        System.out.println(line);
      }
      if (ps != null) ps.close();
      s.close();
    } finally {
      xc.close();
    }
  }
}
