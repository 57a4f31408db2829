// policy_pack: seals a policy XML source into the engine's enciphered policy file.
//   policy_pack SOURCE.xml TARGET.dat [--key HEX64]
// Without --key the machines' default Sealwick key is used; a machine whose profile sets
// "settings" > "sealwick_key" needs the same key here.
#include <cstdio>
#include <string>

#include "platform/libs/sealwick/sealed_container.h"
#include "tools/policy_packer.h"

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--key")) {
    std::fprintf(stderr, "usage: %s SOURCE.xml TARGET.dat [--key HEX64]\n", argv[0]);
    return 2;
  }
  sealwick::Key key = sealwick::DefaultKey();
  if (argc == 5 && !sealwick::KeyFromHex(argv[4], &key)) {
    std::fprintf(stderr, "%s: the key must be 64 hexadecimal digits\n", argv[0]);
    return 2;
  }
  std::string error;
  if (!PackPolicyFile(argv[1], argv[2], key, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  return 0;
}
