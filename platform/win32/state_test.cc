/*
 * Checks that OpenState reads a record in the state folder under the access it was created with,
 * and refuses that same record once its access list grants everyone full control.
 */
#include "platform/state.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/errors.h"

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
  auto folder = StateFolder();
  ASSERT_TRUE(folder) << folder.error().cause.message();
  const fs::path record = fs::path(*folder) / "state-test.record";
  // The temporary stream closes at the end of this statement, so the six bytes are written before
  // OpenState runs.
  std::ofstream(record) << "record";
  auto opened = OpenState(*folder, "state-test.record");
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ((*opened)->size(), 6u);
  opened->reset();
  // A failed ASSERT in the helper returns only from the helper; this wrapper ends the test too.
  ASSERT_NO_FATAL_FAILURE(OpenToEveryone(record));
  opened = OpenState(*folder, "state-test.record");
  ASSERT_FALSE(opened);
  EXPECT_EQ(CauseOf(opened.error()), Cause::kOpenToOthers);
  fs::remove(record);
}

}  // namespace
}  // namespace platform
