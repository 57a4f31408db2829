// The wildcard matcher of every filter list and rule condition: "*" any run, "?" any one unit,
// "|" makes the next pattern character literal.
#pragma once

namespace KVStringUtils {

// 1 when `text` matches `pattern`, else 0. Unless `case_sensitive` is set, ASCII letters compare
// without regard to case. Null pattern or text gives 0; the pattern "*" matches anything; when
// the longer of the two exceeds 1048572 units the answer is 0. Allocates nothing; reentrant.
int WildcardMatch(const char16_t* pattern, const char16_t* text, bool case_sensitive);

}  // namespace KVStringUtils
