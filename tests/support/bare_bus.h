#pragma once
// A private session bus with no Secret Service on it, for the keychain's open-failure paths. The
// bus connection is made once per process, so a test executable that uses this gets the bare bus
// for all its cases: register it with
//   const auto* const kBus = ::testing::AddGlobalTestEnvironment(new td::testing::BareBus);

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace td::testing {

// The open failure every keychain operation then reports.
inline constexpr const char* NO_SECRET_SERVICE =
    "The name org.freedesktop.secrets was not provided by any .service files";

class BareBus : public ::testing::Environment {
 public:
  void SetUp() override {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string config = "--config-file=" TD_FIXTURES "/platform/bus-without-secret-service.conf";
    char* argv[] = {const_cast<char*>("dbus-daemon"), config.data(), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address"), nullptr};
    ASSERT_EQ(posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string address;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    ::close(out[0]);
    ASSERT_FALSE(address.empty()) << "dbus-daemon printed no address";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace td::testing
