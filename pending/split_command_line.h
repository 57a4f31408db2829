// Placeholder of the command-line splitter of the process-information helper until it lands:
// it finds no argument in any command line, so searches over the arguments find nothing.
#pragma once

#include <string>
#include <vector>

namespace pending {

// 1 when at least one argument was appended; never yet.
inline int SplitCommandLine(std::vector<std::u16string>* /*arguments*/, const std::u16string& /*command_line*/) {
  return 0;
}

}  // namespace pending
