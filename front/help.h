// What sumwalk-check and sumwalk-update show for --help: the synopsis, which also follows an
// option mistake, and the text after it.
#pragma once

#include <string_view>

namespace front {

extern const std::string_view kCheckUsage;
extern const std::string_view kCheckHelp;
extern const std::string_view kUpdateUsage;
extern const std::string_view kUpdateHelp;

}  // namespace front
