// Reference loop of the cursor benchmark: PostgreSQL's own scrollable
// cursor over the benchmark's table through pgjdbc, read by random absolute
// positions in 10-row sets (FETCH ABSOLUTE r, then FETCH FORWARD 9), every
// value read with the plain JDBC getters. The first pass warms up the JIT;
// the second is the one reported. The server, login and password file come
// from QMR_PG_URL, QMR_PG_USER and QMR_PG_PASSWORD_FILE. With a table named,
// the cursor is over that table of rows of varying length (an id and three
// texts, a, b and c) in the order of its ids, and reads sets of `rowset`
// rows (default 10: FETCH FORWARD rowset - 1 after the ABSOLUTE).
//   ScrollLoop rows fetches [table [rowset]]
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.Statement;
import java.util.Random;

public class ScrollLoop {
  // Every value of the row, read as the agent reads it.
  static long read(ResultSet rs, boolean vary) throws Exception {
    if (!vary) return rs.getInt(1) + rs.getString(2).length() + (long) rs.getDouble(3);
    long v = rs.getInt(1);
    for (int c = 2; c <= 4; c++) {
      String t = rs.getString(c);
      if (t != null) v += t.length();
    }
    return v;
  }

  public static void main(String[] args) throws Exception {
    String password = new String(Files.readAllBytes(Paths.get(System.getenv("QMR_PG_PASSWORD_FILE"))),
                                 StandardCharsets.UTF_8).trim();
    int n = Integer.parseInt(args[0]);
    int fetches = Integer.parseInt(args[1]);
    boolean vary = args.length > 2;
    int rowset = args.length > 3 ? Integer.parseInt(args[3]) : 10;
    try (Connection c = DriverManager.getConnection(System.getenv("QMR_PG_URL"), System.getenv("QMR_PG_USER"), password)) {
      c.setAutoCommit(false);
      Statement s = c.createStatement();
      long t0 = System.nanoTime();
      s.execute(vary ? "DECLARE bench_c SCROLL CURSOR FOR SELECT id, a, b, c FROM " + args[2] + " ORDER BY id"
                     : "DECLARE bench_c SCROLL CURSOR FOR SELECT id, name, val FROM bench_scroll");
      long declared = System.nanoTime() - t0;
      for (int pass = 0; pass < 2; pass++) {
        Random rng = new Random(7 + pass);
        long sum = 0;
        int bad = 0;
        t0 = System.nanoTime();
        for (int i = 0; i < fetches; i++) {
          int row = 1 + rng.nextInt(n - rowset);
          int got = 0;
          try (ResultSet rs = s.executeQuery("FETCH ABSOLUTE " + row + " FROM bench_c")) {
            while (rs.next()) {
              sum += read(rs, vary);
              got++;
            }
          }
          try (ResultSet rs = s.executeQuery("FETCH FORWARD " + (rowset - 1) + " FROM bench_c")) {
            while (rs.next()) {
              sum += read(rs, vary);
              got++;
            }
          }
          if (got != rowset) bad++;
        }
        long ns = System.nanoTime() - t0;
        if (pass == 1) System.out.println("java " + fetches + " " + ns + " " + bad + " " + declared + " " + sum);
      }
      c.rollback();
    }
  }
}
