package qmrtest;

import java.math.BigDecimal;
import java.sql.Date;

/** Routines the catalog tests declare as procedures: parameters of a
 * character, binary, date and decimal type. */
public final class CatalogProcs {
  private CatalogProcs() {}

  public static int typed(String a, String b, byte[] c, Date d, BigDecimal e) { return 0; }

  public static void typedProcedure(String a, String b, byte[] c, Date d, BigDecimal e) {}
}
