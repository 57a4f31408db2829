// Placeholder of the file post-scan manager: no post-scan workers run.
#pragma once

class CPostScanMgr {
 public:
  void Start() {}
  void Stop() {}
};
