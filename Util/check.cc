#include "Util/check.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <utility>

#include "Util/names.h"
#include "platform/console.h"
#include "text/columns.h"

namespace Util {
namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
constexpr std::string_view kEmptyFile = "d41d8cd98f00b204e9800998ecf8427e";  // MD5 of no bytes
constexpr std::size_t kDigestSize = std::tuple_size_v<digest::Md5Hex>;

constexpr int kLengthBits = 23;
constexpr std::uint64_t kMaxLength = (std::uint64_t{1} << kLengthBits) - 1;
constexpr std::uint64_t kMaxOffset = (std::uint64_t{1} << 40) - 1;
constexpr std::uint64_t kFound = std::uint64_t{1} << 63;

// The labels of the report, as the README and the man page give them.
constexpr std::string_view kChanged = "已更改：";
constexpr std::string_view kUnreadable = "无法读取：";
constexpr std::string_view kMissing = "缺失：";
constexpr std::string_view kAdded = "新增：";
constexpr std::string_view kMoved = "已移动：";
constexpr std::string_view kArrow = " → ";

// Listed paths and walked ones meet in this form: on Linux "\" is read as "/", on Windows
// "/" as "\" and letters in lower case.
char Folded(char c) {
  if (platform::kNamesIgnoreCase) {
    if (c == '/') return '\\';
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  }
  return c == '\\' ? '/' : c;
}

std::uint64_t HashOf(std::string_view path) {
  std::uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
  for (const char c : path) {
    hash ^= static_cast<unsigned char>(Folded(c));
    hash *= 0x100000001b3;
  }
  return hash ^ (hash >> 29);
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::uint64_t Nibble(char c) { return static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10); }

// The first 8 bytes of a digest in hex.
std::uint64_t HeadOf(std::string_view hex) {
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 16; ++i) head = head << 4 | Nibble(hex[i]);
  return head;
}

std::string_view NameOf(std::string_view path) {
  const std::size_t at = path.find_last_of("/\\");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::string_view HexOf(const digest::Md5Hex& digest) { return {digest.data(), digest.size()}; }

// A path, "|", and 32 hex digits or none.
bool IsLine(std::string_view line) {
  const std::size_t bar = line.rfind('|');
  if (bar == std::string_view::npos || bar == 0 || bar > kMaxLength) return false;
  const std::string_view digest = line.substr(bar + 1);
  return digest.empty() || (digest.size() == kDigestSize && std::ranges::all_of(digest, IsHex));
}

}  // namespace

std::expected<ListedFiles, std::size_t> ListedFiles::Read(std::string text) {
  ListedFiles listed;
  listed.text_ = std::move(text);
  const std::string_view all = listed.text_;
  const std::size_t start = all.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  // Split at CR LF when the first line ends in one: the list is as sumwalk wrote it, and a LF
  // before that belongs to a name.
  const std::size_t first_end = all.find("\r\n", start);
  const bool crlf = first_end != std::string_view::npos && IsLine(all.substr(start, first_end - start));
  const std::string_view line_end = crlf ? "\r\n" : "\n";

  const std::size_t most = static_cast<std::size_t>(std::count(all.begin() + start, all.end(), '\n')) + 1;
  listed.slots_.assign(std::bit_ceil(most + most / 3 + 1), 0);
  listed.digests_.reserve(most);
  const std::size_t mask = listed.slots_.size() - 1;

  std::size_t number = 0;
  for (std::size_t at = start; at < all.size();) {
    ++number;
    std::size_t end = all.find(line_end, at);
    const std::size_t next = end == std::string_view::npos ? all.size() : end + line_end.size();
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = all.substr(at, end - at);
    if (!IsLine(line) || at > kMaxOffset) return std::unexpected(number);
    const std::size_t bar = line.rfind('|');
    const std::string_view digest = line.substr(bar + 1);
    const std::string_view path = line.substr(0, bar);
    std::size_t slot = HashOf(path) & mask;
    while (listed.slots_[slot] != 0) slot = (slot + 1) & mask;
    listed.slots_[slot] = static_cast<Slot>(at) | static_cast<Slot>(bar) << 40;
    if (!digest.empty() && digest != kEmptyFile) listed.digests_.push_back(HeadOf(digest));
    ++listed.entries_;
    at = next;
  }
  std::ranges::sort(listed.digests_);
  return listed;
}

