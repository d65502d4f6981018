/* The agent's driver stack, read from the top down. Every procedure calls
 * the topmost table; a slot a layer does not replace keeps the entry of the
 * table below it. Each layer's install step receives the record of the
 * stack below it and calls down only through that record.
 *
 * The two builds differ here and only here:
 *
 *                          multi-threaded build      single-threaded build
 *   multi-threaded layer   mt/ (MT_Init): a worker   not installed: every
 *                          thread per XA connection  call runs in the
 *                          that asks for one         service loop
 *   cursor layer           cursor/ (SCS_Init): scrollable cursors over the
 *                          bridge's forward-only results, in both builds
 *   JDBC bridge            jdbc_xa_entries():        jdbc_Entries: the XA
 *                          with the XA slots         slots stay empty
 */
#include "agent/engine.h"

#include "cursor/scs.h"
#include "jdbc/j-entries.h"
#include "mt/mt.h"

namespace {

const DrvLayer threaded_layers[] = {
    {"multi-threaded layer", MT_Init},
    {"cursor layer", SCS_Init},
};

const DrvLayer single_layers[] = {
    {"multi-threaded layer", nullptr},
    {"cursor layer", SCS_Init},
};

}  // namespace

int initDatabaseEngine(DRV_Engine *engine, int multi_threaded) {
  if (multi_threaded)
    return drv_stack_build(engine, jdbc_xa_entries(), threaded_layers,
                           sizeof threaded_layers / sizeof threaded_layers[0], DRV_FLAG_THREADED);
  return drv_stack_build(engine, &jdbc_Entries, single_layers,
                         sizeof single_layers / sizeof single_layers[0], 0);
}
