// Transaction identifier handed to XAResource calls; the agent defines this
// class in the VM when the class path does not provide it.
package quillmar.support;

import java.util.Arrays;
import javax.transaction.xa.XAException;
import javax.transaction.xa.Xid;

public class XAXid implements Xid {
    public int formatID;
    public byte[] gtrid;
    public byte[] bqual;

    public XAXid(Xid other) throws XAException {
        this(other.getFormatId(), other.getGlobalTransactionId(), other.getBranchQualifier());
    }

    public XAXid(int formatId, byte[] gtrid, byte[] bqual) throws XAException {
        this.formatID = -1;
        if (gtrid == null || bqual == null || gtrid.length > 64 || bqual.length > 64)
            throw new XAException(XAException.XAER_INVAL);
        this.formatID = formatId;
        this.gtrid = gtrid;
        this.bqual = bqual;
    }

    public int getFormatId() { return formatID; }
    public byte[] getGlobalTransactionId() { return gtrid; }
    public byte[] getBranchQualifier() { return bqual; }

    // Equal identifiers have equal format ids and equal byte strings, so
    // hashCode can be built from the same three values.
    public boolean equals(Object o) {
        if (!(o instanceof Xid)) return false;
        Xid x = (Xid) o;
        return formatID == x.getFormatId()
            && Arrays.equals(gtrid, x.getGlobalTransactionId())
            && Arrays.equals(bqual, x.getBranchQualifier());
    }

    public int hashCode() {
        return (31 * formatID + Arrays.hashCode(gtrid)) * 31 + Arrays.hashCode(bqual);
    }
}
