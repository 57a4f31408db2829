// Placeholder of the protection items that the kernel-protect client pushes at load and the
// messenger account folders of switch 8700: not built yet, so nothing is sent and each push
// reports that it sent nothing.
#include "drivers/rkkplib.h"

int RKKPLIB::PushWebFirewallConfig() { return 0; }
int RKKPLIB::PushSyncObjectNames() { return 0; }
int RKKPLIB::PushSelfProtectItems() { return 0; }
win::HRESULT RKKPLIB::SendMessengerAccountFolders() { return win::E_FAIL; }
