#include "pixmill/pixmill.h"
