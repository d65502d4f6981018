package com.facebook.presto.jdbc;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.Driver;
import java.sql.DriverPropertyInfo;
import java.sql.SQLException;
import java.sql.SQLFeatureNotSupportedException;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Properties;
import java.util.logging.Logger;

/**
 * Test stand-in under the class name the bridge treats as a Presto driver.
 * It opens an H2 connection for the URL it is given (jdbc:presto:NAME opens
 * the in-memory database NAME) and records what the bridge sends: the SQL
 * texts run through its statements and the arguments of metadata calls.
 * Metadata calls that the test names in {@link #failing} throw. The SQL
 * texts can also go to a file (see {@link #appendToSqlLog}).
 */
public class PrestoDriver implements Driver {
    private static final List<String> calls = new ArrayList<>();
    /** Names of DatabaseMetaData methods that throw (comma list). */
    public static volatile String failing = "getPrimaryKeys,getTypeInfo,getTablePrivileges";

    static synchronized void record(String s) {
        calls.add(s);
        if (s.startsWith("sql:")) appendToSqlLog(s.substring(4));
    }

    /**
     * A test that talks to the driver through the agent cannot call
     * {@link #takeCalls}: when the system property qmr.presto.sqllog (or the
     * environment variable QMR_PRESTO_SQL_LOG) names a file, each SQL text a
     * statement receives is appended to it, followed by a NUL byte.
     */
    private static void appendToSqlLog(String sql) {
        String path = System.getProperty("qmr.presto.sqllog");
        if (path == null || path.isEmpty()) path = System.getenv("QMR_PRESTO_SQL_LOG");
        if (path == null || path.isEmpty()) return;
        try (java.io.FileOutputStream out = new java.io.FileOutputStream(path, true)) {
            out.write(sql.getBytes(java.nio.charset.StandardCharsets.UTF_8));
            out.write(0);
        } catch (java.io.IOException e) {
            /* the log is a test aid: a file that cannot be written is left out */
        }
    }

    /** Everything recorded so far, one item a line; clears the record. */
    public static synchronized String takeCalls() {
        String s = String.join("\n", calls);
        calls.clear();
        return s;
    }

    public static void failNothing() {
        failing = "";
    }

    public static void failDefault() {
        failing = "getPrimaryKeys,getTypeInfo,getTablePrivileges";
    }

    private static String h2Url(String url) {
        return "jdbc:h2:mem:" + url.substring(12) + ";DB_CLOSE_DELAY=-1";
    }

    @Override
    public Connection connect(String url, Properties info) throws SQLException {
        if (!acceptsURL(url)) return null;
        Driver h2;
        try {
            h2 = (Driver) Class.forName("org.h2.Driver").getDeclaredConstructor().newInstance();
        } catch (ReflectiveOperationException e) {
            throw new SQLException("H2 is not on the class path", "08001");
        }
        final Connection real = h2.connect(h2Url(url), new Properties());
        return (Connection) wrap(real, Connection.class);
    }

    private static Object wrap(final Object real, final Class<?> iface) {
        InvocationHandler h = new InvocationHandler() {
            @Override
            public Object invoke(Object proxy, Method m, Object[] args) throws Throwable {
                String name = m.getName();
                if (iface == Statement.class && args != null && args.length > 0 && args[0] instanceof String
                        && name.startsWith("execute")) {
                    record("sql:" + args[0]);
                }
                if (iface == DatabaseMetaData.class) {
                    StringBuilder b = new StringBuilder(name);
                    if (args != null) {
                        for (Object a : args) {
                            b.append('|');
                            b.append(a instanceof String[] ? Arrays.toString((String[]) a) : String.valueOf(a));
                        }
                    }
                    record(b.toString());
                    for (String f : failing.split(",")) {
                        if (f.equals(name)) throw new SQLFeatureNotSupportedException(name + " is not supported", "0A000");
                    }
                }
                Object r;
                try {
                    r = m.invoke(real, args);
                } catch (InvocationTargetException e) {
                    throw e.getCause();
                }
                if (r instanceof Statement && m.getReturnType() == Statement.class) return wrap(r, Statement.class);
                if (r instanceof DatabaseMetaData) return wrap(r, DatabaseMetaData.class);
                return r;
            }
        };
        return Proxy.newProxyInstance(PrestoDriver.class.getClassLoader(), new Class<?>[] {iface}, h);
    }

    @Override
    public boolean acceptsURL(String url) {
        return url != null && url.startsWith("jdbc:presto:");
    }

    @Override
    public DriverPropertyInfo[] getPropertyInfo(String url, Properties info) {
        return new DriverPropertyInfo[0];
    }

    @Override
    public int getMajorVersion() {
        return 0;
    }

    @Override
    public int getMinorVersion() {
        return 1;
    }

    @Override
    public boolean jdbcCompliant() {
        return false;
    }

    @Override
    public Logger getParentLogger() throws SQLFeatureNotSupportedException {
        throw new SQLFeatureNotSupportedException();
    }
}
