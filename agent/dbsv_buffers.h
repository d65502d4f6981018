#ifndef QMR_AGENT_DBSV_BUFFERS_H
#define QMR_AGENT_DBSV_BUFFERS_H
/* Record-stream buffer size of every TCP connection from the configured
 * SendSize or ReceiveSize: below 100 (negative included) gives 4000, others
 * are rounded up to a multiple of 4 without overflow and capped at 16 MiB. */
#include <cstdint>

uint32_t dbsv_record_buffer_size(int32_t configured);

#endif
