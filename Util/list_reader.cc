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

// How a line ended.
enum class End : std::uint8_t { kNone, kFeed, kCarriageReturn };  // the last: CR LF, or a CR at the very end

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

  // Takes every whole line read so far, and at the end what is left. A LF ends a line in
  // every form, and a CR right before it, or at the very end, belongs to the line end.
  bool TakeLines(bool at_end) {
    if (at_ == 0 && std::string_view(text_.data(), used_).starts_with(kByteOrderMark)) at_ = kByteOrderMark.size();
    while (at_ < used_) {
      const std::string_view rest(text_.data() + at_, used_ - at_);
      const std::size_t feed = rest.find('\n');
      const std::size_t length = std::min(feed, rest.size());
      if (length > kMaxListLine) {
        ++number_;
        return Malformed("行长超过 1 MiB");
      }
      if (feed == std::string_view::npos && !at_end) return true;  // the rest of it is still to come
      ++number_;
      const bool cr = length > 0 && rest[length - 1] == '\r';
      const End end = cr ? End::kCarriageReturn : feed != std::string_view::npos ? End::kFeed : End::kNone;
      if (!TakeLine(at_, length - (cr ? 1 : 0), end)) return false;
      at_ += std::min(rest.size(), length + 1);
    }
    return true;
  }

  bool TakeLine(std::size_t at, std::size_t length, End end) {
    const std::string_view line(text_.data() + at, length);
    if (line.empty()) return true;  // blank, as md5sum -c takes it
    if (!form_) {
      form_ = FormOf(line);
      if (!form_) {
        if (line.starts_with(';') || line.starts_with('#')) return true;
        return Malformed("不是 sumwalk、md5sum 或 BSD 格式的清单行");
      }
    }
    if (IsComment(*form_, line)) return true;
    if (*form_ == ListForm::kSumwalk && !OldLineEnds(end)) return false;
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
    // "./" as the start, and on Windows ".\\": on Linux ".\\notes" is a name.
    for (;;) {
      const std::string_view path(text_.data() + path_at, path_size);
      if (path.size() < 2 || path[0] != '.' || (path[1] != '/' && path[1] != platform::kPathSeparator)) break;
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

  // sumwalk writes CR LF after every line, and wrote a LF in a name as it was before names
  // were escaped: a line that ends in a LF alone, followed by one that ends in CR LF, may be
  // part of such a name, and is not taken for a line of its own.
  bool OldLineEnds(End end) {
    if (end == End::kCarriageReturn && lone_feed_ != 0) {
      problem_ = {.line = lone_feed_, .why = "行尾只有 LF，而其后的行以 CR LF 结尾：也许是名字中未转义的换行"};
      return false;
    }
    lone_feed_ = end == End::kFeed ? number_ : 0;
    return true;
  }

  platform::ListFile& file_;
  std::string text_;
  std::size_t used_ = 0;    // bytes read
  std::size_t at_ = 0;      // where the next line starts
  std::size_t number_ = 0;  // of the last line taken
  std::size_t lone_feed_ = 0;  // the last line, if it ended in a LF alone
  std::optional<ListForm> form_;
  std::vector<ListedFiles::Line> lines_;
  ListProblem problem_;
};

}  // namespace

std::expected<ListedFiles, ListProblem> ReadList(platform::ListFile& file) { return Reader(file).Read(); }

}  // namespace Util
