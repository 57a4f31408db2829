// The host's road into the engine library: dlopen, the entry points, the creator table, a
// load and unload (twice in one process), and the library's dynamic symbols.
#include "host/engine_library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "platform/libs/ostler/ostler.h"
#include "platform/libs/vellumry/vellumry.h"
#include "platform/win/machine.h"

namespace {

// One machine and one open engine library for the whole suite, as in the real host's process:
// the engine's process-wide objects belong to the machine they were built on, and the library
// is unloaded once, while that machine is still current.
class EngineLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    machine_ = new win::Machine();
    previous_ = win::SetCurrentMachine(machine_);
    ostler::Register(*machine_);
    vellumry::Register(*machine_);
    engine_ = new host::EngineLibrary();
    std::string error;
    if (!engine_->Open(BULWARK_ENGINE_PATH, &error)) open_error_ = error;
  }
  static void TearDownTestSuite() {
    delete engine_;  // dlclose
    engine_ = nullptr;
    win::SetCurrentMachine(previous_);
    delete machine_;
    machine_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(open_error_.empty()) << open_error_;
    ostler::Reset();
    vellumry::Reset();
  }

  static inline win::Machine* machine_ = nullptr;
  static inline win::Machine* previous_ = nullptr;
  static inline host::EngineLibrary* engine_ = nullptr;
  static inline std::string open_error_;
};

TEST_F(EngineLibraryTest, LoadsAndUnloadsLikeTheHost) {
  std::vector<std::string> log;
  EXPECT_TRUE(host::LoadAndUnload(*engine_, &log));
  EXPECT_EQ(vellumry::Calls(), (std::vector<std::string>{"Init", "UnInit"}));
  EXPECT_EQ(ostler::Calls().front(), "CreateHipsUserChoosePolicy");
  EXPECT_EQ(ostler::Calls().back(), "DeleteLogDataBaseInterface");
  EXPECT_EQ(engine_->ZpPluginInfo(0), 1);
}

TEST_F(EngineLibraryTest, SecondLoadInOneProcessRunsTheWholeCycleAgain) {
  std::vector<std::string> log;
  ASSERT_TRUE(host::LoadAndUnload(*engine_, &log));
  const auto first_ostler = ostler::Calls();
  ostler::Reset();
  vellumry::Reset();
  EXPECT_TRUE(host::LoadAndUnload(*engine_, &log));
  EXPECT_EQ(ostler::Calls(), first_ostler);
  EXPECT_EQ(vellumry::Calls(), (std::vector<std::string>{"Init", "UnInit"}));
}

TEST_F(EngineLibraryTest, CreatorTableIsOneFixedEntry) {
  const RuleEngineCreatorEntry* first = nullptr;
  const RuleEngineCreatorEntry* second = nullptr;
  std::uint32_t count = 0;
  ASSERT_EQ(engine_->ZpRkComInterface(&first, &count), 1);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(engine_->ZpRkComInterface(&second, &count), 1);
  EXPECT_EQ(first, second);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kind, 4u);
  EXPECT_EQ(first->reserved1, 0u);
  EXPECT_EQ(first->reserved3, 0u);
  EXPECT_EQ(std::u16string(first->library_name), u"Bulwark.dll");

  // A null out pointer: nothing is written, and the answer is still 1.
  std::uint32_t untouched = 77;
  EXPECT_EQ(engine_->ZpRkComInterface(nullptr, &untouched), 1);
  EXPECT_EQ(untouched, 77u);
  const RuleEngineCreatorEntry* table = nullptr;
  EXPECT_EQ(engine_->ZpRkComInterface(&table, nullptr), 1);
  EXPECT_EQ(table, nullptr);

  IHipsRuleEngine* a = nullptr;
  IHipsRuleEngine* b = nullptr;
  ASSERT_EQ(first->creator(0, &a), win::S_OK);
  ASSERT_EQ(first->creator(0, &b), win::S_OK);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(b->Release(), 0u);
  EXPECT_EQ(first->creator(0, nullptr), win::E_POINTER);
}

// The symbols that nm lists with one of `types` ("address type name" lines; archive member
// headers, blank lines and undefined symbols have fewer fields).
std::set<std::string> Symbols(const std::string& arguments, const std::string& types) {
  std::set<std::string> names;
  const std::string command = std::string(BULWARK_NM) + " " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[4096];
  while (std::fgets(line, sizeof(line), pipe)) {
    std::istringstream in(line);
    std::string address, type, name;
    if (!(in >> address >> type >> name)) continue;
    if (types.find(type) != std::string::npos) names.insert(name);
  }
  pclose(pipe);
  return names;
}

TEST(EngineExportsTest, OnlyTheEntryPointsAreDynamicSymbols) {
  const std::set<std::string> exported =
      Symbols(std::string("-D --defined-only ") + BULWARK_ENGINE_PATH, "TWDBRVuiv");
  ASSERT_FALSE(exported.empty());
  std::set<std::string> expected = {"ZpLoad", "ZpUnload", "ZpRkComInterface", "ZpPluginInfo", "LoadModuleProtect"};
  // Functions with C names (not mangled) that the engine's archives define are entry points
  // beside the code they serve: they must survive the link.
  std::stringstream archives(BULWARK_ENGINE_ARCHIVES);
  std::string archive;
  while (std::getline(archives, archive, '|')) {
    if (archive.empty()) continue;
    for (const auto& name : Symbols("-g --defined-only " + archive, "T")) {
      if (name.rfind("_Z", 0) != 0) expected.insert(name);
    }
  }
  EXPECT_EQ(exported, expected);
}

}  // namespace
