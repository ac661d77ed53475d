#include "evhook/evhook.h"
