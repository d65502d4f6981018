#ifndef QMR_AGENT_CONFIG_H
#define QMR_AGENT_CONFIG_H
/* The configuration key table: the known keys of the INI file named by
 * QMRCONFIG, each with a default. Loaded once at start-up, before any other
 * thread exists, and only read afterwards. */
#include <cstdint>

enum { CFG_STRING = 1, CFG_INTEGER = 2, CFG_BOOLEAN = 3 };

/* cfg_get requests */
enum { CFG_GET_NEW_STRING = 1, CFG_GET_INT = 2, CFG_GET_COPY = 4 };

/* Key ids */
enum {
  CFG_UDP_DEVICE = 0x102,
  CFG_TCP_DEVICE = 0x101,
  CFG_ICMP_DEVICE = 0x105,
  CFG_BROKER_PORT = 0x103,
  CFG_IP_ADDRESS = 0x104,
  CFG_PORT_LOW = 0x106,
  CFG_PORT_HIGH = 0x107,
  CFG_LISTEN = 0x108,
  CFG_RECEIVE_TIMEOUT = 0x1001,
  CFG_RETRY_TIMEOUT = 0x1002,
  CFG_BROKER_TIMEOUT = 0x1003,
  CFG_SEND_SIZE = 0x1004,
  CFG_RECEIVE_SIZE = 0x1005,
  CFG_SHOW_ERRORS = 0x1008,
  CFG_DATA_ENCRYPTION = 0x1009,
  CFG_INI_FILE = 0x2003,
  CFG_SHOW_LOAD_UNLOAD = 0x2002,
  CFG_DEBUG_FILE = 0x2001,
};

struct CfgKey {
  int16_t id;          /* 0 ends the table */
  const char *section;
  const char *key;
  int32_t type;        /* CFG_STRING, CFG_INTEGER, CFG_BOOLEAN */
  const char *def;     /* default, or null */
  char *loaded;        /* owned copy of the file's value, or null */
};

extern CfgKey CfgKeyTable[];

/* Releases the loaded values, then loads every key the file sets. A file
 * that cannot be opened leaves every key at its default. Answers 0. */
int cfg_load(const char *path);
void cfg_free(void);

/* Serves one key: request 2 stores an integer of n bytes (1, 2 or 4) at
 * dest, request 4 copies the text into a buffer of n bytes (cut, always
 * terminated), request 1 stores a new malloc'd copy or null into
 * *(char **)dest. Answers 0, or -1 for a bad destination, request or size. */
int cfg_get(int id, void *dest, int request, int n);

/* Copies DataEncryption into the record stream's scrambling switch. */
int vasinit(void);

#endif
