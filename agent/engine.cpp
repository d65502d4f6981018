/* The agent's driver stack, read from the top down. Every procedure calls
 * the topmost table; a slot a layer does not replace keeps the entry of the
 * table below it. Each layer's install step receives the record of the
 * stack below it and calls down only through that record.
 *
 * The two builds differ here and only here (the table `builds` below):
 *
 *                          multi-threaded build      single-threaded build
 *   multi-threaded layer   mt/ (MT_Init): a worker   not installed: every
 *                          thread per XA connection  call runs in the
 *                          that asks for one         service loop
 *   cursor layer           cursor/ (SCS_Init): scrollable cursors over the
 *                          bridge's forward-only results, in both builds
 *   JDBC bridge            jdbc_xa_entries():        jdbc_Entries: the XA
 *                          with the XA slots         slots stay empty
 *     serving threads      JDBC_MANY_THREADS: the    JDBC_ONE_THREAD: no
 *                          bridge's locks; a         bridge locks, no
 *                          connection thread leaves  XAXid class, no
 *                          the VM when it ends       thread-exit hook
 *   engine flags           2: a thread per TCP       0: the service loop
 *                          connection                serves every client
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

const DRV_Entries *single_bottom(void) { return &jdbc_Entries; }

/* One build: the bridge's table at the bottom and how its callers' threads
 * use it, the layers above it, the engine's flags. */
struct AgentBuild {
  const DRV_Entries *(*bottom)(void);
  JBridgeThreads bridge;
  const DrvLayer *layers;
  size_t layer_count;
  int flags;
};

const AgentBuild single_threaded_build = {single_bottom, JDBC_ONE_THREAD, single_layers,
                                          sizeof single_layers / sizeof single_layers[0], 0};
const AgentBuild multi_threaded_build = {jdbc_xa_entries, JDBC_MANY_THREADS, threaded_layers,
                                         sizeof threaded_layers / sizeof threaded_layers[0],
                                         DRV_FLAG_THREADED};

}  // namespace

int initDatabaseEngine(DRV_Engine *engine, int multi_threaded) {
  const AgentBuild &b = multi_threaded ? multi_threaded_build : single_threaded_build;
  jdbc_bridge_install(b.bridge);
  /* The bridge keeps every message list, whichever layer posts. */
  drv_message_net = {jdbc_messages_mark, jdbc_post_unanswered};
  return drv_stack_build(engine, b.bottom(), b.layers, b.layer_count, b.flags);
}
