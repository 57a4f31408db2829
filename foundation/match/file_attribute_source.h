// IFileAttributeSource: what attribute matching reads of one file or process of an event. The
// engine's per-event object record implements it, so the foundation does not depend on the
// engine; each value is computed by the record on first use.
#pragma once

#include <cstdint>
#include <string>

class IFileAttributeSource {
 public:
  IFileAttributeSource() = default;
  IFileAttributeSource(const IFileAttributeSource&) = delete;
  IFileAttributeSource& operator=(const IFileAttributeSource&) = delete;

  // Writes the file's 16-byte MD5 digest and returns true; false (digest untouched) when the
  // object has no valid digest.
  virtual bool GetDigest(std::uint8_t digest[16]) = 0;
  // The name of the file's embedded signer; empty when unsigned or unreadable.
  virtual std::u16string GetSignerText() = 0;
  // The file version text that the local antivirus engine reports; empty when none.
  virtual std::u16string GetEngineVersionText() = 0;
  // A general attribute by name (path, command line, name, size in decimal, version strings);
  // empty when the object has none of that name.
  virtual std::u16string GetAttributeText(const std::u16string& name) = 0;

  // A record belongs to the thread deciding one event; no operation needs to be thread-safe.

 protected:
  ~IFileAttributeSource() = default;
};
