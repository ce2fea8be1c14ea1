/*
 * Builds the two console notes that need values filled in, each as two pieces that text::Fitted
 * lays out within kLineColumns.
 */
#include "front/messages.h"

#include <cstdio>
#include <vector>

#include "text/columns.h"

namespace front::messages {

std::string ReadCounts(std::uint64_t read, std::uint64_t bytes, std::uint64_t again, std::uint64_t kept) {
  char first[160];
  // A megabyte is 10^6 bytes. Even with all three numbers at their 64-bit maximum the text takes
  // about 105 bytes of UTF-8, so it is not cut off.
  std::snprintf(first, sizeof first, "已读 %llu 个文件（%.1f MB，其中重读 %llu 个），", static_cast<unsigned long long>(read),
                static_cast<double>(bytes) / 1e6, static_cast<unsigned long long>(again));
  const std::vector<std::string> pieces = {first, "沿用 " + std::to_string(kept) + " 个校验值"};
  return text::Fitted(pieces, kLineColumns);
}

std::string Untimed(std::string_view label) {
  const std::vector<std::string> pieces = {"注意：" + text::Escaped(label) + " 上文件的更改时间与修改时间相同，",
                                           "大小不变而修改时间被改回的改动无法察觉"};
  return text::Fitted(pieces, kLineColumns);
}

}  // namespace front::messages
