// The engine's side of what the shortcut and URL post-scan needs of it (scan/ stands below the
// engine): the recent-decision list, the event-record hook and the user-choice store.
#pragma once

#include "scan/scan_engine_services.h"

class CBulwark;

class EngineScanServices final : public IScanEngineServices {
 public:
  explicit EngineScanServices(CBulwark* engine) : engine_(engine) {}
  int AddRecentDecision(const std::u16string& group_name, HipsEvent* event, int verdict) override;
  void AddEventRecord(const std::u16string& subject, const std::u16string& target, const std::u16string& value_name,
                      const std::u16string& value_data) override;
  IHipsUserChoosePolicy* UserChoices() override;

 private:
  CBulwark* engine_;
};
