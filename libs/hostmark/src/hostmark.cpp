#include "hostmark/hostmark.h"
