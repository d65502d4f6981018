// Reads the next rows of a result set into flat arrays, so the agent enters
// the VM once per row set instead of several times per value. The values
// are read with the same getters, in the same order, as the agent's own
// per-value reader; the agent turns the arrays into its row slots.
//
// Arrays are row-major and hold only the columns of their family: `nulls`
// has every column (value (r, c) at r * ncols + c); `num` the number
// columns, `fields` the date, time and timestamp columns (seven each) and
// `at`, `len`, `total` the text and binary columns, each at
// r * (columns of the family) + the column's place among them (`slot`).
// Texts are kept as UTF-16 units in `chars` (at most the column's limit per
// value, `total` holds the full length), binary values as bytes in `bytes`.
// Date, time and timestamp values become seven fields: year, month (1-12),
// day, hours, minutes, seconds, nanoseconds. They are read as the
// database's own fields (java.time values, years astronomical: 1 BC is 0);
// a value the driver does not give so is read with the java.sql getter,
// whose instant gives the fields in java.util.Date's calendar (Julian
// before 15 October 1582) and the VM's time zone. A column whose driver
// refuses java.time values (an SQLException, or a driver without the
// method) is read so from that refusal on in this result; a runtime
// failure with one value (a driver's own fault) concerns that value only. A date or timestamp whose year has more than four digits ends
// the reading before its row (`dateOverflow`): the agent's date fields
// would carry it as another date.
package quillmar.support;

import java.math.BigDecimal;
import java.sql.ResultSet;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.util.TimeZone;

public final class RowReader {
    public static final int STRING = 1;      // getString
    public static final int OBJECT_TEXT = 2; // getObject, then its text
    public static final int BOOLEAN = 3;
    public static final int BYTE = 4;
    public static final int SHORT = 5;
    public static final int INT = 6;
    public static final int FLOAT = 7;       // raw bits in num
    public static final int DOUBLE = 8;      // raw bits in num
    public static final int DATE = 9;
    public static final int TIME = 10;
    public static final int TIMESTAMP = 11;
    public static final int BYTES = 12;

    // Before this instant java.util.Date counts in the Julian calendar.
    private static final long GREGORIAN_START_MS = -12219292800000L;

    private final int[] kinds;
    private final int[] columns;
    private final int[] limits;
    private final int[] slot, stride;
    private final int ncols, nNum, nFields, nVar;
    private int capacity;
    // Per column: its driver refused java.time values in the result set
    // last read (refusedIn).
    private final boolean[] refused;
    private ResultSet refusedIn;

    public long[] num;
    public int[] fields;
    public byte[] nulls;
    public int[] at;
    public int[] len;
    public int[] total;
    public char[] chars = new char[256];
    public int charsUsed;
    public byte[] bytes = new byte[256];
    public int bytesUsed;
    public Throwable failure;
    public boolean end;
    public boolean dateOverflow;

    // The years the agent's date fields carry as the same date.
    // What javaTime answers when the value is to be read with the java.sql
    // getter: REFUSED when the driver refused java.time values for the
    // column (the rest of the result then reads it with the java.sql getter
    // only), FAULT when already refused or the driver failed with this value
    // alone.
    private static final Object REFUSED = new Object(), FAULT = new Object();

    private <T> Object javaTime(ResultSet rs, int col, int c, Class<T> cls) {
        if (refused[c]) return FAULT;
        try {
            return rs.getObject(col, cls);
        } catch (java.sql.SQLException | LinkageError e) {
            return REFUSED;
        } catch (RuntimeException e) {
            return FAULT; // this value only (a driver's own fault with it)
        }
    }

    private static final int YEAR_MIN = -9999, YEAR_MAX = 9999;

    public RowReader(int[] kinds, int[] columns, int[] limits) {
        this.kinds = kinds.clone();
        this.columns = columns.clone();
        this.limits = limits.clone();
        this.ncols = kinds.length;
        this.slot = new int[ncols];
        this.stride = new int[ncols];
        this.refused = new boolean[ncols];
        int num = 0, dates = 0, var = 0;
        for (int c = 0; c < ncols; c++) {
            int k = kinds[c];
            if (k >= BOOLEAN && k <= DOUBLE) slot[c] = num++;
            else if (k == DATE || k == TIME || k == TIMESTAMP) slot[c] = dates++;
            else slot[c] = var++;
        }
        nNum = num;
        nFields = dates;
        nVar = var;
        for (int c = 0; c < ncols; c++) {
            int k = kinds[c];
            stride[c] = k >= BOOLEAN && k <= DOUBLE ? nNum : k == DATE || k == TIME || k == TIMESTAMP ? nFields : nVar;
        }
    }

