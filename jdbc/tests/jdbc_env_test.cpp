/* The bridge's environment: settings read from the process environment,
 * the shared handle counted per client, release and re-creation joining
 * the same VM, the broker handshake item, and message draining through the
 * environment handle. */
#include "jdbc/tests/bridge_fixture.h"

using namespace bridge_test;

namespace {

// Accepts yes and true in the letter cases shown (yes, YES, Yes, true, TRUE) and the exact text 1;
// other spellings, padding, empty text and a null pointer for an unset variable all give 0.
TEST(EnvSettings, FlagValues) {
  struct Case {
    const char *value;
    int on;
  } cases[] = {
      {"yes", 1}, {"YES", 1}, {"Yes", 1}, {"true", 1}, {"TRUE", 1}, {"1", 1},
      {"Y", 0},   {"on", 0},  {"01", 0},  {"", 0},     {" yes", 0}, {"yes ", 0},
      {nullptr, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(jdbc_env_flag(c.value), c.on) << (c.value ? c.value : "(unset)");
}

// Only a leading run of digits counts, so "12abc" gives 12; a minus sign, text without digits,
// empty text and null all give 0.
TEST(EnvSettings, NumberValues) {
  struct Case {
    const char *value;
    int n;
  } cases[] = {{"-5", 0}, {"12abc", 12}, {"40", 40}, {"abc", 0}, {"", 0}, {nullptr, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(jdbc_env_number(c.value), c.n) << (c.value ? c.value : "(unset)");
}

// The first letter decides: DISABLED, disabled and even d alone give 2; HIGH and high give 1; LOW,
// x, empty text and null give 0.
TEST(EnvSettings, CursorSensitivityByFirstLetter) {
  struct Case {
    const char *value;
    int mode;
  } cases[] = {{"DISABLED", 2}, {"disabled", 2}, {"d", 2},  {"HIGH", 1}, {"high", 1},
               {"LOW", 0},      {"x", 0},        {"", 0},   {nullptr, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(jdbc_cursor_sensitivity(c.value), c.mode) << (c.value ? c.value : "(unset)");
}

// Reads the variables into one record, then unsets them and reads into the same record again,
// which shows that a read resets each field instead of keeping the earlier value.
TEST(EnvSettings, ReadIntoConnectionDefaults) {
  struct Var {
    const char *name, *value;
  } vars[] = {
      {"SQL_DBMS_NAME", "Acme SQL"},         {"CURSOR_SENSITIVITY", "high"},
      {"LOG_JAVA_CALLS", "yes"},             {"JET_SQLSTATISTICSOFF", "TRUE"},
      {"JET_DROPCATALOGFROMDBMETACALLS", "1"}, {"JET_DROPSCHEMAFROMDBMETACALLS", "no"},
      {"JET_NOSUPPORTOFQUOTEDIDENTIFIER", "Yes"}, {"PATCHNULLSIZEOFSQLCHAR", "12abc"},
      {"NOSUPPORTOFSEARCHSTRINGESCAPE", "on"}, {"NEGATIVEPRECISIONFIX", "01"},
  };
  for (const Var &v : vars) setenv(v.name, v.value, 1);
  JConnDefaults d{};
  jdbc_read_env_settings(&d);
  EXPECT_STREQ(d.dbms_name, "Acme SQL");
  EXPECT_EQ(d.cursor_sensitivity, 1);
  // LOG_JAVA_CALLS lands not in the record but in the process-wide tracing switch.
  EXPECT_EQ(jvm_tracing(), 1);
  EXPECT_EQ(d.statistics_off, 1);
  EXPECT_EQ(d.drop_catalog, 1);
  EXPECT_EQ(d.drop_schema, 0);
  EXPECT_EQ(d.no_quoted_identifier, 1);
  // Number settings parse as in NumberValues, and "on" and "01" below fail the flag test, so those
  // two fields stay 0.
  EXPECT_EQ(d.patch_null_size, 12);
  EXPECT_EQ(d.no_search_escape, 0);
  EXPECT_EQ(d.negative_precision_fix, 0);
  for (const Var &v : vars) unsetenv(v.name);
  jdbc_read_env_settings(&d);
  EXPECT_EQ(d.dbms_name, nullptr);
  EXPECT_EQ(d.cursor_sensitivity, 0);
  EXPECT_EQ(jvm_tracing(), 0);
  EXPECT_EQ(d.patch_null_size, 0);
  free(d.dbms_name);
}

// Two allocations by one client share one handle and a count of 2; the handle stays findable until
// the last free, and a further free fails with 21.
TEST(Environment, SameHandleCountedAndReleasedByLastFree) {
  DrvCallOwnerScope client(CLIENT_A);
  set_vm_environment();
  uint32_t h1 = 0, h2 = 0;
  ASSERT_EQ(jdbc_AllocEnv(nullptr, &h1), 0);
  ASSERT_EQ(jdbc_AllocEnv(nullptr, &h2), 0);
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(h1 >> 16, 0xAAAAu);
  EXPECT_EQ(jenv_refcount(), 2);
  EXPECT_EQ(jdbc_FreeEnv(h1), 0);
  EXPECT_EQ(jenv_refcount(), 1);
  EXPECT_NE(jdbc_env_lookup(h1), nullptr);
  EXPECT_EQ(jdbc_FreeEnv(h1), 0);
  EXPECT_EQ(jenv_refcount(), 0);
  EXPECT_EQ(jdbc_env_lookup(h1), nullptr);
  EXPECT_EQ(jdbc_FreeEnv(h1), 21);
}

// References are kept per client: B's free takes only B's reference, so B then gets 21 and a null
// lookup while A's reference keeps the count at 1.
TEST(Environment, ClientCannotGiveBackAnotherClientsReference) {
  set_vm_environment();
  uint32_t ha = 0, hb = 0;
  {
    DrvCallOwnerScope a(CLIENT_A);
    ASSERT_EQ(jdbc_AllocEnv(nullptr, &ha), 0);
  }
  {
    DrvCallOwnerScope b(CLIENT_B);
    ASSERT_EQ(jdbc_AllocEnv(nullptr, &hb), 0);
    EXPECT_EQ(ha, hb);
    EXPECT_EQ(jdbc_FreeEnv(hb), 0);
    EXPECT_EQ(jdbc_FreeEnv(hb), 21); /* B's only reference is gone */
    EXPECT_EQ(jdbc_env_lookup(hb), nullptr);
  }
  EXPECT_EQ(jenv_refcount(), 1);
  DrvCallOwnerScope a(CLIENT_A);
  EXPECT_NE(jdbc_env_lookup(ha), nullptr);
  EXPECT_EQ(jdbc_FreeEnv(ha), 0);
  EXPECT_EQ(jenv_refcount(), 0);
}

// Re-creation after the last release reuses the VM: JNI_GetCreatedJavaVMs, given room for two,
// reports exactly one, the one seen before the release.
TEST(Environment, RecreationJoinsTheSameVm) {
  DrvCallOwnerScope client(CLIENT_A);
  set_vm_environment();
  uint32_t h = 0;
  ASSERT_EQ(jdbc_AllocEnv(nullptr, &h), 0);
  JavaVM *first = jvm_get();
  ASSERT_EQ(jdbc_FreeEnv(h), 0);
  ASSERT_EQ(jdbc_AllocEnv(nullptr, &h), 0);
  JavaVM *vms[2] = {nullptr, nullptr};
  jsize n = 0;
  ASSERT_EQ(JNI_GetCreatedJavaVMs(vms, 2, &n), JNI_OK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(vms[0], first);
  EXPECT_EQ(jvm_get(), first);
  EXPECT_NE(jdbc_env_lookup(h), nullptr);
  EXPECT_EQ(jdbc_FreeEnv(h), 0);
}

// Only the handshake item answers on an environment: a bogus handle gives 21 and any other code 1,
// while the handshake writes "jdbc" with length 4 and stores 0x11010000 in the word.
TEST(Environment, HandshakeItemAnswersJdbc) {
  DrvCallOwnerScope client(CLIENT_A);
  uint32_t h = open_env(false);
  jdbc_broker_handshake.store(0);
  struct Case {
    uint32_t handle_delta; /* 0: the environment's handle; else a bogus one */
    uint32_t code;
    int status;
    const char *text;
  } cases[] = {
      {1, JDBC_HANDSHAKE_ITEM, 21, ""},   /* unknown environment handle */
      {0, 0x11010001, 1, ""},             /* the only environment item is the handshake */
      {0, 0x12010000, 1, ""},
      {0, JDBC_HANDSHAKE_ITEM, 0, "jdbc"},
  };
  for (const Case &c : cases) {
    char buf[32] = "";
    uint32_t len = 99;
    int rc = jdbc_GetInfo(h + c.handle_delta, c.code, buf, sizeof buf, &len);
    EXPECT_EQ(rc, c.status) << std::hex << c.code;
    EXPECT_STREQ(buf, c.text);
    if (c.status == 0) {
      EXPECT_EQ(len, 4u);
    } else {
      // The failing rows come before the handshake row, so each of them can check that the cleared
      // word is still 0.
      EXPECT_EQ(jdbc_broker_handshake.load(), 0u);
    }
  }
  EXPECT_EQ(jdbc_broker_handshake.load(), 0x11010000u);
  /* A cut answer still sets the word and answers 0. */
  jdbc_broker_handshake.store(0);
  char small[3] = "";
  // Three bytes cannot hold "jdbc" and its terminator, yet the call answers 0 and accepts a null
  // length pointer.
  EXPECT_EQ(jdbc_GetInfo(h, JDBC_HANDSHAKE_ITEM, small, sizeof small, nullptr), 0);
  EXPECT_EQ(jdbc_broker_handshake.load(), 0x11010000u);
  EXPECT_EQ(jdbc_FreeEnv(h), 0);
}

// Status 21 comes for an unknown handle and for a client holding no reference to the environment;
// a known handle with no messages drains empty with status 0.
TEST(Environment, GetErrorsOnUnknownHandleAndEmptyList) {
  DrvCallOwnerScope client(CLIENT_A);
  uint32_t h = open_env();
  int rc = -1;
  EXPECT_TRUE(drain(h, &rc).empty());
  EXPECT_EQ(rc, 0);
  drain(0x12345678u, &rc);
  EXPECT_EQ(rc, 21);
  {
    DrvCallOwnerScope other(CLIENT_B); /* holds no reference */
    drain(h, &rc);
    EXPECT_EQ(rc, 21);
  }
  EXPECT_EQ(jdbc_FreeEnv(h), 0);
}

// jenv_drop_owner removes every reference of one client at once: A's two go, B's one stays, and
// B's free then brings the count to 0.
TEST(Environment, ClientGoneDropsItsReferencesOnly) {
  set_vm_environment();
  uint32_t h = 0;
  {
    DrvCallOwnerScope a(CLIENT_A);
    ASSERT_EQ(jdbc_AllocEnv(nullptr, &h), 0);
    ASSERT_EQ(jdbc_AllocEnv(nullptr, &h), 0);
  }
  {
    DrvCallOwnerScope b(CLIENT_B);
    ASSERT_EQ(jdbc_AllocEnv(nullptr, &h), 0);
  }
  EXPECT_EQ(jenv_refcount(), 3);
  jenv_drop_owner(CLIENT_A);
  EXPECT_EQ(jenv_refcount(), 1);
  DrvCallOwnerScope b(CLIENT_B);
  EXPECT_NE(jdbc_env_lookup(h), nullptr);
  EXPECT_EQ(jdbc_FreeEnv(h), 0);
  EXPECT_EQ(jenv_refcount(), 0);
}

}  // namespace
