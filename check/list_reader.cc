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

constexpr std::string_view kNotAList = "不是 sumwalk、md5sum 或 BSD 格式的清单行";

constexpr std::string_view kMark = "\xef\xbb\xbf";  // U+FEFF, a byte order mark in UTF-8

// Whether a line, without its end, reads in some form: a list's line, a comment or blank.
bool Readable(std::string_view line) {
  return line.empty() || Util::FormsOf(line) != 0 || Util::MayBeComment(line);
}

// The bytes of a list as UTF-8: as they are, or, after a UTF-16 byte order mark, UTF-16 made
// WTF-8, which is how names of Windows are held. Those two bytes may also start a name that
// is any bytes (Linux): the list is UTF-16 where its first line reads so, or where its bytes
// as they are hold no line of a list before that line is whole. A UTF-8 byte order mark is
// given as it is: whether it is one depends on the list's form.
class Source {
 public:
  Source(platform::ListFile& file, MemoryBudget& budget) : file_(file), budget_(budget) {}

  // Up to into.size() bytes; 0 at the end.
  platform::Result<std::size_t> Read(std::span<char> into) {
    if (encoding_ == Encoding::kUndecided) {
      if (auto told = TellEncoding(); !told) return platform::Fail(told.error());
      if (too_large_) return 0;
    }
    if (encoding_ == Encoding::kUtf8) {
      if (head_at_ == head_.size()) return file_.Read(into);
      const std::size_t n = std::min(into.size(), head_.size() - head_at_);
      head_.copy(into.data(), n, head_at_);
      head_at_ += n;
      if (head_at_ == head_.size()) {
        std::string().swap(head_);
        head_at_ = 0;
      }
      return n;
    }
    return ReadUtf16(into);
  }

  // Whether the bytes read ahead to tell the encoding took more memory than the list may.
  bool too_large() const { return too_large_; }

 private:
  enum class Encoding : std::uint8_t { kUndecided, kUtf8, kUtf16Le, kUtf16Be };

  // From its first bytes, which it keeps in head_.
  platform::Status TellEncoding() {
    char bytes[2];
    while (head_.size() < sizeof bytes) {
      auto n = file_.Read(std::span(bytes, sizeof bytes - head_.size()));
      if (!n) return platform::Fail(n.error());
      if (*n == 0) break;
      head_.append(bytes, *n);
    }
    encoding_ = Encoding::kUtf8;
    if (head_ != "\xff\xfe" && head_ != "\xfe\xff") return {};
    const Encoding utf16 = head_[0] == '\xff' ? Encoding::kUtf16Le : Encoding::kUtf16Be;
    // The first LF of UTF-16 is the unit 0x000A, at an even place.
    const std::string_view feed = utf16 == Encoding::kUtf16Le ? std::string_view("\n\0", 2) : std::string_view("\0\n", 2);
    // Read on until one reading has its first line whole.
    std::size_t filled = head_.size(), taken = 0, raw_scanned = 0, unit_scanned = 2;
    std::size_t raw_end = std::string::npos, unit_end = std::string::npos;
    bool ended = false;
    for (;;) {
      const std::string_view got(head_.data(), filled);
      if (raw_end == std::string::npos) {
        raw_end = got.find('\n', raw_scanned);
        raw_scanned = filled;
      }
      for (; unit_end == std::string::npos && unit_scanned + 1 < filled; unit_scanned += 2) {
        if (got.substr(unit_scanned, 2) == feed) unit_end = unit_scanned;
      }
      if (unit_end != std::string::npos && raw_end >= unit_end) {
        // Both at once: the UTF-16 reading, unless only the other reads.
        const bool as_utf16 = Readable(FirstLine(Utf16(got.substr(2, unit_end - 2), utf16)));
        encoding_ = as_utf16 || !RawReadable(got.substr(0, raw_end)) ? utf16 : Encoding::kUtf8;
        break;
      }
      if (raw_end != std::string::npos) {
        encoding_ = RawReadable(got.substr(0, raw_end)) ? Encoding::kUtf8 : utf16;
        break;
      }
      if (ended) {
        const bool as_utf16 = Readable(FirstLine(Utf16(got.substr(2), utf16)));
        encoding_ = as_utf16 || !RawReadable(got) ? utf16 : Encoding::kUtf8;
        break;
      }
      if (filled == head_.size()) {
        const std::size_t more = std::max(kWindow, head_.size());
        if (!budget_.Take(more)) {
          too_large_ = true;
          break;
        }
        taken += more;
        head_.resize(head_.size() + more);
      }
      auto n = file_.Read(std::span(head_).subspan(filled));
      if (!n) {
        budget_.Give(taken);
        return platform::Fail(n.error());
      }
      filled += *n;
      ended = *n == 0;
    }
    budget_.Give(taken);
    head_.resize(filled);
    if (encoding_ != Encoding::kUtf8) {
      raw_.assign(head_, 2);
      std::string().swap(head_);
    }
    return {};
  }

