#include "platform/state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/errors.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Only the user's own are read: a folder or record that others may write to is refused, as a
// file of another user's is (the end-to-end tests make one as another user).
TEST(StateTest, WhatOthersMayWriteIsRefused) {
  const fs::path cache = fs::temp_directory_path() / ("sumwalk-state-test-" + std::to_string(::getpid()));
  fs::remove_all(cache);
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  auto folder = StateFolder();
  ASSERT_TRUE(folder) << folder.error().cause.message();
  std::ofstream(fs::path(*folder) / "r") << "record";
  fs::permissions(fs::path(*folder) / "r", fs::perms(0600));
  auto opened = OpenState(*folder, "r");
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ((*opened)->size(), 6u);

  fs::permissions(fs::path(*folder) / "r", fs::perms(0620));
  opened = OpenState(*folder, "r");
  ASSERT_FALSE(opened);
  EXPECT_EQ(CauseOf(opened.error()), Cause::kOpenToOthers);

  fs::permissions(fs::path(*folder) / "r", fs::perms(0600));
  fs::permissions(*folder, fs::perms(0703));
  folder = StateFolder();
  ASSERT_FALSE(folder);
  EXPECT_EQ(CauseOf(folder.error().cause), Cause::kOpenToOthers);
  EXPECT_EQ(folder.error().path, (cache / "sumwalk").string());
  opened = OpenState((cache / "sumwalk").string(), "r");
  ASSERT_FALSE(opened);
  EXPECT_EQ(CauseOf(opened.error()), Cause::kOpenToOthers);
  ::unsetenv("XDG_CACHE_HOME");
  fs::remove_all(cache);
}

}  // namespace
}  // namespace platform
