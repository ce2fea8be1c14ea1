#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Whether "/?" asks for help, as it does of every Windows command: no Windows name can hold a
// "?", so it is never a folder there.
extern const bool kSlashQuestionIsHelp;

// The process arguments as UTF-8 texts, the program name as received first.
std::vector<std::string> ProcessArgs(int argc, char** argv);

// A write that fails (a closed pipe, a file-size limit) comes back as an error instead of
// ending the process.
void SetUpProcess();

// The memory this process may take, in bytes: the machine's, or less where a limit is set on
// the process.
std::uint64_t UsableMemory();

}  // namespace platform