    private void reserve(int rows) {
        if (rows <= capacity) return;
        // Only the arrays the columns use.
        nulls = new byte[rows * ncols];
        if (nNum > 0) num = new long[rows * nNum];
        if (nFields > 0) fields = new int[rows * nFields * 7];
        if (nVar > 0) {
            at = new int[rows * nVar];
            len = new int[rows * nVar];
            total = new int[rows * nVar];
        }
        capacity = rows;
    }

    /** Reads up to max rows; answers the rows read whole. A row whose
     *  reading threw is not counted: the throwable is kept in failure. end
     *  is set when the result set has no more rows; dateOverflow when a
     *  row holds a year out of range (that row is not counted either). */
    public int fill(ResultSet rs, int max) {
        failure = null;
        end = false;
        dateOverflow = false;
        charsUsed = 0;
        bytesUsed = 0;
        if (rs != refusedIn) {
            java.util.Arrays.fill(refused, false);
            refusedIn = rs;
        }
        int r = 0;
        try {
            reserve(max);
            TimeZone tz = TimeZone.getDefault();
            for (; r < max; r++) {
                if (!rs.next()) {
                    end = true;
                    break;
                }
                for (int c = 0; c < ncols; c++) read(rs, c, r, tz);
                if (dateOverflow) break;
            }
        } catch (Throwable t) {
            failure = t;
        }
        return r;
    }

    // Value (r, c): its null flag, and its place in its family's arrays
    // (the fields of a date, time or timestamp start at seven times it).
    private void read(ResultSet rs, int c, int r, TimeZone tz) throws Exception {
        int col = columns[c];
        int v = r * ncols + c;
        int p = r * stride[c] + slot[c];
        boolean isNull;
        switch (kinds[c]) {
            case STRING:
                text(rs.getString(col), c, p);
                isNull = rs.wasNull();
                break;
            case OBJECT_TEXT: {
                Object o = rs.getObject(col);
                String s = null;
                if (o != null) s = o instanceof BigDecimal ? ((BigDecimal) o).toPlainString() : o.toString();
                text(s, c, p);
                isNull = rs.wasNull();
                break;
            }
            case BOOLEAN:
                num[p] = rs.getBoolean(col) ? 1 : 0;
                isNull = rs.wasNull();
                break;
            case BYTE:
                num[p] = rs.getByte(col);
                isNull = rs.wasNull();
                break;
            case SHORT:
                num[p] = rs.getShort(col);
                isNull = rs.wasNull();
                break;
            case INT:
                num[p] = rs.getInt(col);
                isNull = rs.wasNull();
                break;
            case FLOAT:
                num[p] = Float.floatToRawIntBits(rs.getFloat(col));
                isNull = rs.wasNull();
                break;
            case DOUBLE:
                num[p] = Double.doubleToRawLongBits(rs.getDouble(col));
                isNull = rs.wasNull();
                break;
            case DATE: {
                int b = clear(p);
                Object got = javaTime(rs, col, c, LocalDate.class);
                if (got == REFUSED || got == FAULT) {
                    java.sql.Date d = rs.getDate(col);
                    if (got == REFUSED) refused[c] = true;
                    if (d != null) {
                        local(d, tz, b);
                        checkYear(b);
                    }
                } else if (got != null) {
                    LocalDate d = (LocalDate) got;
                    fields[b] = d.getYear();
                    fields[b + 1] = d.getMonthValue();
                    fields[b + 2] = d.getDayOfMonth();
                    checkYear(b);
                }
                isNull = rs.wasNull();
                break;
            }
            case TIME: {
                int b = clear(p);
                Object got = javaTime(rs, col, c, LocalTime.class);
                if (got == REFUSED || got == FAULT) {
                    java.sql.Time t = rs.getTime(col);
                    if (got == REFUSED) refused[c] = true;
                    if (t != null) {
                        local(t, tz, b);
                        fields[b] = fields[b + 1] = fields[b + 2] = 0;
                    }
                } else if (got != null) {
                    LocalTime t = (LocalTime) got;
                    fields[b + 3] = t.getHour();
                    fields[b + 4] = t.getMinute();
                    fields[b + 5] = t.getSecond();
                }
                isNull = rs.wasNull();
                break;
            }
            case TIMESTAMP: {
                int b = clear(p);
                Object got = javaTime(rs, col, c, LocalDateTime.class);
                if (got == REFUSED || got == FAULT) {
                    java.sql.Timestamp t = rs.getTimestamp(col);
                    if (got == REFUSED) refused[c] = true;
                    if (t != null) {
                        local(t, tz, b);
                        fields[b + 6] = t.getNanos();
                        checkYear(b);
                    }
                } else if (got != null) {
                    LocalDateTime t = (LocalDateTime) got;
                    fields[b] = t.getYear();
                    fields[b + 1] = t.getMonthValue();
                    fields[b + 2] = t.getDayOfMonth();
                    fields[b + 3] = t.getHour();
                    fields[b + 4] = t.getMinute();
                    fields[b + 5] = t.getSecond();
                    fields[b + 6] = t.getNano();
                    checkYear(b);
                }
                isNull = rs.wasNull();
                break;
            }
            case BYTES: {
                byte[] a = rs.getBytes(col);
                int k = a == null ? 0 : Math.min(a.length, limits[c]);
                if (bytesUsed + k > bytes.length) bytes = java.util.Arrays.copyOf(bytes, grown(bytes.length, bytesUsed + k));
                if (k > 0) System.arraycopy(a, 0, bytes, bytesUsed, k);
                at[p] = bytesUsed;
                len[p] = k;
                total[p] = a == null ? 0 : a.length;
                bytesUsed += k;
                isNull = rs.wasNull();
                break;
            }
            default:
                throw new IllegalStateException("row reader kind " + kinds[c]);
        }
        nulls[v] = (byte) (isNull ? 1 : 0);
    }

