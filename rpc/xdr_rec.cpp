/* Record-marking stream. */
#include "rpc/xdr_rec.h"

int xdrrec_data_encryption = 0;
