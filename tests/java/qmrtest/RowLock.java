// Test fixture: a function a query calls (an H2 alias) that locks one row
// on the query's own connection, so that the query waits while another
// transaction holds that row. The lock goes with the query's transaction.
package qmrtest;

import java.sql.Connection;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;

public class RowLock {
    public static int lockRow(Connection c, String table, int id) throws SQLException {
        try (PreparedStatement p = c.prepareStatement("SELECT id FROM " + table + " WHERE id = ? FOR UPDATE")) {
            p.setInt(1, id);
            try (ResultSet r = p.executeQuery()) {
                return r.next() ? 1 : 0;
            }
        }
    }
}
