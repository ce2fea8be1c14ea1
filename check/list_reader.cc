#include "check/list_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Util/list_format.h"
#include "text/ascii.h"
#include "text/wtf8.h"

namespace check {
namespace {

// Read at a time; also the room that lines start with, which is not counted against the list.
constexpr std::size_t kWindow = 256 * 1024;
// The longest UTF-8 of one UTF-16 character.
constexpr std::size_t kLongestCharacter = 4;

constexpr std::string_view kNotAList = "不是 sumwalk、md5sum 或 BSD 格式的清单行";

// The bytes of a list as UTF-8: as they are (after a UTF-8 byte order mark), or, after a
// UTF-16 byte order mark, UTF-16 made WTF-8, which is how names of Windows are held.
class Source {
 public:
  explicit Source(platform::ListFile& file) : file_(file) {}

  // Up to into.size() bytes, into.size() being kLongestCharacter or more; 0 at the end.
  platform::Result<std::size_t> Read(std::span<char> into) {
    if (encoding_ == Encoding::kUndecided) {
      if (auto told = TellEncoding(); !told) return platform::Fail(told.error());
    }
    if (encoding_ == Encoding::kUtf8) {
      if (head_.empty()) return file_.Read(into);
      const std::size_t n = std::min(into.size(), head_.size());
      head_.copy(into.data(), n);
      head_.erase(0, n);
      return n;
    }
    return ReadUtf16(into);
  }

 private:
  enum class Encoding : std::uint8_t { kUndecided, kUtf8, kUtf16Le, kUtf16Be };

  // From its first bytes, which it keeps in head_ unless they are the byte order mark.
  platform::Status TellEncoding() {
    char bytes[3];
    while (head_.size() < sizeof bytes) {
      auto n = file_.Read(std::span(bytes, sizeof bytes - head_.size()));
      if (!n) return platform::Fail(n.error());
      if (*n == 0) break;
      head_.append(bytes, *n);
    }
    encoding_ = Encoding::kUtf8;
    if (head_.starts_with("\xef\xbb\xbf")) {
      head_.erase(0, 3);
    } else if (head_.starts_with("\xff\xfe") || head_.starts_with("\xfe\xff")) {
      encoding_ = head_[0] == '\xff' ? Encoding::kUtf16Le : Encoding::kUtf16Be;
      raw_.assign(head_.begin() + 2, head_.end());
      head_.clear();
    }
    return {};
  }

  std::uint32_t UnitAt(std::size_t at) const {
    const auto a = static_cast<unsigned char>(raw_[at]), b = static_cast<unsigned char>(raw_[at + 1]);
    return encoding_ == Encoding::kUtf16Le ? (b << 8 | a) : (a << 8 | b);
  }

  platform::Result<std::size_t> ReadUtf16(std::span<char> into) {
    out_.clear();
    while (out_.size() + kLongestCharacter <= into.size()) {
      if (raw_.size() - raw_at_ < 4 && !ended_) {
        // Two units at least, for a surrogate pair.
        raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(raw_at_));
        raw_at_ = 0;
        const std::size_t had = raw_.size();
        raw_.resize(kWindow);
        auto n = file_.Read(std::span(raw_).subspan(had));
        if (!n) return platform::Fail(n.error());
        raw_.resize(had + *n);
        ended_ = *n == 0;
        continue;
      }
      const std::size_t left = raw_.size() - raw_at_;
      if (left < 2) {
        if (left == 1) out_.append("\xef\xbf\xbd");  // an odd byte at the end: U+FFFD
        raw_at_ = raw_.size();
        break;
      }
      const std::uint32_t unit = UnitAt(raw_at_);
      raw_at_ += 2;
      if (unit >= 0xd800 && unit <= 0xdbff && left >= 4) {
        const std::uint32_t low = UnitAt(raw_at_);
        if (low >= 0xdc00 && low <= 0xdfff) {
          raw_at_ += 2;
          text::AppendUtf8(out_, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
          continue;
        }
      }
      text::AppendUtf8(out_, unit);  // an unpaired surrogate too, as WTF-8 holds it
    }
    out_.copy(into.data(), out_.size());
    return out_.size();
  }

  platform::ListFile& file_;
  Encoding encoding_ = Encoding::kUndecided;
  std::string head_;  // the first bytes, given before any others
  std::vector<char> raw_;  // UTF-16 read, from raw_at_ on not yet given
  std::size_t raw_at_ = 0;
  bool ended_ = false;
  std::string out_;
};

// How a line ended.
enum class End : std::uint8_t { kNone, kFeed, kCarriageReturn };  // the last: CR LF, or a CR at the very end

struct Line {
  std::span<char> text;  // without its end
  End end;
  std::size_t number;
};

class Reader {
 public:
  Reader(platform::ListFile& file, std::uint64_t memory) : source_(file), listed_(memory) {}

