/* Configuration keys: defaults, loaded values, hexadecimal and boolean
 * normalisation, and the three kinds of request. */
#include "agent/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rpc/xdr_rec.h"

namespace {

// mkstemp replaces the six X's of the template in place, so the returned path names the file that
// was actually written; Loaded removes it again.
std::string write_config(const std::string &text) {
  char path[] = "/tmp/qmr_cfg_XXXXXX";
  int fd = mkstemp(path);
  FILE *f = fdopen(fd, "w");
  fputs(text.c_str(), f);
  fclose(f);
  return path;
}

// Holds one loaded configuration for a scope: the constructor writes and loads the text, and the
// destructor releases the values with cfg_free before unlinking the file, which is what lets
// SecondLoadReplacesValues see defaults between two loads.
struct Loaded {
  std::string path;
  explicit Loaded(const std::string &text) : path(write_config(text)) { cfg_load(path.c_str()); }
  ~Loaded() {
    cfg_free();
    unlink(path.c_str());
  }
};

int32_t get_int(int id) {
  // Starts from -12345 so that a call which reports success without writing the value cannot pass
  // as any expected number.
  int32_t v = -12345;
  EXPECT_EQ(cfg_get(id, &v, CFG_GET_INT, 4), 0);
  return v;
}

std::string get_copy(int id, int n = 256) {
  // The buffer is pre-filled with 'Z' and the result is cut at its first terminator, so a copy
  // that stopped without terminating would show trailing Z's; with n of 5, "/etc/odbc.ini" comes
  // back as "/etc", four characters and the terminator.
  std::string buf(static_cast<size_t>(n), 'Z');
  EXPECT_EQ(cfg_get(id, buf.data(), CFG_GET_COPY, n), 0);
  return buf.c_str();
}

TEST(ConfigDefaults, WithoutFileEveryKeyHasItsDefault) {
  cfg_load("/nonexistent/qmr.ini");
  struct Case {
    int id;
    int32_t value;
  } ints[] = {
      {0x103, 60001}, {0x106, 0}, {0x107, 60000}, {0x108, 5000}, {0x1002, 5},
      {0x1003, 30},   {0x1004, 0}, {0x1005, 0},   {0x1008, 0},   {0x1009, 0},
      {0x1001, 120},  {0x2002, 0}, {0x102, 0},    {0x7777, 0},   {0, 0},
  };
  for (const Case &c : ints) EXPECT_EQ(get_int(c.id), c.value) << std::hex << c.id;
  EXPECT_EQ(get_copy(0x2003), "/etc/odbc.ini");
  EXPECT_EQ(get_copy(0x2003, 5), "/etc");
  EXPECT_EQ(get_copy(0x2003, 1), "");
  EXPECT_EQ(get_copy(0x2001), "");
  EXPECT_EQ(get_copy(0x1009), "0");
  EXPECT_EQ(get_copy(0x7777), "");
  // A non-null start value, so the test sees that a key with an empty default sets the pointer to
  // null rather than leaving it untouched.
  char *s = reinterpret_cast<char *>(1);
  EXPECT_EQ(cfg_get(0x2001, &s, CFG_GET_NEW_STRING, 0), 0);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(cfg_get(0x2003, &s, CFG_GET_NEW_STRING, 0), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "/etc/odbc.ini");
  free(s);
}

// Besides a null output, request kinds 0 and 3, integer sizes 3 and 8 and a copy size of 0 are
// refused; sizes 1, 2 and 4 succeed in ValuesFromFileAndNormalisation.
TEST(ConfigRequests, BadArgumentsAnswerMinusOne) {
  int32_t v = 0;
  char buf[8];
  EXPECT_EQ(cfg_get(0x1004, nullptr, CFG_GET_INT, 4), -1);
  EXPECT_EQ(cfg_get(0x1004, &v, 3, 4), -1);
  EXPECT_EQ(cfg_get(0x1004, &v, 0, 4), -1);
  EXPECT_EQ(cfg_get(0x1004, &v, CFG_GET_INT, 3), -1);
  EXPECT_EQ(cfg_get(0x1004, &v, CFG_GET_INT, 8), -1);
  EXPECT_EQ(cfg_get(0x2003, buf, CFG_GET_COPY, 0), -1);
}

TEST(ConfigLoad, ValuesFromFileAndNormalisation) {
  // Section headers match with surrounding spaces and either case, a trailing semicolon comment is
  // dropped, and an empty value or one that is not a number gives the results checked below.
  Loaded cfg(
      "[Protocol TCP]\n"
      "BrokerPort = 0x2000\n"
      "IPAddress = 10.0.0.1\n"
      "Listen =\n"
      "[ communications ]\n"
      "sendsize=0x2000\n"
      "ReceiveSize = 16000 ; bytes\n"
      "DataEncryption = YES\n"
      "ShowErrors = yes\n"
      "RetryTimeout = abc\n"
      "[ODBC]\n"
      "INIFile = /opt/odbc/odbc.ini\n");
  // BrokerPort written as 0x2000 reads as 8192.
  EXPECT_EQ(get_int(0x103), 8192);
  EXPECT_EQ(get_int(0x1004), 8192);
  EXPECT_EQ(get_int(0x1005), 16000);
  EXPECT_EQ(get_int(0x1009), 1);
  EXPECT_EQ(get_int(0x1008), 1);
  EXPECT_EQ(get_int(0x108), 5000);   /* empty value: the default */
  EXPECT_EQ(get_int(0x1002), 0);     /* not a number */
  EXPECT_EQ(get_copy(0x104), "10.0.0.1");
  // The copy request returns the converted decimal text, not the 0x2000 written in the file.
  EXPECT_EQ(get_copy(0x1004), "8192");
  EXPECT_EQ(get_copy(0x2003), "/opt/odbc/odbc.ini");
  EXPECT_EQ(get_copy(0x2003, 5), "/opt");
  int8_t b = 0;
  int16_t h = 0;
  EXPECT_EQ(cfg_get(0x1005, &h, CFG_GET_INT, 2), 0);
  EXPECT_EQ(h, 16000);
  EXPECT_EQ(cfg_get(0x1009, &b, CFG_GET_INT, 1), 0);
  EXPECT_EQ(b, 1);
}

TEST(ConfigLoad, DataEncryptionVariants) {
  struct Case {
    const char *value;
    int32_t on;
  } cases[] = {
      {"no", 0}, {"0", 0}, {"true", 0}, {"1", 1}, {"YES", 1}, {"yes", 1}, {"Y", 1}, {"", 0},
      {"No", 0},
  };
  for (const Case &c : cases) {
    Loaded cfg(std::string("[Communications]\nDataEncryption=") + c.value + "\n");
    EXPECT_EQ(get_int(0x1009), c.on) << c.value;
    // vasinit copies the loaded flag into xdrrec_data_encryption; the variable is set to -1 first
    // so a value left by the previous case cannot match.
    xdrrec_data_encryption = -1;
    EXPECT_EQ(vasinit(), 0);
    EXPECT_EQ(xdrrec_data_encryption, c.on) << c.value;
  }
}

TEST(ConfigLoad, SecondLoadReplacesValues) {
  {
    Loaded first("[Communications]\nSendSize=100\n");
    EXPECT_EQ(get_int(0x1004), 100);
  }
  EXPECT_EQ(get_int(0x1004), 0); /* released: back to the default */
  Loaded second("[Communications]\nReceiveSize=300\n");
  EXPECT_EQ(get_int(0x1004), 0);
  EXPECT_EQ(get_int(0x1005), 300);
}

TEST(ConfigLoad, KeyInWrongSectionIsNotSeen) {
  // A key before any section or in another section is not seen, and here even the value under a
  // repeated [Communications] header reads as the default 0.
  Loaded cfg("SendSize=5\n[ODBC]\nSendSize=6\n[Communications]\n[Communications]\nSendSize=7\n");
  EXPECT_EQ(get_int(0x1004), 0);
}

}  // namespace
