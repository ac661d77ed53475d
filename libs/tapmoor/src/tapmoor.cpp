#include "tapmoor/tapmoor.h"
