#include "platform/state.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/errors.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class StateTest : public testing::Test {
 protected:
  void SetUp() override {
    cache_ = fs::temp_directory_path() / ("sumwalk-state-test-" + std::to_string(::getpid()));
    fs::remove_all(cache_);
  }
  void TearDown() override { fs::remove_all(cache_); }

  // A record of six bytes in the tool's folder, as its own run leaves it.
  void Record(const std::string& name = "r") {
    std::ofstream(cache_ / "sumwalk" / name) << "record";
    fs::permissions(cache_ / "sumwalk" / name, fs::perms(0600));
  }
  std::string Folder() const { return (cache_ / "sumwalk").string(); }

  fs::path cache_;
};

struct ChainCase {
  const char* name;
  void (*arrange)(const fs::path& cache);  // after the folder and a record "r" are made
  const char* refused;  // below the cache folder's parent: where the refusal is said
  Cause cause;
};

// Only what the user alone may change is used: the cache folder, the tool's folder in it
// and the record, each the user's own and written by no one else, the folder and the record
// reached through no link.
TEST_F(StateTest, EveryFolderFromTheCacheFolderToTheRecordIsTheUsersAlone) {
  const ChainCase kCases[] = {
      {"cache folder others may write to", [](const fs::path& c) { fs::permissions(c, fs::perms(0777)); }, "", Cause::kOpenToOthers},
      {"tool's folder others may write to", [](const fs::path& c) { fs::permissions(c / "sumwalk", fs::perms(0703)); },
       "/sumwalk", Cause::kOpenToOthers},
      {"tool's folder a link",
       [](const fs::path& c) {
         fs::rename(c / "sumwalk", c / "elsewhere");
         fs::create_directory_symlink(c / "elsewhere", c / "sumwalk");
       },
       "/sumwalk", Cause::kLink},
  };
  for (const ChainCase& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache_);
    auto folder = OpenStateFolderIn(cache_.string(), "sumwalk", true);
    ASSERT_TRUE(folder) << folder.error().cause.message();
    Record();
    ASSERT_TRUE((*folder)->Open("r"));
    c.arrange(cache_);
    // Found anew for each thing done in it: refused from then on.
    const auto opened = (*folder)->Open("r");
    ASSERT_FALSE(opened);
    EXPECT_EQ(CauseOf(opened.error()), c.cause);
    EXPECT_FALSE((*folder)->Append("r", "more", false));
    const auto again = OpenStateFolderIn(cache_.string(), "sumwalk", true);
    ASSERT_FALSE(again);
    EXPECT_EQ(CauseOf(again.error().cause), c.cause);
    EXPECT_EQ(again.error().path, cache_.string() + c.refused);
  }
}

// What takes the record's place is told by what it is; a replacement goes over a link or
// another file that is no folder, not through it.
TEST_F(StateTest, WhatTakesTheRecordsPlaceIsToldAndReplaced) {
  auto made = OpenStateFolderIn(cache_.string(), "sumwalk", true);
  ASSERT_TRUE(made);
  StateFolder& folder = **made;
  const fs::path record = cache_ / "sumwalk" / "r";
  const auto names = [] { return std::string("r.temporary"); };

  Record();
  auto opened = folder.Open("r");
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ((*opened)->size(), 6u);
  struct stat st;
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  EXPECT_EQ((*opened)->id(), (FileId{st.st_dev, st.st_ino}));
  fs::permissions(record, fs::perms(0620));
  opened = folder.Open("r");
  ASSERT_FALSE(opened);
  EXPECT_EQ(CauseOf(opened.error()), Cause::kOpenToOthers);
  fs::remove(record);
  opened = folder.Open("r");
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, nullptr) << "none yet";

  // A link, to a file the user may well care for.
  std::ofstream(cache_ / "precious") << "precious";
  fs::create_symlink(cache_ / "precious", record);
  opened = folder.Open("r");
  ASSERT_FALSE(opened);
  EXPECT_EQ(CauseOf(opened.error()), Cause::kLink);
  EXPECT_FALSE(folder.Append("r", "x", false));
  const auto replaced = folder.Replace("r", {"new ", "record"}, names);
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_FALSE(fs::is_symlink(record));
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  EXPECT_EQ(*replaced, (FileId{st.st_dev, st.st_ino}));
  EXPECT_EQ(st.st_size, 10);
  std::ifstream precious(cache_ / "precious");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(precious), {}), "precious");

  // A FIFO, opened without waiting for a writer.
  fs::remove(record);
  ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
  opened = folder.Open("r");
  ASSERT_FALSE(opened);
  EXPECT_EQ(CauseOf(opened.error()), Cause::kNotRegular);
  EXPECT_TRUE(folder.Replace("r", {"record"}, names));

  // A folder, which no replacement goes over.
  fs::remove(record);
  fs::create_directory(record);
  opened = folder.Open("r");
  ASSERT_FALSE(opened);
  EXPECT_EQ(CauseOf(opened.error()), Cause::kAFolder);
  EXPECT_FALSE(folder.Replace("r", {"record"}, names));
  EXPECT_FALSE(fs::exists(cache_ / "sumwalk" / "r.temporary")) << "a failed replacement leaves nothing";
}

// A temporary that a run is writing is left alone; one that nothing holds (its run was
// killed) is removed.
TEST_F(StateTest, ATemporaryBeingWrittenIsNotRemoved) {
  auto made = OpenStateFolderIn(cache_.string(), "sumwalk", true);
  ASSERT_TRUE(made);
  Record("t");
  const int writer = ::open((cache_ / "sumwalk" / "t").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  EXPECT_FALSE((*made)->Remove("t"));
  EXPECT_TRUE(fs::exists(cache_ / "sumwalk" / "t"));
  const auto listed = (*made)->List();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "t");
  ::close(writer);
  EXPECT_TRUE((*made)->Remove("t"));
  EXPECT_FALSE(fs::exists(cache_ / "sumwalk" / "t"));
  EXPECT_FALSE((*made)->Remove("t")) << "gone already";
}

}  // namespace
}  // namespace platform
