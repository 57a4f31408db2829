#include "platform/win/winsock.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace win {

ULONG inet_addr(const char* text) {
  if (text == nullptr) return INADDR_NONE;
  // inet_aton takes the same forms as the Windows call; its result is in network order.
  in_addr address{};
  if (::inet_aton(text, &address) == 0) return INADDR_NONE;
  return static_cast<ULONG>(address.s_addr);
}

}  // namespace win
