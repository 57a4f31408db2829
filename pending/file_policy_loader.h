// Placeholder of the file policy and privilege matrix until their loader lands: the file policy
// text is not parsed (LoadFilePolicy answers 0), so the configuration keeps no file policy and
// the rule push sends none.
#pragma once

#include <string>

#include "policy/file_policy.h"

namespace pending {

// 1 when a privilege table was read (and the loaded flag set), else 0.
inline int LoadFilePolicy(const std::u16string& /*text*/, FilePolicyState* /*policy*/) { return 0; }
// 1 when the matrix was built.
inline int BuildPrivilegeMatrix(FilePolicyState* /*policy*/) { return 0; }

}  // namespace pending