    private void checkYear(int b) {
        if (fields[b] < YEAR_MIN || fields[b] > YEAR_MAX) dateOverflow = true;
    }

    private int clear(int f) {
        int b = f * 7;
        for (int i = 0; i < 7; i++) fields[b + i] = 0;
        return b;
    }

    private void text(String s, int c, int x) {
        int n = s == null ? 0 : Math.min(s.length(), limits[c]);
        if (charsUsed + n > chars.length) chars = java.util.Arrays.copyOf(chars, grown(chars.length, charsUsed + n));
        if (n > 0) s.getChars(0, n, chars, charsUsed);
        at[x] = charsUsed;
        len[x] = n;
        total[x] = s == null ? 0 : s.length();
        charsUsed += n;
    }

    private static int grown(int have, int need) {
        long n = Math.max((long) have * 2, need);
        return (int) Math.min(n, Integer.MAX_VALUE - 8);
    }

    // Local fields of an instant in the zone, in java.util.Date's calendar
    // (Gregorian from its start, Julian before; years astronomical). Small
    // enough to be inlined where it is called; the date of a day number is
    // computed only when the day differs from the one before.
    private void local(java.util.Date d, TimeZone tz, int b) {
        long ms = d.getTime();
        int off = tz.getOffset(ms);
        long local = ms + off;
        // Held at the ends of the range instead of wrapping (the year is
        // out of range then anyway).
        if (((ms ^ local) & (off ^ local)) < 0) local = ms < 0 ? Long.MIN_VALUE : Long.MAX_VALUE;
        long days = Math.floorDiv(local, 86400000L);
        int sod = (int) Math.floorMod(local, 86400000L) / 1000;
        if (days != civilDay) {
            if (local >= GREGORIAN_START_MS) civil(days);
            else julian(days);
        }
        fields[b] = civilYear;
        fields[b + 1] = civilMonth;
        fields[b + 2] = civilDayOfMonth;
        fields[b + 3] = sod / 3600;
        fields[b + 4] = sod / 60 % 60;
        fields[b + 5] = sod % 60;
    }

    // Julian date of a day count since 1970-01-01 (from its Julian day number).
    private void julian(long days) {
        long c = days + 2440588 + 32082;
        long d = Math.floorDiv(4 * c + 3, 1461);
        long e = c - Math.floorDiv(1461 * d, 4);
        long m = (5 * e + 2) / 153;
        civilDayOfMonth = (int) (e - (153 * m + 2) / 5 + 1);
        civilMonth = (int) (m + 3 - 12 * (m / 10));
        civilYear = (int) (d - 4800 + m / 10);
        civilDay = days;
    }

    // The day number whose civil date is held below (none at first).
    private long civilDay = Long.MIN_VALUE;
    private int civilYear, civilMonth, civilDayOfMonth;

    // Civil date of a day count since 1970-01-01 (proleptic Gregorian).
    private void civil(long days) {
        long z = days + 719468;
        long era = Math.floorDiv(z, 146097);
        long doe = z - era * 146097;
        long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        long mp = (5 * doy + 2) / 153;
        civilDayOfMonth = (int) (doy - (153 * mp + 2) / 5 + 1);
        civilMonth = (int) (mp < 10 ? mp + 3 : mp - 9);
        civilYear = (int) (yoe + era * 400 + (civilMonth <= 2 ? 1 : 0));
        civilDay = days;
    }
}
