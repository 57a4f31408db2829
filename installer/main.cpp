// Gantry, the installer helper of real-time protection.
#include <cstdio>
#include <cstring>

// Accepts -i or -u as the first argument, reports it as unavailable and returns 1; anything else,
// or no argument, prints the usage and returns 2.
int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "-i") != 0 && std::strcmp(argv[1], "-u") != 0)) {
    std::fprintf(stderr,
                 "usage: gantry -i | -u\n"
                 "  -i  install the driver services, files and registry entries\n"
                 "  -u  stop and disable the driver services\n");
    return 2;
  }
  std::fprintf(stderr, "gantry: %s is not available yet\n", argv[1]);
  return 1;
}
