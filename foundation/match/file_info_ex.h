// CFileInfoEx: the attribute lookup and match of policy conditions on a file ("FileSize" ranges,
// wildcard patterns on signer, digest, version strings and other attributes).
#pragma once

#include <string>

class IFileAttributeSource;

class CFileInfoEx {
 public:
  CFileInfoEx() = default;
  virtual ~CFileInfoEx() = default;
  CFileInfoEx(const CFileInfoEx&) = delete;
  CFileInfoEx& operator=(const CFileInfoEx&) = delete;

  // Appends the bytes of the attribute `name` of `object` to `*out`: "FileMD5" the 16 digest
  // bytes, "FileSign" the signer and "FileExtProperty" the engine's version text, any other name
  // the general attribute; texts as UTF-16LE with their terminator, at most 259 characters (the
  // engine version text uncut). The special names are chosen by a case-insensitive comparison
  // over the requested name's length, so "filemd5" and "FileM" select the digest. 1 when bytes
  // were appended; 0 for a null or empty name, a missing object or an empty value. `context` is
  // the caller's and is not read.
  int GetAttribute(std::string* out, IFileAttributeSource* object, void* context, const char16_t* name);

  // 1 when the attribute satisfies `rule_value`. "FileSize" (any case): the value is a range
  // "low-high" ("4096" means 0 to 4096, "1000-" no upper bound, one starting with a dash never
  // matches), the size read as a 64-bit number clamped to 0xFFFFFFFF so that files past 2 GiB
  // compare right. Any other name: a case-insensitive wildcard match of `rule_value` as the
  // pattern against the attribute text ("FileMD5": its 16 bytes read as 8 UTF-16 units, so a
  // hexadecimal pattern cannot match it). 0 when the attribute cannot be fetched.
  int MatchAttribute(const char16_t* name, IFileAttributeSource* object, void* context, const char16_t* rule_value);
};
