package qmrtest;

import java.sql.Connection;
import java.util.Properties;

/* A driver that accepts no URL: it records what connect was given (the URL
 * and the user and password properties, "<absent>" when not set) and
 * answers null. */
public class RecordingDriver extends TestDriver {
  public static volatile String lastUrl;
  public static volatile String lastUser;
  public static volatile String lastPassword;

  public static String last() {
    return lastUrl + "|" + lastUser + "|" + lastPassword;
  }

  public Connection connect(String url, Properties info) {
    lastUrl = url;
    lastUser = info.containsKey("user") ? "[" + info.getProperty("user") + "]" : "<absent>";
    lastPassword =
        info.containsKey("password") ? "[" + info.getProperty("password") + "]" : "<absent>";
    return null;
  }

  public boolean acceptsURL(String url) { return false; }
}
