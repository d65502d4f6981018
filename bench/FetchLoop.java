// Reference loop of the fetch benchmark: the same rows read in the same JVM
// driver with the plain JDBC getters, timed from executeQuery to the last
// row, over several passes (the first one includes the JIT's warm-up).
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.Statement;
import java.sql.Timestamp;

public class FetchLoop {
  public static void main(String[] args) throws Exception {
    int n = Integer.parseInt(args[0]);
    int passes = Integer.parseInt(args[2]);
    Connection c = DriverManager.getConnection(args[3]);
    Statement s = c.createStatement();
    s.execute(args[1].replace("%N", Integer.toString(n)));
    for (int p = 0; p < passes; p++) {
      long sum = 0;
      int rows = 0;
      long t0 = System.nanoTime();
      ResultSet rs = s.executeQuery("SELECT i, s, d, ts FROM b");
      while (rs.next()) {
        int i = rs.getInt(1);
        String t = rs.getString(2);
        double d = rs.getDouble(3);
        Timestamp ts = rs.getTimestamp(4);
        sum += i + t.length() + (long) d + ts.getNanos();
        rows++;
      }
      rs.close();
      long t1 = System.nanoTime();
      System.out.println("java " + rows + " " + (t1 - t0) + " " + sum);
    }
  }
}