ListedFiles::Entry ListedFiles::EntryOf(Slot slot) const {
  const std::size_t at = static_cast<std::size_t>(slot & kMaxOffset);
  const std::size_t size = static_cast<std::size_t>((slot >> 40) & kMaxLength);
  const std::string_view all = text_;
  const std::string_view path = all.substr(at, size);
  const std::string_view rest = all.substr(at + size + 1);
  const bool has_digest = !rest.empty() && IsHex(rest.front());
  return {path, has_digest ? rest.substr(0, kDigestSize) : std::string_view()};
}

std::optional<ListedFiles::Entry> ListedFiles::Find(std::string_view path) {
  const std::size_t mask = slots_.size() - 1;
  Slot* folded = nullptr;
  for (std::size_t slot = HashOf(path) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if (slots_[slot] & kFound) continue;
    const std::string_view listed = EntryOf(slots_[slot]).path;
    if (listed == path) {
      slots_[slot] |= kFound;
      return EntryOf(slots_[slot]);
    }
    if (!folded && std::ranges::equal(listed, path, {}, Folded, Folded)) folded = &slots_[slot];
  }
  if (!folded) return std::nullopt;
  *folded |= kFound;
  return EntryOf(*folded);
}

bool ListedFiles::MayHold(const digest::Md5Hex& digest) const {
  return std::ranges::binary_search(digests_, HeadOf(HexOf(digest)));
}

std::vector<ListedFiles::Entry> ListedFiles::NotFound() const {
  std::vector<Slot> left;
  for (const Slot slot : slots_) {
    if (slot != 0 && !(slot & kFound)) left.push_back(slot);
  }
  std::ranges::sort(left, {}, [](Slot slot) { return slot & kMaxOffset; });
  std::vector<Entry> entries;
  entries.reserve(left.size());
  for (const Slot slot : left) entries.push_back(EntryOf(slot));
  return entries;
}

void Checker::Say(std::string_view label, std::string_view path) {
  std::string line(label);
  line.append(text::Escaped(path));
  report_(line);
}

void Checker::File(std::string_view path, const digest::Md5Hex* digest) {
  const std::optional<ListedFiles::Entry> listed = listed_.Find(path);
  if (listed) {
    if (listed->digest.empty()) {
      ++counts_.unverified;
    } else if (!digest) {
      ++counts_.unreadable;
      Say(kUnreadable, path);
    } else if (listed->digest != HexOf(*digest)) {
      ++counts_.changed;
      Say(kChanged, path);
    } else {
      ++counts_.same;
    }
    return;
  }
  if (IsLeftOutAnywhere(NameOf(path))) return;
  if (digest && HexOf(*digest) != kEmptyFile && listed_.MayHold(*digest)) {
    waiting_.push_back({waiting_paths_.size(), path.size(), *digest});
    waiting_paths_.append(path);
    return;
  }
  ++counts_.added;
  Say(kAdded, path);
}

CheckCounts Checker::Finish() {
  std::vector<ListedFiles::Entry> missing = listed_.NotFound();
  // A digest that exactly one missing file and exactly one new file have is a move.
  struct Holder {
    std::string_view digest;
    bool listed;
    std::size_t index;  // in missing, or in waiting_
  };
  std::vector<Holder> holders;
  for (std::size_t i = 0; i < waiting_.size(); ++i) holders.push_back({HexOf(waiting_[i].digest), false, i});
  std::ranges::sort(holders, {}, &Holder::digest);
  const std::size_t new_ones = holders.size();
  for (std::size_t i = 0; i < missing.size(); ++i) {
    const std::string_view digest = missing[i].digest;
    if (digest.empty() || IsLeftOutAnywhere(NameOf(missing[i].path))) continue;
    if (std::ranges::binary_search(holders.begin(), holders.begin() + static_cast<std::ptrdiff_t>(new_ones), digest,
                                   {}, &Holder::digest)) {
      holders.push_back({digest, true, i});
    }
  }
  std::ranges::stable_sort(holders, {}, &Holder::digest);
  std::vector<std::size_t> moved_from(waiting_.size(), missing.size());  // missing index per new one
  std::vector<bool> moved_away(missing.size(), false);
  for (auto group = holders.begin(); group != holders.end();) {
    const auto end = std::find_if(group, holders.end(), [&](const Holder& h) { return h.digest != group->digest; });
    const auto listed = std::count_if(group, end, [](const Holder& h) { return h.listed; });
    if (listed == 1 && end - group == 2) {
      const Holder& from = group->listed ? *group : *(group + 1);
      const Holder& to = group->listed ? *(group + 1) : *group;
      moved_from[to.index] = from.index;
      moved_away[from.index] = true;
    }
    group = end;
  }

  auto waiting_path = [this](const Waiting& w) { return std::string_view(waiting_paths_).substr(w.at, w.size); };
  for (std::size_t i = 0; i < waiting_.size(); ++i) {
    if (moved_from[i] != missing.size()) continue;
    ++counts_.added;
    Say(kAdded, waiting_path(waiting_[i]));
  }
  for (std::size_t i = 0; i < waiting_.size(); ++i) {
    if (moved_from[i] == missing.size()) continue;
    ++counts_.moved;
    std::string line(kMoved);
    line.append(text::Escaped(missing[moved_from[i]].path)).append(kArrow);
    line.append(text::Escaped(waiting_path(waiting_[i])));
    report_(line);
  }
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (missing[i].digest.empty()) {
      ++counts_.unverified;
    } else if (!moved_away[i] && !IsLeftOutAnywhere(NameOf(missing[i].path))) {
      ++counts_.missing;
      Say(kMissing, missing[i].path);
    }
  }
  return counts_;
}

