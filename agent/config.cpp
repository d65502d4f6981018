/* The configuration key table and its lookups. A key's value is its loaded
 * value when present and not empty, else its default; integer keys written
 * in hexadecimal ("0x2000") and boolean keys ("Yes", "1") are normalised to
 * decimal and "0"/"1" before a request is served. */
#include "agent/config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rpc/xdr_rec.h"
#include "support/ini.h"

// Lookups walk this table from the start until an id matches or the zero-id entry ends it, so
// every real id must be non-zero; loaded is filled only by cfg_load.
CfgKey CfgKeyTable[] = {
    {CFG_UDP_DEVICE, "Protocol TCP", "UDPDevice", CFG_STRING, nullptr, nullptr},
    {CFG_TCP_DEVICE, "Protocol TCP", "TCPDevice", CFG_STRING, nullptr, nullptr},
    {CFG_ICMP_DEVICE, "Protocol TCP", "ICMPDevice", CFG_STRING, nullptr, nullptr},
    {CFG_BROKER_PORT, "Protocol TCP", "BrokerPort", CFG_INTEGER, "60001", nullptr},
    {CFG_IP_ADDRESS, "Protocol TCP", "IPAddress", CFG_STRING, nullptr, nullptr},
    {CFG_PORT_LOW, "Protocol TCP", "PortLow", CFG_INTEGER, "0", nullptr},
    {CFG_PORT_HIGH, "Protocol TCP", "PortHigh", CFG_INTEGER, "60000", nullptr},
    {CFG_LISTEN, "Protocol TCP", "Listen", CFG_INTEGER, "5000", nullptr},
    {CFG_RECEIVE_TIMEOUT, "Communications", "ReceiveTimeout", CFG_STRING, "120", nullptr},
    {CFG_RETRY_TIMEOUT, "Communications", "RetryTimeout", CFG_INTEGER, "5", nullptr},
    {CFG_BROKER_TIMEOUT, "Communications", "BrokerTimeout", CFG_INTEGER, "30", nullptr},
    {CFG_SEND_SIZE, "Communications", "SendSize", CFG_INTEGER, "0", nullptr},
    {CFG_RECEIVE_SIZE, "Communications", "ReceiveSize", CFG_INTEGER, "0", nullptr},
    {CFG_SHOW_ERRORS, "Communications", "ShowErrors", CFG_BOOLEAN, "No", nullptr},
    {CFG_DATA_ENCRYPTION, "Communications", "DataEncryption", CFG_BOOLEAN, "No", nullptr},
    {CFG_INI_FILE, "ODBC", "INIFile", CFG_STRING, "/etc/odbc.ini", nullptr},
    {CFG_SHOW_LOAD_UNLOAD, "ODBC", "ShowLoadUnload", CFG_BOOLEAN, "No", nullptr},
    {CFG_DEBUG_FILE, "ODBC", "DebugFile", CFG_STRING, nullptr, nullptr},
    {0, nullptr, nullptr, 0, nullptr, nullptr},
};

// Nulling each pointer after freeing it lets cfg_free run again, or cfg_load call it, without
// releasing a copy twice.
void cfg_free(void) {
  for (CfgKey *k = CfgKeyTable; k->id; k++) {
    std::free(k->loaded);
    k->loaded = nullptr;
  }
}

int cfg_load(const char *path) {
  cfg_free();
  IniDocument *doc = nullptr;
  // A null path or a file that fails to open still answers 0, and since the loaded copies were
  // just released, every key then serves its default.
  if (!path || ini_open(&doc, path) != 0) return 0;
  // A key is taken only when ini_find answers 0 with a value; the table keeps its own strdup copy,
  // which cfg_free later releases.
  for (CfgKey *k = CfgKeyTable; k->id; k++)
    if (ini_find(doc, k->section, k->key) == 0 && doc->cur_value) k->loaded = strdup(doc->cur_value);
  ini_close(doc);
  return 0;
}

/* The key's normalised value; false when it has none. */
static bool key_value(int id, std::string *out) {
  const CfgKey *k = CfgKeyTable;
  while (k->id && k->id != id) k++;
  if (!k->id) return false;
  // An empty loaded value counts as absent: BrokerPort= in the file serves 60001.
  const char *v = (k->loaded && *k->loaded) ? k->loaded : k->def;
  // Booleans always have a value, and only the first character counts: Yes, yes or 1 give 1, while
  // No, true or a null value give 0.
  if (k->type == CFG_BOOLEAN) {
    *out = (v && (v[0] == 'Y' || v[0] == 'y' || v[0] == '1')) ? "1" : "0";
    return true;
  }
  if (!v) return false;
  // Example: 0x2000 is read in base 16 as 8192 and served as the text 8192; a value without the
  // prefix passes unchanged.
  if (k->type == CFG_INTEGER && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    *out = std::to_string(std::strtoll(v + 2, nullptr, 16));
    return true;
  }
  *out = v;
  return true;
}

int cfg_get(int id, void *dest, int request, int n) {
  if (!dest) return -1;
  std::string value;
  bool has = key_value(id, &value);
  switch (request) {
    case CFG_GET_INT: {
      // A key with no value reads as 0; the long is narrowed to the n-byte width requested.
      long v = has ? std::strtol(value.c_str(), nullptr, 10) : 0;
      if (n == 1)
        *static_cast<int8_t *>(dest) = static_cast<int8_t>(v);
      else if (n == 2)
        *static_cast<int16_t *>(dest) = static_cast<int16_t>(v);
      else if (n == 4)
        *static_cast<int32_t *>(dest) = static_cast<int32_t>(v);
      else
        return -1;
      return 0;
    }
    case CFG_GET_COPY: {
      if (n < 1) return -1;
      // Example: n of 4 with the value 60001 copies 600 plus the terminator; a key with no value
      // copies an empty string.
      size_t len = std::min(value.size(), static_cast<size_t>(n - 1));
      std::memcpy(dest, value.data(), len);
      static_cast<char *>(dest)[len] = '\0';
      return 0;
    }
    case CFG_GET_NEW_STRING:
      *static_cast<char **>(dest) = has ? strdup(value.c_str()) : nullptr;
      return 0;
    default:
      return -1;
  }
}

// Run before cfg_load, this sees only the default No and leaves scrambling off.
int vasinit(void) {
  int32_t on = 0;
  cfg_get(CFG_DATA_ENCRYPTION, &on, CFG_GET_INT, 4);
  xdrrec_data_encryption = on;
  return 0;
}
