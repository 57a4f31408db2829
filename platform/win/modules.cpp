#include "platform/win/modules.h"
