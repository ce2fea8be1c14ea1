/*
 * Checks the path functions with tables of inputs and expected results, most of them compared as
 * narrow text so that a failure prints legibly. ExtendedForm, PathIn, IsFullPath and ChildPath
 * work on strings alone and need no setup. ExtendedPath and ExtendedFilePath depend on the current
 * directory of the process and of the drive, so their tests share a fixture that sets both.
 */
#include "platform/win32/path.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/disk.h"
#include "text/wtf8.h"

namespace platform {
namespace {

std::string Show(std::wstring_view path) { return text::Wtf8(path); }

// The rows cover the root rule from both sides: a separator past the root goes, one that ends the
// root stays, and a root without one gains it.
TEST(ExtendedForm, FullPathsTakeTheExtendedForm) {
  const struct {
    std::wstring_view full, extended;
  } kCases[] = {
      {LR"(C:\data)", LR"(\\?\C:\data)"},
      {LR"(C:\data\)", LR"(\\?\C:\data)"},
      {LR"(C:\)", LR"(\\?\C:\)"},
      {LR"(\\server\share\dir\)", LR"(\\?\UNC\server\share\dir)"},
      {LR"(\\server\share)", LR"(\\?\UNC\server\share\)"},
      {LR"(\\?\C:\data\)", LR"(\\?\C:\data)"},
      {LR"(\\?\C:\data\\)", LR"(\\?\C:\data)"},
      {LR"(\\?\C:)", LR"(\\?\C:\)"},
      {LR"(\\?\C:\)", LR"(\\?\C:\)"},
      {LR"(\\?\UNC\server\share\)", LR"(\\?\UNC\server\share\)"},
      {LR"(\\?\Volume{01234567-89ab-cdef-0123-456789abcdef})",
       LR"(\\?\Volume{01234567-89ab-cdef-0123-456789abcdef}\)"},
      {LR"(\\.\pipe\name)", LR"(\\.\pipe\name)"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Show(ExtendedForm(c.full)), Show(c.extended)) << Show(c.full);
}

// As the user wrote the folder: "D:\x\" and a drive's root from the menu of its background.
TEST(PathIn, FolderAsWritten) {
  const struct {
    std::string_view dir, path;
  } kCases[] = {
      {R"(D:\x\)", R"(D:\x\md5.txt)"},
      {R"(D:\x)", R"(D:\x\md5.txt)"},
      {R"(C:\)", R"(C:\md5.txt)"},
      {"D:/x/", "D:/x/md5.txt"},
      {"D:", "D:md5.txt"},  // the drive's current folder, not its root
      {R"(\\?\C:\)", R"(\\?\C:\md5.txt)"},
      {R"(\\server\share\)", R"(\\server\share\md5.txt)"},
  };
  for (const auto& c : kCases) EXPECT_EQ(PathIn(c.dir, "md5.txt"), c.path) << c.dir;
}

// The current directory belongs to the whole process, so tests that use this fixture cannot run at
// the same time in one process.
class ExtendedPathTest : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t here[MAX_PATH];
    ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, here), 0u);
    // Kept before the change below, for TearDown to return to.
    saved_ = here;
    ASSERT_TRUE(::SetCurrentDirectoryW(L"C:\\windows"));
    // Where a drive-relative path on Z: starts: every other drive keeps its own.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"=Z:", L"Z:\\tmp"));
  }
  void TearDown() override {
    ::SetCurrentDirectoryW(saved_.c_str());
    ::SetEnvironmentVariableW(L"=Z:", nullptr);
  }
  std::wstring saved_;
};

