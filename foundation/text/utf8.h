// The project's one UTF-8 codec (KVStringUtils::Utf8ToUtf16 and friends); it is defined with the
// simulated machine, which uses the same codec for CP_UTF8 and its profiles.
#pragma once

#include "platform/win/utf8.h"
