/*
 * Reads the whole source into memory, converts it to UTF-16LE if asked, seals it and swaps the
 * result into place through a temporary file. Each failing step sets the error text and returns
 * false, and the target name is not touched before the final rename.
 */
#include "tools/policy_packer.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "foundation/text/utf8.h"

bool PackPolicyFile(const std::filesystem::path& source, const std::filesystem::path& target,
                    const sealwick::Key& key, std::string* error, PackedText text) {
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    *error = "cannot read " + source.string();
    return false;
  }
  std::vector<std::uint8_t> plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (plain.empty()) {
    *error = source.string() + " is empty";
    return false;
  }
  if (text == PackedText::kUtf16Le) {
    const std::u16string wide =
        KVStringUtils::Utf8ToWString(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    plain.clear();
    // Low byte, then high byte, whatever the host's byte order: U+00E4 becomes E4 00.
    for (char16_t c : wide) {
      plain.push_back(static_cast<std::uint8_t>(c));
      plain.push_back(static_cast<std::uint8_t>(c >> 8));
    }
  }
  std::vector<std::uint8_t> sealed;
  if (!sealwick::SealWithRandomNonce(plain, key, &sealed)) {
    *error = "cannot seal " + source.string() + " (too large, or the cipher failed)";
    return false;
  }
  std::error_code ec;
  // The result is not checked here, because a folder that could not be made shows up below as a
  // failed write.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  const std::filesystem::path temp = target.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
    // Flushing pushes buffered bytes out now, so that a write error is seen by the check below.
    // The enclosing block then closes the file before the rename.
    out.flush();
    if (!out) {
      *error = "cannot write " + temp.string();
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    *error = "cannot rename " + temp.string() + " to " + target.string() + ": " + ec.message();
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}