TEST_F(ExtendedPathTest, ArgumentsKeepTheirWin32Meaning) {
  // 305 units, more than MAX_PATH (260), so ExtendedPath's first buffer is too small and its loop
  // goes round again.
  const std::wstring deep = L"C:\\" + std::wstring(300, L'x') + L"\\y";
  const struct {
    std::wstring given, extended;
  } kCases[] = {
      {L"data", LR"(\\?\C:\windows\data)"},
      {LR"(.\a\..\b\)", LR"(\\?\C:\windows\b)"},
      {L"..", LR"(\\?\C:\)"},
      {L"a/b/", LR"(\\?\C:\windows\a\b)"},  // under Wine a leading "/" is a Unix path
      {LR"(\x)", LR"(\\?\C:\x)"},
      {L"C:/a/b/", LR"(\\?\C:\a\b)"},
      {L"Z:foo", LR"(\\?\Z:\tmp\foo)"},
      {L"Z:", LR"(\\?\Z:\tmp)"},
      {L"trailing.", LR"(\\?\C:\windows\trailing)"},
      {L"space ", LR"(\\?\C:\windows\space)"},
      {LR"(\\server\share\dir\)", LR"(\\?\UNC\server\share\dir)"},
      {LR"(\\?\C:\data\)", LR"(\\?\C:\data)"},
      {LR"(\\?\C:\with.\)", LR"(\\?\C:\with.)"},  // taken as given: the dot stays
      {deep, L"\\\\?\\" + deep},
  };
  for (const auto& c : kCases) {
    auto got = ExtendedPath(c.given);
    // Stops before *got is read, which a failed result does not hold.
    ASSERT_TRUE(got.has_value()) << Show(c.given);
    EXPECT_EQ(Show(*got), Show(c.extended)) << Show(c.given);
  }
}

TEST_F(ExtendedPathTest, PathsPastTheFileSystemsLimitFail) {
  // 3 units for "C:\", 32760 for the name and 4 for the prefix that ExtendedForm adds make 32767,
  // exactly the limit.
  const std::wstring within = L"C:\\" + std::wstring(32767 - 7, L'x');
  // Too long even without the prefix.
  const std::wstring past = L"C:\\" + std::wstring(40000, L'x');
  auto fits = ExtendedPath(within);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->size(), 32767u);
  EXPECT_FALSE(ExtendedPath(past).has_value());
}

// Device names such as "nul" survive because just the folder goes through GetFullPathNameW; "a\.."
// has no name to keep and is resolved whole.
TEST_F(ExtendedPathTest, AFilesNameIsTakenAsWritten) {
  const struct {
    std::wstring given, extended;
  } kCases[] = {
      {L"nul.txt", LR"(\\?\C:\windows\nul.txt)"},
      {L"nul", LR"(\\?\C:\windows\nul)"},
      {LR"(sub\aux.lst)", LR"(\\?\C:\windows\sub\aux.lst)"},
      {L"../com1.lst", LR"(\\?\C:\com1.lst)"},
      {L"Z:con", LR"(\\?\Z:\tmp\con)"},
      {LR"(C:\list.txt)", LR"(\\?\C:\list.txt)"},
      {LR"(a\..)", LR"(\\?\C:\windows)"},
      {LR"(\\?\C:\x\nul)", LR"(\\?\C:\x\nul)"},
  };
  for (const auto& c : kCases) {
    auto got = ExtendedFilePath(c.given);
    ASSERT_TRUE(got.has_value()) << Show(c.given);
    EXPECT_EQ(Show(*got), Show(c.extended)) << Show(c.given);
  }
}

TEST(IsFullPath, OnlyDriveAndUncPathsAreFull) {
  for (const wchar_t* full : {L"C:\\Users", L"c:/x", L"\\\\server\\share", L"\\\\?\\C:\\x"}) EXPECT_TRUE(IsFullPath(full)) << text::Wtf8(full);
  // "C:x" and "\x" still hang on a current directory or drive, and "C:" is too short to have a
  // separator after the colon.
  for (const wchar_t* relative : {L".", L"x", L"C:x", L"\\x", L"", L"C:"}) EXPECT_FALSE(IsFullPath(relative)) << text::Wtf8(relative);
}

// A root ends in its separator already and gets no second one; "tr." keeps its dot, as the join
// does not normalize.
TEST(ChildPath, JoinsWithOneSeparator) {
  EXPECT_EQ(Show(ChildPath(LR"(\\?\C:\)", L"con")), Show(LR"(\\?\C:\con)"));
  EXPECT_EQ(Show(ChildPath(LR"(\\?\C:\data)", L"tr.")), Show(LR"(\\?\C:\data\tr.)"));
}

}  // namespace
}  // namespace platform
