// Why Windows refused a file: "access denied" stands for several causes, told apart here by a
// second look at the file.
#pragma once

#include <string>

#include "platform/result.h"

namespace platform {

// Whether a folder has this name.
bool IsFolder(const std::wstring& path);

// Why a rename onto `target` was refused with `refused`: a folder has its name; or another
// program has it open or mapped (NTFS refuses a rename onto an open file as access denied,
// whatever it shares); or `refused` itself.
Error WhyNotReplaced(const std::wstring& target, const Error& refused);

}  // namespace platform
