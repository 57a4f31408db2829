// Reading the web firewall's enciphered configuration, which the kernel-protect client pushes
// at load with the other protection items (RKKPLIB::PushWebFirewallConfig and its neighbours).
#pragma once

#include <string>

// Appends the decrypted bytes of "WebFireWallForRtp.dat" in the program folder to `*out`: true,
// or false (nothing appended) when the file cannot be read or decrypted.
bool ReadWebFirewallConfig(std::string* out);
