#include "local_ipc_endpoint/local_ipc_endpoint.h"
