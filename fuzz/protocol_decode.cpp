/* Decodes protocol records from arbitrary bytes on a memory stream, then
 * runs the free pass. The first byte picks the procedure, the second its
 * argument (even) or result (odd) record. A record that decodes must encode
 * again; nothing may crash or leak either way. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || protocol_codecs_count == 0) return 0;
  /* Smaller maxima keep each run fast; the checks are the same. */
  rowset_max_value_bytes = 1u << 20;
  rowset_max_cells = 100000;
  const ProtocolCodecs *pc = nullptr;
  for (unsigned i = 0; i < protocol_codecs_count; i++)
    if (protocol_codecs[i].proc == data[0]) pc = &protocol_codecs[i];
  if (!pc) pc = &protocol_codecs[data[0] % protocol_codecs_count];
  bool result = data[1] & 1;
  XdrProc codec = result ? pc->res : pc->arg;
  uint32_t rec_size = result ? pc->res_size : pc->arg_size;

  std::vector<char> input(data + 2, data + size);
  void *rec = calloc(1, rec_size);
  if (!rec) return 0;
  XdrStream x;
  xdrmem_create(&x, input.data(), static_cast<uint32_t>(input.size()), XDR_DECODE);
  int ok = codec(&x, rec);
  if (ok) {
    std::vector<char> out(input.size() * 8 + 4096);
    XdrStream e;
    xdrmem_create(&e, out.data(), static_cast<uint32_t>(out.size()), XDR_ENCODE);
    if (!codec(&e, rec)) abort();
  }
  XdrStream f;
  xdrmem_create(&f, nullptr, 0, XDR_FREE);
  codec(&f, rec);
  free(rec);
  return 0;
}
