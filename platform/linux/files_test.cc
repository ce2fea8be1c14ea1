#include "platform/linux/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform {
namespace {

// A directory of the test's own as the current directory, the way the walk stands at its root.
class Below : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(before_, sizeof before_), nullptr);
    std::string dir = (std::filesystem::temp_directory_path() / "sumwalk-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    ASSERT_EQ(::chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(before_), 0);
    std::system(("rm -rf " + dir_).c_str());
  }

  // Makes the directories of path, a name at a time (it may be longer than PATH_MAX).
  static void MakeDirs(const std::string& path) {
    Fd at(::open(".", O_PATH | O_DIRECTORY));
    for (std::size_t start = 0; start < path.size();) {
      std::size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      const std::string name = path.substr(start, slash - start);
      ASSERT_EQ(::mkdirat(at.get(), name.c_str(), 0755), 0) << name;
      at = Fd(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY));
      ASSERT_GE(at.get(), 0);
      start = slash + 1;
    }
  }

  std::string dir_;
  char before_[PATH_MAX];
};

// Deeper than PATH_MAX, where one call cannot take the path: a name at a time.
std::string Deep() {
  std::string path;
  for (int i = 0; i < 20; ++i) path.append(250, static_cast<char>('a' + i)).push_back('/');
  path.pop_back();
  return path;
}

// In one call where the path fits in PATH_MAX, a name at a time where it does not: a regular
// file is opened, a link in its last name followed only where that is asked for, and a link
// on the way never.
TEST_F(Below, OpensPathsThroughNoLinkButALastOneAskedFor) {
  for (const std::string& top : {std::string("d"), Deep()}) {
    SCOPED_TRACE(top.size());
    MakeDirs(top + "/s");
    {
      auto s = OpenBelow(top + "/s", O_PATH | O_DIRECTORY | O_CLOEXEC);
      ASSERT_TRUE(s.has_value());
      Fd made(::openat(s->get(), "f", O_WRONLY | O_CREAT, 0644));
      ASSERT_EQ(::write(made.get(), "abc", 3), 3);
      ASSERT_EQ(::symlinkat("f", s->get(), "lf"), 0);    // s/lf leads to s/f
      ASSERT_EQ(::symlinkat("s", s->get(), "../l"), 0);  // l leads to s
    }
    FileState state;
    for (const bool follow : {false, true}) {
      auto f = OpenRegular(top + "/s/f", follow, &state);
      ASSERT_TRUE(f.has_value());
      char got[4] = {};
      EXPECT_EQ(::pread(f->get(), got, sizeof got, 0), 3);
      EXPECT_STREQ(got, "abc");
    }
    EXPECT_TRUE(OpenRegular(top + "/s/lf", /*follow=*/true, &state).has_value());
    EXPECT_FALSE(OpenRegular(top + "/s/lf", /*follow=*/false, &state).has_value());
    for (const bool follow : {false, true}) {
      const auto through = OpenRegular(top + "/l/f", follow, &state);
      ASSERT_FALSE(through.has_value());
      EXPECT_TRUE(through.error() == std::errc::too_many_symbolic_link_levels ||
                  through.error() == std::errc::not_a_directory)
          << through.error().message();
    }
  }
}

}  // namespace
}  // namespace platform
