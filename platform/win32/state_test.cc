#include "platform/state.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/errors.h"
#include "text/wtf8.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Lets everyone do everything to the file or folder at path.
void OpenToEveryone(const fs::path& path) {
  PSECURITY_DESCRIPTOR described = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FA;;;WD)", SDDL_REVISION_1, &described,
                                                                    nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  // Will point into described, which must therefore outlive the call that sets the list.
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(described, &present, &dacl, &defaulted);
  std::wstring name = path.wstring();
  // The PROTECTED flag keeps the folder's inheritable entries from being merged into the new list.
  EXPECT_EQ(::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  ::LocalFree(described);
}

// Only the user's own are read: a record that others may write to is refused.
TEST(StateTest, WhatOthersMayWriteIsRefused) {
  auto folder = OpenStateFolder();
  ASSERT_TRUE(folder) << folder.error().path << ": " << folder.error().cause.message();
  const fs::path record = fs::path(text::Utf16((*folder)->path())) / "state-test.record";
  std::ofstream(record) << "record";
  auto opened = (*folder)->Open("state-test.record");
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ((*opened)->size(), 6u);
  opened->reset();
  ASSERT_NO_FATAL_FAILURE(OpenToEveryone(record));
  opened = (*folder)->Open("state-test.record");
  ASSERT_FALSE(opened);
  EXPECT_EQ(CauseOf(opened.error()), Cause::kOpenToOthers);
  fs::remove(record);
}

// A record being written is shared with no one; one that nothing holds is removed.
TEST(StateTest, ATemporaryBeingWrittenIsNotRemoved) {
  auto folder = OpenStateFolder();
  ASSERT_TRUE(folder);
  const fs::path temporary = fs::path(text::Utf16((*folder)->path())) / "state-test.tmp";
  HANDLE writer = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE((*folder)->Remove("state-test.tmp"));
  ::CloseHandle(writer);
  EXPECT_TRUE((*folder)->Remove("state-test.tmp"));
  EXPECT_FALSE(fs::exists(temporary));
}

}  // namespace
}  // namespace platform
