package qmrtest;

import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.SQLException;
import java.util.Properties;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/* A driver whose database refuses every compare of one column with a
 * parameter, as a database refuses a compare of a type it cannot make.
 * URL:
 *   jdbc:qmrrefusecmp:<column>~<real URL>
 * Everything goes to the real URL's driver, but a statement prepared with
 * a text that compares the column with a parameter (<column> = ?, quoted
 * or not, in any case) goes there with that compare naming a column no
 * table has: the database itself refuses it, at prepare or at execution
 * as it does, with what a failure does to its transaction there. */
public class CompareRefusingDriver extends WrappingDriver {
  public CompareRefusingDriver() { super("jdbc:qmrrefusecmp:"); }

  protected Connection open(String spec, Properties info) throws SQLException {
    final int tilde = spec.indexOf('~');
    if (tilde <= 0) throw new SQLException("CompareRefusingDriver: <column>~<url> is needed");
    final Pattern compare = Pattern.compile("\"?\\b" + Pattern.quote(spec.substring(0, tilde)) + "\\b\"?\\s*=\\s*\\?",
                                            Pattern.CASE_INSENSITIVE);
    final Connection c = DriverManager.getConnection(spec.substring(tilde + 1), info);
    return wrap(Connection.class, (proxy, m, args) -> {
      if (m.getName().startsWith("prepare") && args != null && args.length > 0 && args[0] instanceof String)
        args[0] = compare.matcher((String) args[0]).replaceAll(Matcher.quoteReplacement("QMR_NO_SUCH_COLUMN = ?"));
      return call(c, m, args);
    });
  }
}
