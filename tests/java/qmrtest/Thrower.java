// Test fixture of the JDBC bridge: throws chosen exceptions and returns
// chosen values so that the native call helpers can be checked.
package qmrtest;

import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.Charset;
import java.nio.charset.CodingErrorAction;
import java.sql.SQLException;
import java.sql.SQLWarning;

public class Thrower {
    public static class BadStateException extends SQLException {
        public BadStateException() { super("bad state", "00000", 1); }
        public String getSQLState() { throw new IllegalStateException("no state today"); }
    }

    public static class BadCodeException extends SQLException {
        public BadCodeException() { super("bad code", "08001", 1); }
        public int getErrorCode() { throw new IllegalStateException("no code today"); }
    }

    public void sqlException(String state, int code, String msg) throws SQLException {
        throw new SQLException(msg, state, code);
    }
    public void sqlWarning(String state, int code, String msg) throws SQLWarning {
        throw new SQLWarning(msg, state, code);
    }
    public void runtime(String msg) { throw new RuntimeException(msg); }
    public void error(String msg) { throw new Error(msg); }
    public void badState() throws SQLException { throw new BadStateException(); }
    public void badCode() throws SQLException { throw new BadCodeException(); }
    public void longMessage(int n) throws SQLException {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < n; i++) b.append((char) ('a' + i % 26));
        throw new SQLException(b.toString(), "HY000", 7);
    }

    public String echo(String s) { return s; }
    public int length(String s) { return s == null ? -1 : s.length(); }
    public int add(int a, int b) { return a + b; }
    public long twice(long a) { return 2 * a; }
    public double half(double a) { return a / 2; }
    public float third(float a) { return a / 3; }
    public boolean not(boolean a) { return !a; }
    public byte negByte(byte a) { return (byte) -a; }
    public short negShort(short a) { return (short) -a; }
    public char next(char c) { return (char) (c + 1); }
    public Object nothing() { return null; }

    // Texts the string conversions must carry through unchanged.
    public String text(int which) {
        switch (which) {
            case 0: return "a\u0000b";
            case 1: return "x\uD83D\uDE00y";        // U+1F600
            case 2: return "caf\u00e9 \u20ac";       // e-acute, euro sign
            case 3: return "\uD800z";                // lone high surrogate
            case 4: return "a\uDE00";                // lone low surrogate
            default: return null;
        }
    }

    // The VM's own reading of bytes in a charset (null: the default one),
    // malformed and unmappable input reported: null when they are not
    // valid text there.
    public static String decode(byte[] b, String charset) {
        Charset cs = charset == null ? Charset.defaultCharset() : Charset.forName(charset);
        try {
            return cs.newDecoder().onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT).decode(ByteBuffer.wrap(b)).toString();
        } catch (CharacterCodingException e) {
            return null;
        }
    }
    public static boolean same(String a, String b) { return a == null ? b == null : a.equals(b); }

    public static int counter = 0;
    public void bump() { synchronized (Thrower.class) { counter++; } }
}
