// Placeholder of the cloud-query context: nothing starts the cloud client, so Stop has nothing
// to stop.
#pragma once

class CCloudQueryContext {
 public:
  void Stop() {}
};
