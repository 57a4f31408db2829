#include "foundation/sys/split_command_line.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string StripBlanks(const std::u16string& text) {
  const std::size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) return {};
  return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

}  // namespace

int SplitCommandLine(std::vector<std::u16string>* arguments, const std::u16string& command_line) {
  if (arguments == nullptr) return 0;
  std::size_t i = 0;
  const std::size_t n = command_line.size();
  while (i < n && IsBlank(command_line[i])) ++i;
  if (i == n) return 0;
  int found = 0;
  while (i < n) {
    std::u16string argument;
    bool in_quotes = false;
    while (i < n && (in_quotes || !IsBlank(command_line[i]))) {
      const char16_t c = command_line[i];
      if (c == u'\\') {
        std::size_t backslashes = 0;
        while (i < n && command_line[i] == u'\\') {
          ++backslashes;
          ++i;
        }
        if (i < n && command_line[i] == u'"') {
          argument.append(backslashes / 2, u'\\');
          if (backslashes % 2 == 1) {
            argument.push_back(u'"');
            ++i;
          }
          // An even run leaves the quote to toggle quoting below.
        } else {
          argument.append(backslashes, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        in_quotes = !in_quotes;
        ++i;
        if (i < n && command_line[i] == u'"') ++i;  // a doubled quote counts once
        continue;
      }
      argument.push_back(c);
      ++i;
    }
    arguments->push_back(StripBlanks(argument));
    found = 1;
    while (i < n && IsBlank(command_line[i])) ++i;
  }
  return found;
}
