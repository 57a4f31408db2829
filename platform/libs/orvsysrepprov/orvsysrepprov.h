// ORVSysRepProv, the system-repair scan provider (stand-in): an in-process COM server registered
// with the machine's module loader as "ORVSysRepProv.dll". Its provider makes tasks; a started
// task reads each of its "|"-terminated paths through the machine's file calls and, on the
// stand-in's own thread, sends one result per path (event 2100) and then the task's last
// progress (event 2000). A result's Repair answers with event 2200. It records its calls, bags
// and task parameters, and fails on request.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace win {
class Machine;
}

namespace orvsysrepprov {

void Register(win::Machine& machine);

// A bag or a task's parameters: id -> "type:value" ("ui4:1836", "bstr:a|b|").
using Bag = std::map<std::uint32_t, std::string>;

// The values of each result: 55 kind (1 for a ".lnk", 2 for a ".url", else 0), 56 the task's
// sequence number, 57 (shortcut and URL results) 1 for a shortcut or 2 for a URL whose bytes
// hold the antivirus test string, else 0, 53 or 54 the path, 100 (kind 0) the file's size, 1 the
// path, 4 the provider's name.
struct Faults {
  bool refuse_class_object = false;
  bool fail_init = false;
  bool refuse_advise = false;
  bool no_task_factory = false;  // the provider answers no IKVSRTaskFactory
  bool fail_create_task = false;
  bool fail_set_param = false;   // every SetParam of a task fails
  bool fail_start = false;
  bool silent = false;           // started tasks send nothing
  bool silent_repair = false;    // Repair sends nothing
  std::uint32_t repair_value = 0;  // the value of event 2200 (0: repaired)
};
void SetFaults(const Faults& faults);

// Oldest first: "DllGetClassObject", "CreateInstance", "Init", "Advise", "CreateTask",
// "Start", "Unadvise", "UnInit", "Repair", "Event2100", "Event2000", "Event2200".
std::vector<std::string> Calls();
std::vector<Bag> InitBags();
// The parameters of each started task.
std::vector<Bag> TaskParams();
int LiveObjects();
// Waits (at most `ms`) until the stand-in's thread has sent everything posted so far.
bool Drain(std::uint32_t ms);
void Reset();

}  // namespace orvsysrepprov
