#include "engine/scan_services.h"

#include "engine/bulwark.h"

int EngineScanServices::AddRecentDecision(const std::u16string& group_name, HipsEvent* event, int verdict) {
  return engine_->AddRecentDecision(group_name, event, verdict);
}

void EngineScanServices::AddEventRecord(const std::u16string& subject, const std::u16string& target,
                                        const std::u16string& value_name, const std::u16string& value_data) {
  CBulwark::AddEventRecord(subject, target, value_name, value_data);
}

IHipsUserChoosePolicy* EngineScanServices::UserChoices() { return engine_->user_choices_; }
