#include "socks5_client/socks5_client.h"
