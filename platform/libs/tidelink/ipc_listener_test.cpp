// The tray's listening socket: it replaces nothing that is already at its path, removes only the
// socket it bound, and works at a path of any length.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/libs/tidelink/ipc_stream.h"

namespace {

namespace fs = std::filesystem;

class IpcListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ipc_listener_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(IpcListenerTest, WhateverIsAtThePathStaysAndTheListenFails) {
  std::ofstream(dir_ / "notes.txt") << "keep";
  fs::create_directories(dir_ / "folder");
  std::string error;
  auto other = tidelink::IpcListener::Listen((dir_ / "busy.sock").string(), &error);
  ASSERT_NE(other, nullptr) << error;
  for (const char* name : {"notes.txt", "folder", "busy.sock"}) {
    error.clear();
    EXPECT_EQ(tidelink::IpcListener::Listen((dir_ / name).string(), &error), nullptr) << name;
    EXPECT_NE(error.find("already exists"), std::string::npos) << name << ": " << error;
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  }
  std::ifstream in(dir_ / "notes.txt");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
  // The socket of the first listener still takes connections.
  std::unique_ptr<tidelink::IpcStream> stream;
  EXPECT_EQ(tidelink::ConnectStream((dir_ / "busy.sock").string(), tidelink::DeadlineIn(5000), &stream), tidelink::IoStatus::kOk);
}

TEST_F(IpcListenerTest, ASocketDeeperThanAnAddressHoldsIsBoundAndReached) {
  fs::path deep = dir_;
  while (deep.string().size() < 300) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  const fs::path socket = deep / "tray.sock";
  std::string error;
  auto listener = tidelink::IpcListener::Listen(socket.string(), &error);
  ASSERT_NE(listener, nullptr) << error;
  EXPECT_EQ(fs::status(socket).type(), fs::file_type::socket);  // where its path says
  std::unique_ptr<tidelink::IpcStream> stream;
  ASSERT_EQ(tidelink::ConnectStream(socket.string(), tidelink::DeadlineIn(5000), &stream), tidelink::IoStatus::kOk);
  auto served = listener->Accept(-1);
  ASSERT_NE(served, nullptr);
  ASSERT_EQ(stream->WriteFrame(7, "hi", 2, tidelink::DeadlineIn(5000)), tidelink::IoStatus::kOk);
  std::uint32_t command = 0;
  std::string body;
  ASSERT_EQ(served->ReadFrame(&command, &body, 100, tidelink::DeadlineIn(5000)), tidelink::IoStatus::kOk);
  EXPECT_EQ(command, 7u);
  EXPECT_EQ(body, "hi");
  listener.reset();
  EXPECT_FALSE(fs::exists(socket));
}

TEST_F(IpcListenerTest, AFileThatTookTheSocketsPlaceIsNotRemoved) {
  const fs::path socket = dir_ / "tray.sock";
  std::string error;
  auto listener = tidelink::IpcListener::Listen(socket.string(), &error);
  ASSERT_NE(listener, nullptr) << error;
  fs::remove(socket);
  std::ofstream(socket) << "someone's";
  listener.reset();
  EXPECT_TRUE(fs::is_regular_file(socket));
}

}  // namespace
