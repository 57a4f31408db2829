// Splits a process command line into its arguments by the rules of the C runtime: blanks and
// tabs separate outside double quotes, backslashes escape only before a quote.
#pragma once

#include <string>
#include <vector>

// Appends each argument of `command_line`, stripped of surrounding blanks (an empty quoted
// argument too). 1 when at least one argument was found, 0 for an empty or blank text.
int SplitCommandLine(std::vector<std::u16string>* arguments, const std::u16string& command_line);