void ReportWriter::Line(std::string_view line) {
  buffer_.append(line).push_back('\n');
  if (buffer_.size() >= 65536 ||
      std::chrono::steady_clock::now() - written_ >= std::chrono::milliseconds(100)) {
    Flush();
  }
}

bool ReportWriter::Flush() {
  if (!buffer_.empty() && !platform::PrintOut(buffer_)) ok_ = false;
  buffer_.clear();
  written_ = std::chrono::steady_clock::now();
  return ok_;
}

std::string CheckUsage() { return "用法：sumwalk-check DIR [LIST]\n"; }

std::string CheckHelp() {
  return CheckUsage() +
         "按清单 LIST（默认为 DIR/md5.txt）检查 DIR 下的每个文件，每项差异一行：\n"
         "  已更改：路径            内容与清单不同\n"
         "  无法读取：路径          清单有校验值，现在无法完整读取，或已不是普通文件\n"
         "  新增：路径              清单中没有\n"
         "  已移动：旧路径 → 新路径  清单中缺失的文件以同样内容出现在别处\n"
         "  缺失：路径              目录中没有\n"
         "最后一行是各项计数。\n"
         "退出状态：0 与清单一致；1 有差异；2 出错（未指定目录、选项错误、清单缺失、\n"
         "无法读取或格式错误、目录无法遍历、报告无法写出）。\n";
}

int CheckTree(const std::string& dir, const std::optional<std::string>& list_path, platform::Disk& disk,
              FileReader& reader) {
  auto list = list_path ? disk.ReadFile(*list_path) : disk.ReadFile(dir, kListFileName);
  if (!list) {
    const std::string shown =
        list_path ? *list_path : dir + platform::kPathSeparator + std::string(kListFileName);
    platform::PrintLine("无法读取清单：" + text::Escaped(shown));
    return 2;
  }
  const platform::FileId list_id = list->id;
  auto listed = ListedFiles::Read(std::move(list->bytes));
  if (!listed) {
    platform::PrintLine("清单格式错误：第 " + std::to_string(listed.error()) + " 行");
    return 2;
  }

  ReportWriter report;
  Checker checker(*listed, [&report](std::string_view line) { report.Line(line); });
  // A list of another name in the tree is not one of its files.
  if (auto walked = WalkFiles(dir, disk, reader, checker, list_path ? &list_id : nullptr); !walked) {
    report.Flush();
    platform::PrintLine("指定路径错误");
    return 2;
  }
  const CheckCounts counts = checker.Finish();
  char summary[256];
  std::snprintf(summary, sizeof summary,
                "检查完成：一致 %llu，已更改 %llu，无法读取 %llu，缺失 %llu，新增 %llu，已移动 %llu，"
                "未校验 %llu",
                static_cast<unsigned long long>(counts.same), static_cast<unsigned long long>(counts.changed),
                static_cast<unsigned long long>(counts.unreadable), static_cast<unsigned long long>(counts.missing),
                static_cast<unsigned long long>(counts.added), static_cast<unsigned long long>(counts.moved),
                static_cast<unsigned long long>(counts.unverified));
  report.Line(summary);
  if (!report.Flush()) return 2;
  return counts.Differs() ? 1 : 0;
}

}  // namespace Util
