// Reference loop of the fetch benchmark: the same rows read in the same JVM
// driver with the plain JDBC getters, timed from executeQuery to the last
// row, over several passes (the first one includes the JIT's warm-up).
//   FetchLoop rows create-sql|- passes url [table [fetch-size]]
// "-" creates nothing (the table is there already). A fetch size above 0
// turns autocommit off, so a PostgreSQL result comes in batches of that
// many rows; a PostgreSQL login comes from QMR_PG_USER and
// QMR_PG_PASSWORD_FILE.
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.Statement;
import java.sql.Timestamp;

public class FetchLoop {
  public static void main(String[] args) throws Exception {
    int n = Integer.parseInt(args[0]);
    int passes = Integer.parseInt(args[2]);
    String url = args[3];
    String table = args.length > 4 ? args[4] : "b";
    int fetchSize = args.length > 5 ? Integer.parseInt(args[5]) : 0;
    Connection c;
    if (url.startsWith("jdbc:postgresql:")) {
      String password = new String(Files.readAllBytes(Paths.get(System.getenv("QMR_PG_PASSWORD_FILE"))),
                                   StandardCharsets.UTF_8).trim();
      c = DriverManager.getConnection(url, System.getenv("QMR_PG_USER"), password);
    } else {
      c = DriverManager.getConnection(url);
    }
    Statement s = c.createStatement();
    if (!args[1].equals("-")) s.execute(args[1].replace("%N", Integer.toString(n)));
    if (fetchSize > 0) {
      c.setAutoCommit(false);
      s.setFetchSize(fetchSize);
    }
    for (int p = 0; p < passes; p++) {
      long sum = 0;
      int rows = 0;
      long t0 = System.nanoTime();
      ResultSet rs = s.executeQuery("SELECT i, s, d, ts FROM " + table);
      while (rs.next()) {
        int i = rs.getInt(1);
        String t = rs.getString(2);
        double d = rs.getDouble(3);
        Timestamp ts = rs.getTimestamp(4);
        sum += i + t.length() + (long) d + ts.getNanos();
        rows++;
      }
      rs.close();
      if (fetchSize > 0) c.commit();
      long t1 = System.nanoTime();
      System.out.println("java " + rows + " " + (t1 - t0) + " " + sum);
    }
  }
}
