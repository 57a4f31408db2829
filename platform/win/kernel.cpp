#include "platform/win/kernel.h"
