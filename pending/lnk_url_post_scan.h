// Placeholder of the shortcut and URL post-scan: its Start and Stop succeed and run nothing.
#pragma once

class CLnkUrlPostScan {
 public:
  bool Start() { return true; }
  bool Stop() { return true; }
};
