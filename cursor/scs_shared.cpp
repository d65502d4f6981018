/* The part of the cursor layer the bridge calls: information values asked
 * of the driver through the table the layer sits on, the layer's
 * column-attribute adjustment of an extended describe, and the release
 * hooks. Values never overrun the caller's destination. */
#include "cursor/scroll_state.h"

#include <cstring>

#include "support/status.h"

int SCS_GetInfoItem(const DRV_Engine *driver, DrvHandle conn, uint16_t item, void *dest,
                    int16_t dest_len, int32_t *out_len) {
  if (!driver || !driver->entries || !driver->entries->DRV_GetInfo) return STATUS_NOT_CAPABLE;
  switch (item) {
    case 8: case 26: case 28: case 43: case 44: case 72: case 78: case 79: case 80:
    case 82: case 83: case 93: case 99: {
      unsigned char buf[4] = {0, 0, 0, 0};
      uint32_t len = 0;
      int st = driver->entries->DRV_GetInfo(conn, 0x22040000u | item, buf, sizeof buf, &len);
      if (st) return st;
      if (dest_len < 4) return STATUS_INVALID_ARGUMENT;
      if (dest) memcpy(dest, buf, 4);
      if (out_len) *out_len = 4;
      return 0;
    }
    case 11: case 17: case 29: case 47: {
      char buf[257];
      memset(buf, 0, sizeof buf);
      uint32_t len = 0;
      int st = driver->entries->DRV_GetInfo(conn, 0x21040000u | item, buf, 256, &len);
      if (st) return st;
      size_t n = strnlen(buf, 256);
      size_t cap = dest_len > 0 ? static_cast<size_t>(dest_len) : 0;
      if (n < cap) {
        if (dest) memcpy(dest, buf, n + 1);
        if (out_len) *out_len = static_cast<int32_t>(n);
        return 0;
      }
      if (dest && cap) memcpy(dest, buf, cap);
      if (out_len) *out_len = static_cast<int32_t>(n);
      return STATUS_TRUNCATED;
    }
    default: return STATUS_OPTION_TYPE;
  }
}

ScsReleaseHooks scs_release_hooks = {nullptr, nullptr, nullptr};
