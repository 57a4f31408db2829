// Entity decoding of attribute values: numeric character references and the named character
// entities of HTML 4.01 plus "apos", as the policy documents are written with them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace xml {

struct NamedEntity {
  std::u16string_view name;
  char16_t code;  // every name of the set stands for one character of the basic plane
};

// The 253 named entities, sorted by name (UTF-16 unit order) for binary search.
std::span<const NamedEntity> NamedEntities();

// The character a name stands for (case-sensitive), 0 for a name outside the set.
char16_t LookupNamedEntity(std::u16string_view name);

// Replaces each reference "&name;" (name of 1 to 9 characters) by its character. A reference
// that is not closed within 9 characters, holds a character of U+0080 or above, names no entity,
// gives 0, a lone surrogate or a value above U+10FFFF is not a reference: its "&" is copied and
// decoding goes on with the next character.
std::u16string DecodeEntities(std::u16string_view value);

}  // namespace xml
