/* Host porting layer stand-in: answers the calls an older VM makes to learn
 * that the host layer is present and which interface revision it offers. */
#include "hpi.h"

int hpi_interface_version(void) { return HPI_STANDIN_VERSION; }

int hpi_initialize(void) { return 0; }
