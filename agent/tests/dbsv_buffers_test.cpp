/* Connection buffer sizes from the SendSize / ReceiveSize configuration. */
#include <gtest/gtest.h>

#include "agent/dbsv_buffers.h"

namespace {

struct SizeCase {
  int32_t configured;
  uint32_t expected;
};

TEST(DbsvBuffers, ConfiguredSizesBecomeBufferSizes) {
  // Values below 100, negative ones included, give 4000; from 100 on the size rounds up to a
  // multiple of four (101 gives 104, 4001 gives 4004) and stops at 16777216.
  const SizeCase cases[] = {
      {0, 4000},           {-1, 4000},          {-2147483647 - 1, 4000}, {99, 4000},
      {100, 100},          {101, 104},          {4001, 4004},            {8800, 8800},
      {16777215, 16777216}, {16777216, 16777216}, {16777217, 16777216},  {2147483647, 16777216},
  };
  for (const SizeCase &c : cases) {
    SCOPED_TRACE(c.configured);
    EXPECT_EQ(dbsv_record_buffer_size(c.configured), c.expected);
  }
}

}  // namespace