  std::expected<ListedFiles, ListProblem> Read() {
    buffer_.resize(kWindow);
    for (;;) {
      // Half a window free at least, for the next read: a long line grows the room.
      if (buffer_.size() - used_ < kWindow / 2 && !Grow()) return Fail(TooLarge(number_ + 1));
      auto n = source_.Read(std::span(buffer_).subspan(used_));
      if (!n) return Fail({.kind = ListProblem::kUnreadable, .error = n.error()});
      if (*n == 0) break;
      used_ += *n;
      if (!TakeLines(false)) return Fail(problem_);
    }
    if (!TakeLines(true) || !Decide()) return Fail(problem_);
    listed_.Seal();
    return std::move(listed_);
  }

 private:
  static std::unexpected<ListProblem> Fail(ListProblem problem) { return std::unexpected(problem); }

  bool Malformed(std::size_t number, std::string_view why) {
    problem_ = {.kind = ListProblem::kMalformed, .line = number, .why = why};
    return false;
  }
  static ListProblem TooLarge(std::size_t number) { return {.kind = ListProblem::kTooLarge, .line = number}; }

  // Twice the room, for a line longer than it; counted against the list's memory.
  bool Grow() {
    const std::size_t size = buffer_.size() * 2;
    if (!listed_.budget().Take(size)) return false;
    buffer_.resize(size);
    listed_.budget().Give(grown_);
    grown_ = size;
    return true;
  }

  // Takes every whole line read so far, and at the end what is left; keeps the rest.
  bool TakeLines(bool at_end) {
    std::size_t at = 0;  // where the next line starts
    while (const void* feed = std::memchr(buffer_.data() + scanned_, '\n', used_ - scanned_)) {
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer_.data());
      if (!TakeLine(at, end, End::kFeed)) return false;
      at = scanned_ = end + 1;
    }
    if (at_end && at < used_ && !TakeLine(at, used_, End::kNone)) return false;
    if (at_end) at = used_;
    std::memmove(buffer_.data(), buffer_.data() + at, used_ - at);
    used_ -= at;
    scanned_ = used_;
    return true;
  }

  // The line from at to end, a CR before the end with the end.
  bool TakeLine(std::size_t at, std::size_t end, End how) {
    const bool cr = end > at && buffer_[end - 1] == '\r';
    return TakeLine({std::span(buffer_).subspan(at, end - at - (cr ? 1 : 0)), cr ? End::kCarriageReturn : how,
                     ++number_});
  }

  bool TakeLine(const Line& line) {
    if (line.text.empty()) return true;  // blank, as md5sum -c takes it
    if (form_) return Take(line);
    // The form is not known yet: the lines that read in more than one form wait for one
    // that reads in only one.
    const std::string_view text(line.text.data(), line.text.size());
    const Util::ListForms forms = Util::FormsOf(text);
    if (forms == 0 && Util::MayBeComment(text)) return true;  // a comment before the first line
    possible_ &= forms | (Util::MayBeComment(text) ? Util::Bit(Util::ListForm::kMd5sum) | Util::Bit(Util::ListForm::kTagged) : 0);
    if (possible_ == 0) return Malformed(line.number, kNotAList);
    for (const Util::ListForm form : kForms) entries_[int(form)] += (forms & Util::Bit(form)) ? 1 : 0;
    if (line.end != End::kCarriageReturn) {
      crlf_only_ = false;
    } else if (forms & Util::Bit(Util::ListForm::kSumwalk)) {
      const auto parsed = Util::ParseLine(Util::ListForm::kSumwalk, text);
      sumwalk_digest_ |= parsed && !parsed->digest.empty();
    }
    if (std::has_single_bit(possible_)) {
      form_ = static_cast<Util::ListForm>(std::countr_zero(possible_));
      return Replay() && Take(line);
    }
    if (!listed_.budget().Take(line.text.size() + kWaitingCost)) {
      problem_ = TooLarge(line.number);
      return false;
    }
    waiting_.push_back({std::string(text), line.end, line.number});
    return true;
  }

  // At the end, a form for lines that all read in more than one: the one that reads the most
  // of them as files' lines, md5sum's before sumwalk's (a line "digest  name|" is far likelier
  // md5sum's line of a name that ends in "|" than sumwalk's of a name of 32 hex digits). But
  // lines that all end in CR LF, as sumwalk writes them, one with a digest after its last "|",
  // are sumwalk's: its own list of names that start with 32 hex digits and two spaces.
  bool Decide() {
    if (form_ || waiting_.empty()) return true;
    if (crlf_only_ && sumwalk_digest_ && (possible_ & Util::Bit(Util::ListForm::kSumwalk))) {
      form_ = Util::ListForm::kSumwalk;
      return Replay();
    }
    for (const Util::ListForm form : {Util::ListForm::kMd5sum, Util::ListForm::kSumwalk, Util::ListForm::kTagged}) {
      if ((possible_ & Util::Bit(form)) && (!form_ || entries_[int(form)] > entries_[int(*form_)])) form_ = form;
    }
    return Replay();
  }

