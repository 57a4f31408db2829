// UserFuncDescriptor: an extension function that a policy rule names (library, exported function
// and its identifier), built by the policy loader and bound by the extension host.
#pragma once

#include <string>

#include "platform/win/types.h"

struct UserFuncDescriptor {
  std::u16string module_name;    // the rule's ModuleName
  std::u16string function_name;  // UserDefinedFunc
  std::u16string FuncGUID;
  win::HMODULE module = nullptr;     // 0 until the host loads the library
  win::FARPROC function = nullptr;   // 0 until the host resolves the function

  UserFuncDescriptor() = default;
  UserFuncDescriptor(std::u16string module, std::u16string function, std::u16string guid)
      : module_name(std::move(module)), function_name(std::move(function)), FuncGUID(std::move(guid)) {}
  // The host works on copies: a copy carries the three texts, never the handle or the address.
  UserFuncDescriptor(const UserFuncDescriptor& o)
      : module_name(o.module_name), function_name(o.function_name), FuncGUID(o.FuncGUID) {}
  UserFuncDescriptor& operator=(const UserFuncDescriptor& o) {
    module_name = o.module_name;
    function_name = o.function_name;
    FuncGUID = o.FuncGUID;
    module = nullptr;
    function = nullptr;
    return *this;
  }
};
