// What the shortcut and URL post-scan needs of the engine, which stands above scan/: the recent-
// decision list, the event-record hook and the user-choice store. The engine implements it.
#pragma once

#include <string>

class IHipsUserChoosePolicy;
struct HipsEvent;

class IScanEngineServices {
 public:
  // CBulwark::AddRecentDecision.
  virtual int AddRecentDecision(const std::u16string& group_name, HipsEvent* event, int verdict) = 0;
  // CBulwark::AddEventRecord.
  virtual void AddEventRecord(const std::u16string& subject, const std::u16string& target,
                              const std::u16string& value_name, const std::u16string& value_data) = 0;
  // The user-choice store; null when the engine has none.
  virtual IHipsUserChoosePolicy* UserChoices() = 0;

 protected:
  ~IScanEngineServices() = default;
};
