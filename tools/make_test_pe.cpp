// Writes a small PE image for the signing fixtures: make_test_pe OUT (32|64) [COMPANY]. The image
// has a version resource (file version 2.5.7) naming the company, so a signed copy is a real
// program file to every reader of the machine.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/win/pe_test_image.h"

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[2], "32") != 0 && std::strcmp(argv[2], "64") != 0)) {
    std::fprintf(stderr, "usage: make_test_pe OUT (32|64) [COMPANY]\n");
    return 2;
  }
  std::u16string company = u"Kelmory";
  if (argc > 3) company.assign(argv[3], argv[3] + std::strlen(argv[3]));
  std::vector<std::uint8_t> block = pe_testing::VersionBlock({{u"CompanyName", company}, {u"FileVersion", u"2.5.7"}});
  pe_testing::SetFixedFileVersion(block, 0x00020005u, 0x00070000u);
  const std::vector<std::uint8_t> image = pe_testing::PeImage(block, std::strcmp(argv[2], "64") == 0);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return out ? 0 : 1;
}
