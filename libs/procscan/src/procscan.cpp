#include "procscan/procscan.h"
