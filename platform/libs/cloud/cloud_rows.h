// The file answers of the cloud stand-in written as rows of the engine's file result cache, with
// the key columns computed here from the machine's files.
#pragma once

#include <string>
#include <vector>

#include "platform/libs/cloud/cloud_service.h"

namespace cloud {

// Appends the rows to the SQLite file at the Windows path `cache_path` of the current machine,
// creating the folder and the table when missing. False when the file cannot be written.
bool WriteFileAnswers(const std::u16string& cache_path, const std::vector<FileAnswer>& answers);
// The rows of the file cache at `cache_path`: 0 without the file or its table, -1 when the file
// cannot be read.
long long CountFileAnswers(const std::u16string& cache_path);

}  // namespace cloud
