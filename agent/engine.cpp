/* The agent's driver stack, read from the top down. Every procedure calls
 * the topmost table; a slot a layer does not replace keeps the entry of the
 * table below it. Each layer's install step receives the record of the
 * stack below it and calls down only through that record.
 *
 *   multi-threaded layer   not built yet: calls are served on the thread
 *                          that received them
 *   cursor layer           cursor/ (SCS_Init): scrollable cursors over the
 *                          bridge's forward-only results
 *   JDBC bridge            jdbc/ (jdbc_Entries): the bottom table
 */
#include "agent/engine.h"

#include "cursor/scs.h"
#include "jdbc/j-entries.h"

namespace {

const DrvLayer agent_layers[] = {
    {"multi-threaded layer", nullptr},
    {"cursor layer", SCS_Init},
};

}  // namespace

int initDatabaseEngine(DRV_Engine *engine, int multi_threaded) {
  return drv_stack_build(engine, &jdbc_Entries, agent_layers,
                         sizeof agent_layers / sizeof agent_layers[0],
                         multi_threaded ? DRV_FLAG_THREADED : 0);
}
