#include "Util/list_reader.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Util/list_format.h"
#include "text/ascii.h"

namespace Util {
namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
constexpr std::size_t kFirstRead = 64 * 1024;

enum class Ends : std::uint8_t { kUndecided, kCrLf, kLf };

class Reader {
 public:
  explicit Reader(platform::ListFile& file) : file_(file) {}

  std::expected<ListedFiles, ListProblem> Read() {
    // A regular file is read in place at the size it says, and one byte more to find its end.
    Grow(file_.size() > 0 ? static_cast<std::size_t>(file_.size()) + 1 : kFirstRead);
    for (;;) {
      if (used_ == text_.size()) Grow(text_.size() * 2);
      auto n = file_.Read(std::span(text_).subspan(used_));
      if (!n) return std::unexpected(ListProblem{.error = n.error()});
      if (*n == 0) break;
      used_ += *n;
      if (!TakeLines(false)) return std::unexpected(problem_);
    }
    if (!TakeLines(true)) return std::unexpected(problem_);
    text_.resize(used_);
    return ListedFiles(std::move(text_), std::move(lines_));
  }

 private:
  // Room for `size` bytes, what is read so far kept; the rest is read over, never cleared.
  void Grow(std::size_t size) {
    text_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  }

  bool Malformed(std::string_view why) {
    problem_ = {.line = number_, .why = why};
    return false;
  }

  // Takes every whole line read so far, and at the end what is left.
  bool TakeLines(bool at_end) {
    if (at_ == 0 && std::string_view(text_.data(), used_).starts_with(kByteOrderMark)) at_ = kByteOrderMark.size();
    if (ends_ == Ends::kUndecided && !DecideEnds(at_end)) return true;
    const std::string_view end = ends_ == Ends::kCrLf ? "\r\n" : "\n";
    while (at_ < used_) {
      const std::string_view rest(text_.data() + at_, used_ - at_);
      const std::size_t length = std::min(rest.find(end), rest.size());
      if (length > kMaxListLine) {
        ++number_;
        return Malformed("行长超过 1 MiB");
      }
      if (length == rest.size() && !at_end) return true;  // the rest of it is still to come
      ++number_;
      if (!TakeLine(at_, length)) return false;
      at_ += std::min(rest.size(), length + end.size());
    }
    return true;
  }

  // The list's lines end as its first line does. False where that cannot be told yet.
  bool DecideEnds(bool at_end) {
    const std::string_view rest(text_.data() + at_, used_ - at_);
    const std::size_t feed = rest.find('\n');
    if (feed == std::string_view::npos) {
      if (!at_end && rest.size() <= kMaxListLine) return false;
      ends_ = Ends::kLf;  // one line with no end, or too long to tell
      return true;
    }
    if (feed > 0 && rest[feed - 1] == '\r') {
      ends_ = Ends::kCrLf;
      return true;
    }
    const std::string_view first = rest.substr(0, feed);
    if (FormOf(first) || first.starts_with(';') || first.starts_with('#')) {
      ends_ = Ends::kLf;
      return true;
    }
    // Not a line by itself: a list written before names were escaped, its first name holding
    // a LF, ends its lines in CR LF.
    const std::size_t crlf = rest.find("\r\n");
    if (crlf == std::string_view::npos && !at_end && rest.size() <= kMaxListLine) return false;
    const bool old = crlf != std::string_view::npos && ParseLine(ListForm::kSumwalk, rest.substr(0, crlf));
    ends_ = old ? Ends::kCrLf : Ends::kLf;
    return true;
  }

  bool TakeLine(std::size_t at, std::size_t length) {
    const std::string_view line(text_.data() + at, length);
    if (!form_) {
      form_ = FormOf(line);
      if (!form_) {
        if (line.starts_with(';') || line.starts_with('#')) return true;
        return Malformed("不是 sumwalk、md5sum 或 BSD 格式的清单行");
      }
    }
    if (IsComment(*form_, line)) return true;
    const auto parsed = ParseLine(*form_, line);
    if (!parsed) return Malformed(parsed.error());
    std::size_t path_at = static_cast<std::size_t>(parsed->path.data() - text_.data());
    std::size_t path_size = parsed->path.size();
    if (parsed->escaped) {
      const auto size = Unescape(std::span(text_).subspan(path_at, path_size));
      if (!size) return Malformed("「\\」之后应是「\\」、「n」或「r」");
      path_size = *size;
      // Rule 4 writes only such names so: each name has one written form.
      if (*form_ == ListForm::kSumwalk && !NeedsEscape(std::string_view(text_.data() + path_at, path_size))) {
        return Malformed("以「/」开头的路径须含转义的换行");
      }
    }
    for (;;) {
      const std::string_view path(text_.data() + path_at, path_size);
      if (!path.starts_with("./") && !path.starts_with(".\\")) break;
      path_at += 2;
      path_size -= 2;
    }
    if (path_size == 0) return Malformed("路径为空");
    const std::size_t digest_at = static_cast<std::size_t>(parsed->digest.data() - text_.data());
    for (std::size_t i = 0; i < parsed->digest.size(); ++i) {
      char& c = text_[digest_at + i];
      c = text::AsciiLower(c);
    }
    lines_.emplace_back(path_at, static_cast<std::uint32_t>(path_size), digest_at, !parsed->digest.empty());
    return true;
  }

  platform::ListFile& file_;
  std::string text_;
  std::size_t used_ = 0;    // bytes read
  std::size_t at_ = 0;      // where the next line starts
  std::size_t number_ = 0;  // of the last line taken
  Ends ends_ = Ends::kUndecided;
  std::optional<ListForm> form_;
  std::vector<ListedFiles::Line> lines_;
  ListProblem problem_;
};

}  // namespace

std::expected<ListedFiles, ListProblem> ReadList(platform::ListFile& file) { return Reader(file).Read(); }

}  // namespace Util
