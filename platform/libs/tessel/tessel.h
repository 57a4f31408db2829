// The Tessel stand-in, the maker's common-utility library that the engine and the installer
// link: its folders, file and process queries, pattern expansion, lock, log and signature checks.
#pragma once

#include "platform/libs/tessel/critical_section.h"
#include "platform/libs/tessel/file_cmd_helper.h"
#include "platform/libs/tessel/file_helper.h"
#include "platform/libs/tessel/orv_log.h"
#include "platform/libs/tessel/path_helper.h"
#include "platform/libs/tessel/pattern_string.h"
#include "platform/libs/tessel/process_handler.h"
#include "platform/libs/tessel/ver_sign.h"
