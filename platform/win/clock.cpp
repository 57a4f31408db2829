#include "platform/win/clock.h"