  // The line without a CR at its end.
  static std::string_view FirstLine(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  }

  // Whether the first line, its bytes as they are, reads: on Windows no name holds the bytes
  // FF or FE.
  static bool RawReadable(std::string_view line) {
    return !platform::kNamesAreUnicode && Readable(FirstLine(line));
  }

  static std::uint32_t UnitAt(std::string_view raw, std::size_t at, Encoding encoding) {
    const auto a = static_cast<unsigned char>(raw[at]), b = static_cast<unsigned char>(raw[at + 1]);
    return encoding == Encoding::kUtf16Le ? (b << 8 | a) : (a << 8 | b);
  }

  // Appends the UTF-16 in raw, from at on, as WTF-8, but for a unit or a surrogate pair that
  // may go on past its end unless ended; where it stopped.
  static std::size_t AppendUtf16(std::string_view raw, std::size_t at, Encoding encoding, bool ended,
                                 std::string& out) {
    while (raw.size() - at >= 2) {
      const std::uint32_t unit = UnitAt(raw, at, encoding);
      if (unit >= 0xd800 && unit <= 0xdbff) {
        if (raw.size() - at >= 4) {
          const std::uint32_t low = UnitAt(raw, at + 2, encoding);
          if (low >= 0xdc00 && low <= 0xdfff) {
            text::AppendUtf8(out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
            at += 4;
            continue;
          }
        } else if (!ended) {
          break;  // its low half may follow
        }
      }
      text::AppendUtf8(out, unit);  // an unpaired surrogate too, as WTF-8 holds it
      at += 2;
    }
    if (ended && raw.size() - at == 1) {
      out.append("\xef\xbf\xbd");  // an odd byte at the end: U+FFFD
      ++at;
    }
    return at;
  }

  static std::string Utf16(std::string_view raw, Encoding encoding) {
    std::string out;
    AppendUtf16(raw, 0, encoding, true, out);
    return out;
  }

  platform::Result<std::size_t> ReadUtf16(std::span<char> into) {
    while (out_at_ == out_.size()) {
      out_.clear();
      out_at_ = 0;
      const std::size_t before = raw_at_;
      raw_at_ = AppendUtf16(raw_, raw_at_, encoding_, ended_, out_);
      if (raw_at_ != before) continue;
      if (ended_) return 0;
      raw_.erase(0, raw_at_);
      raw_at_ = 0;
      const std::size_t had = raw_.size();
      raw_.resize(had + kWindow);
      auto n = file_.Read(std::span(raw_).subspan(had));
      if (!n) return platform::Fail(n.error());
      raw_.resize(had + *n);
      ended_ = *n == 0;
    }
    const std::size_t n = std::min(into.size(), out_.size() - out_at_);
    out_.copy(into.data(), n, out_at_);
    out_at_ += n;
    return n;
  }

  platform::ListFile& file_;
  MemoryBudget& budget_;
  Encoding encoding_ = Encoding::kUndecided;
  std::string head_;  // the first bytes, given before any others
  std::size_t head_at_ = 0;
  bool too_large_ = false;
  std::string raw_;  // UTF-16 read, from raw_at_ on not yet given
  std::size_t raw_at_ = 0;
  bool ended_ = false;
  std::string out_;  // WTF-8 made, from out_at_ on not yet given
  std::size_t out_at_ = 0;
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
  Reader(platform::ListFile& file, std::uint64_t memory, std::optional<ListedFiles>* other)
      : listed_(memory), source_(file, listed_.budget()), other_(other) {}

  std::expected<ListedFiles, ListProblem> Read() {
    buffer_.resize(kWindow);
    for (;;) {
      // Half a window free at least, for the next read: a long line grows the room.
      if (buffer_.size() - used_ < kWindow / 2 && !Grow()) return Fail(TooLarge(number_ + 1));
      auto n = source_.Read(std::span(buffer_).subspan(used_));
      if (!n) return Fail({.kind = ListProblem::kUnreadable, .error = n.error()});
      if (*n == 0 && source_.too_large()) return Fail(TooLarge(1));
      if (*n == 0) break;
      used_ += *n;
      if (!TakeLines(false)) return Fail(problem_);
    }
    if (!TakeLines(true) || !Decide()) return Fail(problem_);
    listed_.Seal();
    if (other_ && *other_) (*other_)->Seal();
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
    // A byte order mark may start a list of md5sum's form or BSD's, whose lines cannot start
    // with one; sumwalk writes none, and there it is the first name's.
    const std::string_view unmarked = Unmarked(line);
    if (unmarked.empty()) return true;  // a mark, then the line's end
    constexpr Util::ListForms kSumwalk = Util::Bit(Util::ListForm::kSumwalk);
    const Util::ListForms forms = (Util::FormsOf(text) & kSumwalk) | (Util::FormsOf(unmarked) & ~kSumwalk);
    const bool comment = Util::MayBeComment(unmarked);
    if (forms == 0 && comment) return true;  // a comment before the first line
    possible_ &= forms | (comment ? Util::Bit(Util::ListForm::kMd5sum) | Util::Bit(Util::ListForm::kTagged) : 0);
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
  // are sumwalk's: its own list of names that start with 32 hex digits and two spaces. Where
  // the other reading is wanted, it is made too: only the tree can tell.
  bool Decide() {
    if (form_ || waiting_.empty()) return true;
    if (crlf_only_ && sumwalk_digest_ && (possible_ & Util::Bit(Util::ListForm::kSumwalk))) {
      form_ = Util::ListForm::kSumwalk;
    } else {
      for (const Util::ListForm form : {Util::ListForm::kMd5sum, Util::ListForm::kSumwalk, Util::ListForm::kTagged}) {
        if ((possible_ & Util::Bit(form)) && (!form_ || entries_[int(form)] > entries_[int(*form_)])) form_ = form;
      }
    }
    constexpr Util::ListForms kBoth = Util::Bit(Util::ListForm::kSumwalk) | Util::Bit(Util::ListForm::kMd5sum);
    if (other_ && (possible_ & kBoth) == kBoth && !ReadOtherwise()) return false;
    return Replay();
  }

  // The lines waiting read in the form not taken, into *other_, within what the list may
  // take beside them; none where they do not all read so.
  bool ReadOtherwise() {
    const Util::ListForm form =
        *form_ == Util::ListForm::kSumwalk ? Util::ListForm::kMd5sum : Util::ListForm::kSumwalk;
    ListedFiles& other = other_->emplace(listed_.budget().limit() - listed_.budget().used());
    for (const Waiting& waiting : waiting_) {
      std::string text = waiting.text;  // read in place: the lines are read again after
      if (!Take({std::span(text), waiting.end, waiting.number}, form, other)) {
        if (problem_.kind == ListProblem::kTooLarge) return false;
        other_->reset();
        break;
      }
    }
    lone_feed_ = 0;
    if (*other_ && !listed_.budget().Take(other.budget().used())) {
      problem_ = TooLarge(number_);
      return false;
    }
    return true;
  }

  bool Replay() {
    for (Waiting& waiting : waiting_) {
      if (!Take({std::span(waiting.text), waiting.end, waiting.number})) return false;
      listed_.budget().Give(waiting.text.size() + kWaitingCost);
    }
    waiting_.clear();
    return true;
  }

  // The line without the byte order mark that may start the list.
  static std::string_view Unmarked(const Line& line) {
    std::string_view text(line.text.data(), line.text.size());
    if (line.number == 1 && text.starts_with(kMark)) text.remove_prefix(kMark.size());
    return text;
  }

  // A line of the list's form.
  bool Take(const Line& whole) { return Take(whole, *form_, listed_); }

  // A line of that form, into `listed`.
  bool Take(const Line& whole, Util::ListForm form, ListedFiles& listed) {
    // A mark that starts the first line of sumwalk's form is its name's, but for a line of
    // nothing else.
    Line line = whole;
    const bool marked = Unmarked(line).size() != line.text.size();
    if (marked && (form != Util::ListForm::kSumwalk || line.text.size() == kMark.size())) {
      line.text = line.text.subspan(kMark.size());
      if (line.text.empty()) return true;
    }
    const std::string_view text(line.text.data(), line.text.size());
    if (Util::IsComment(form, text)) return true;
    if (form == Util::ListForm::kSumwalk && !OldLineEnds(line)) return false;
    const auto parsed = Util::ParseLine(form, text);
    if (!parsed) return Malformed(line.number, parsed.error());
    std::span<char> path = line.text.subspan(static_cast<std::size_t>(parsed->path.data() - text.data()),
                                             parsed->path.size());
    if (parsed->escaped) {
      const auto size = Util::Unescape(path);
      if (!size) return Malformed(line.number, "「\\」之后应是「\\」、「n」或「r」");
      path = path.first(*size);
      // Rule 4 writes only such names so: each name has one written form.
      if (form == Util::ListForm::kSumwalk && !Util::NeedsEscape(std::string_view(path.data(), path.size()))) {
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
    // Its name may also be the one after the mark: the list may be one edited and saved with
    // a mark.
    const bool mark_kept = marked && line.text.size() == whole.text.size();
    if (!listed.Add(name, std::string_view(digest.data(), digest.size()), mark_kept)) {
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

  ListedFiles listed_;
  Source source_;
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
  std::optional<ListedFiles>* other_;
};

}  // namespace

std::expected<ListedFiles, ListProblem> ReadList(platform::ListFile& file, std::uint64_t memory,
                                                 std::optional<ListedFiles>* other) {
  if (other) other->reset();
  return Reader(file, memory, other).Read();
}

}  // namespace check
