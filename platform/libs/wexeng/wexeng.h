// WEXEng, the local antivirus engine (stand-in): an in-process COM server registered with the
// machine's module loader as "WEXEng.dll" (exports DllGetClassObject and DllCanUnloadNow). Its
// engine object takes Init, UnInit and Scan bags; Scan reads each of its "|"-separated files
// through the machine's file calls and reports the antivirus test file as "EICAR-Test-File",
// sending event 100 for it from the stand-in's own thread. It records its calls, bags and
// results for tests and the host, and fails on request.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace win {
class Machine;
}

namespace wexeng {

inline constexpr char kThreatName[] = "EICAR-Test-File";

// Registers the library; without `can_unload_now` it lacks that export.
void Register(win::Machine& machine, bool can_unload_now = true);

// A bag as the engine received it: id -> "type:value" ("ui4:1812", "i4:0", "bstr:a|b").
using Bag = std::map<std::uint32_t, std::string>;

// One file of a Scan call.
struct ScanResult {
  std::u16string path;
  std::string threat;  // kThreatName, "" for a clean file
  bool readable = true;
  std::uint32_t scene_id = 0;
  std::uint32_t kind = 0;
  std::uint32_t batch = 0;
};

// What fails, and how, until Reset.
struct Faults {
  bool refuse_class_object = false;  // DllGetClassObject: CLASS_E_CLASSNOTAVAILABLE
  int refuse_instance_at = 0;        // the Nth CreateInstance (1 = the next) answers E_FAIL
  int fail_init_at = 0;              // the Nth Init answers E_FAIL
  bool refuse_advise = false;        // Advise answers E_FAIL
  win::HRESULT scan_result = 0;      // a failing result for every Scan (0: none)
  bool hold_scans = false;           // Scan waits until ReleaseScans (slow engine)
  bool silent = false;               // no events
};
void SetFaults(const Faults& faults);
// Lets held Scan calls return (and later ones run at once).
void ReleaseScans();

// Records, oldest first: calls ("DllGetClassObject", "CreateInstance", "Init", "Advise",
// "Scan", "Unadvise", "UnInit", "Event100"), bags, results.
std::vector<std::string> Calls();
std::vector<Bag> InitBags();
std::vector<Bag> ScanBags();
std::vector<ScanResult> Results();
// Results reported after `first` (for a reader that polls).
std::vector<ScanResult> ResultsFrom(std::size_t first);
// Event 100 calls delivered to a sink so far.
int EventsDelivered();
// Objects (class objects and engine objects) that live now.
int LiveObjects();
// Forgets the records and the faults.
void Reset();

}  // namespace wexeng