  bool Replay() {
    for (Waiting& waiting : waiting_) {
      if (!Take({std::span(waiting.text), waiting.end, waiting.number})) return false;
      listed_.budget().Give(waiting.text.size() + kWaitingCost);
    }
    waiting_.clear();
    return true;
  }

  // A line of the list's form.
  bool Take(const Line& line) {
    const std::string_view text(line.text.data(), line.text.size());
    if (Util::IsComment(*form_, text)) return true;
    if (*form_ == Util::ListForm::kSumwalk && !OldLineEnds(line)) return false;
    const auto parsed = Util::ParseLine(*form_, text);
    if (!parsed) return Malformed(line.number, parsed.error());
    std::span<char> path = line.text.subspan(static_cast<std::size_t>(parsed->path.data() - text.data()),
                                             parsed->path.size());
    if (parsed->escaped) {
      const auto size = Util::Unescape(path);
      if (!size) return Malformed(line.number, "「\\」之后应是「\\」、「n」或「r」");
      path = path.first(*size);
      // Rule 4 writes only such names so: each name has one written form.
      if (*form_ == Util::ListForm::kSumwalk && !Util::NeedsEscape(std::string_view(path.data(), path.size()))) {
        return Malformed(line.number, "以「/」开头的路径须含转义的换行");
      }
    }
    // "./" as the start, and on Windows ".\": on Linux ".\notes" is a name.
    while (path.size() >= 2 && path[0] == '.' && (path[1] == '/' || path[1] == platform::kPathSeparator)) {
      path = path.subspan(2);
    }
    if (path.empty()) return Malformed(line.number, "路径为空");
    const std::string_view name(path.data(), path.size());
    if (platform::kNamesAreUnicode && !text::IsWtf8(name)) {
      return Malformed(line.number, "路径不是 UTF-8：也许是 GBK 编码，请转为 UTF-8");
    }
    const std::span<char> digest = line.text.subspan(
        static_cast<std::size_t>(parsed->digest.data() - text.data()), parsed->digest.size());
    std::ranges::transform(digest, digest.begin(), text::AsciiLower);
    if (!listed_.Add(name, std::string_view(digest.data(), digest.size()))) {
      problem_ = TooLarge(line.number);
      return false;
    }
    return true;
  }

  // sumwalk writes CR LF after every line, and wrote a LF in a name as it was before names
  // were escaped: a line that ends in a LF alone, followed by one that ends in CR LF, may be
  // part of such a name, and is not taken for a line of its own.
  bool OldLineEnds(const Line& line) {
    if (line.end == End::kCarriageReturn && lone_feed_ != 0) {
      return Malformed(lone_feed_, "行尾只有 LF，其后是 CR LF：也许是名字中的换行");
    }
    lone_feed_ = line.end == End::kFeed ? line.number : 0;
    return true;
  }

  static constexpr Util::ListForm kForms[] = {Util::ListForm::kSumwalk, Util::ListForm::kMd5sum, Util::ListForm::kTagged};
  struct Waiting {
    std::string text;
    End end;
    std::size_t number;
  };
  // What a waiting line costs besides its text: its place and its string, twice over as the
  // vector grows.
  static constexpr std::size_t kWaitingCost = 2 * sizeof(Waiting);

  Source source_;
  ListedFiles listed_;
  std::vector<char> buffer_;  // what is read of lines not taken yet, in [0, used_)
  std::size_t used_ = 0;
  std::size_t scanned_ = 0;   // before it, no LF
  std::size_t grown_ = 0;     // of buffer_, counted against the list's memory
  std::size_t number_ = 0;    // of the last line
  std::optional<Util::ListForm> form_;
  Util::ListForms possible_ = Util::Bit(Util::ListForm::kSumwalk) | Util::Bit(Util::ListForm::kMd5sum) | Util::Bit(Util::ListForm::kTagged);
  std::size_t entries_[3] = {};  // lines waiting, by the forms that read them as files' lines
  bool crlf_only_ = true;         // every line waiting ends in CR LF
  bool sumwalk_digest_ = false;   // one of them has a digest in sumwalk's form
  std::vector<Waiting> waiting_;
  std::size_t lone_feed_ = 0;  // the last line, if it ended in a LF alone
  ListProblem problem_;
};

}  // namespace

std::expected<ListedFiles, ListProblem> ReadList(platform::ListFile& file, std::uint64_t memory) {
  return Reader(file, memory).Read();
}

}  // namespace check
