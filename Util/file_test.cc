#include "Util/file.h"
#include "front/reasons.h"
#include "Util/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace Util {
namespace {

using platform::kPathSeparator;

// Joins names with the platform's separator.
std::string P(std::initializer_list<std::string_view> parts) {
  std::string path;
  for (std::string_view part : parts) {
    if (!path.empty()) path.push_back(kPathSeparator);
    path.append(part);
  }
  return path;
}

// An in-memory tree whose every step can be made to fail.
class FakeDisk final : public platform::Disk {
 public:
  struct Node {
    bool dir = false;
    std::string content;
    platform::EntryType type = platform::EntryType::kFile;  // for files: what a listing says
    bool unlistable = false;
    std::optional<std::size_t> read_fails_after;  // bytes delivered before the read error
    std::optional<std::uint64_t> size;            // what the size says, if not the content's
    bool changes_while_read = false;
    bool endless = false;  // a device swapped in: every read gives all it asks for
    // Written through a mapping unseen: each reading after the first finds other bytes.
    bool changes_unseen = false;
    bool unseen_but_still = false;  // says so, but stays the same
    bool times_hide_writes = false;  // on a file system whose times may not show a write
    bool rewritten_unseen = false;   // as changes_unseen, but it does not say it may be
    // Rewritten unseen as it is read: at its n-th opening it holds versions[(n - 1) % size].
    std::vector<std::string> versions;
    platform::InputFile::Again again = {0, 100'000'000};  // when a second reading may begin
    mutable int readings = 0;  // reads from its start, at every opening
    bool changes_between_openings = false;  // found changed from its second opening on
    bool other_at_later_openings = false;   // another file takes its place after the first
    bool sequential = false;                // to be read in one go, as one stream
    // Found changed once an opening has read past this offset: written behind the reader.
    std::optional<std::uint64_t> changes_past;
    std::optional<std::uint64_t> where;     // where an ordered disk holds it
    int openings = 0;
  };

  std::map<std::string, Node> nodes;
  std::vector<std::string> listed;   // directories listed, in order
  std::vector<std::string> opened;   // files opened, in order
  std::size_t first_openings = 0;    // files opened at all
  std::set<std::string> enter_fails;  // directories that are not what was listed any more
  std::set<std::string> leave_fails;  // directories whose parent is not the one left

  bool create_fails = false;
  std::optional<std::size_t> write_fails_after;  // bytes accepted before a write fails
  bool sync_fails = false;
  bool close_fails = false;
  bool commit_fails = false;
  std::vector<std::string> ops;  // what happened to the replacement file
  bool temp_exists = false;

  void Dir(const std::string& path, bool unlistable = false) {
    nodes[path] = Node{.dir = true, .unlistable = unlistable};
  }
  Node& File(const std::string& path, std::string content) {
    return nodes[path] = Node{.content = std::move(content)};
  }

  // Collapses repeated separators and drops a trailing one, as the system does.
  static std::string Normal(std::string_view path) {
    std::string out;
    for (char c : path) {
      if (c == kPathSeparator && !out.empty() && out.back() == kPathSeparator) continue;
      out.push_back(c);
    }
    if (out.size() > 1 && out.back() == kPathSeparator) out.pop_back();
    return out;
  }

  platform::Result<const platform::Listing*> EnterRoot(const std::string& dir) override {
    levels_.clear();
    return Enter(Normal(dir));
  }

  platform::Result<const platform::Listing*> EnterDir(std::size_t entry) override {
    const std::string path = Here(entry);
    if (enter_fails.contains(path)) return Io();
    return Enter(path);
  }

  platform::FileId RootId() const override { return {1, std::hash<std::string>()(levels_.front().path)}; }
  platform::FileId FolderId() const override { return {1, std::hash<std::string>()(levels_.back().path)}; }

  const platform::Volume* VolumeOf(std::uint64_t) override { return &volume_; }
  std::string RootOnVolume() override { return "path:" + levels_.front().path; }

  platform::Status LeaveDir() override {
    const std::string left = levels_.back().path;
    levels_.pop_back();
    if (leave_fails.contains(left)) return Io();
    return {};
  }

  class FakeFile final : public platform::InputFile {
   public:
    FakeFile(const Node& node, int& open_files, int opening, std::int64_t& clock, std::int64_t read_takes)
        : node_(node), open_files_(open_files), opening_(opening), disk_clock_(clock), read_takes_(read_takes) {
      ++open_files_;
    }
    std::uint64_t size() const override { return node_.size.value_or(node_.content.size()); }
    platform::FileStamp stamp() const override {
      const bool other = opening_ > 1 && node_.other_at_later_openings;
      const bool changed = opening_ > 1 && node_.changes_between_openings;
      return {{1, reinterpret_cast<std::uintptr_t>(&node_) + (other ? 1 : 0)}, size(), changed ? 2 : 1, 1};
    }
    platform::Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::byte> into) override {
      if (offset == 0) ++node_.readings;
      read_any_ = true;
      disk_clock_ += read_takes_;
      if (node_.endless) {
        // Past the size, with one byte more at most, a reader would never end.
        if (offset + into.size() > size() + 1) {
          ADD_FAILURE() << "read past the size: " << offset << " + " << into.size();
          return Io();
        }
        std::memset(into.data(), 0, into.size());
        return into.size();
      }
      std::string_view content =
          node_.versions.empty() ? std::string_view(node_.content) : node_.versions[(opening_ - 1) % node_.versions.size()];
      if (node_.read_fails_after) {
        if (offset >= *node_.read_fails_after) return Io();
        content = content.substr(0, *node_.read_fails_after);
      }
      const std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(offset, content.size()));
      const std::size_t n = std::min(into.size(), content.size() - at);
      std::memcpy(into.data(), content.data() + at, n);
      if (node_.changes_past && offset + n > *node_.changes_past) read_past_ = true;
      if ((node_.changes_unseen || node_.rewritten_unseen) && node_.readings > 1) {
        for (std::size_t i = 0; i < n; ++i) into[i] ^= std::byte{1};
      }
      return n;
    }
    // As a system's would, after a read: a file that holds more than its size said grew.
    platform::Status CheckUnchanged() override {
      if ((node_.changes_while_read && read_any_) || read_past_) return Io();
      if (node_.endless || node_.content.size() > size()) return Io();
      return {};
    }
    bool MayChangeUnseen() const override { return node_.changes_unseen || node_.unseen_but_still; }
    bool TimesShowWrites() const override { return !node_.times_hide_writes; }
    Again ReadAgain() const override { return {node_.again.from, node_.again.apart}; }
    bool KeepSequential() const override { return node_.sequential; }
    void WillNeed(std::uint64_t, std::uint64_t) override {}
    void Close() override { --open_files_; }

   private:
    const Node& node_;
    int& open_files_;
    int opening_;
    std::int64_t& disk_clock_;
    std::int64_t read_takes_;
    bool read_any_ = false;
    bool read_past_ = false;
  };

  platform::Result<platform::FileStamp> StatFile(std::size_t entry) override {
    auto it = nodes.find(Here(entry));
    if (it == nodes.end() || it->second.dir) return Io();
    return FakeFile(it->second, open_files, 0, clock, 0).stamp();
  }

  platform::Result<platform::InputHandle> OpenFile(std::size_t entry) override {
    const platform::EntryType type = levels_.back().listing.type(entry);
    if (type != platform::EntryType::kFile && type != platform::EntryType::kLink) return Io();
    return Open(Here(entry));
  }
  struct Place final : platform::FilePlace {
    explicit Place(std::string at) : path(std::move(at)) {}
    std::string path;
  };
  std::unique_ptr<platform::FilePlace> PlaceOf(std::size_t entry) override {
    return std::make_unique<Place>(Here(entry));
  }
  platform::Result<platform::InputHandle> ReopenFile(const platform::FilePlace& place) override {
    const auto& at = static_cast<const Place&>(place);
    if (!reopens_across_directories) {
      EXPECT_EQ(at.path.substr(0, at.path.rfind(kPathSeparator)), levels_.back().path) << "left its directory";
    }
    return Open(at.path);
  }
  bool ReopensAcrossDirectories() const override { return reopens_across_directories; }
  bool reopens_across_directories = true;

  // A disk that seeks, whose files are best read where it holds them.
  bool ordered = false;
  std::optional<std::uint64_t> DiskOrder(std::size_t entry) override {
    if (!ordered || levels_.back().listing.type(entry) != platform::EntryType::kFile) return std::nullopt;
    return nodes[Here(entry)].where;
  }
  platform::Result<platform::InputHandle> OpenPlace(const platform::FilePlace& place) override {
    EXPECT_TRUE(ordered);
    return Open(static_cast<const Place&>(place).path);
  }

  platform::Result<platform::InputHandle> Open(const std::string& path) {
    EXPECT_EQ(open_files, 0) << "a file is open already: " << path;
    opened.push_back(path);
    auto it = nodes.find(path);
    if (it == nodes.end() || it->second.dir) return Io();
    if (it->second.openings == 0) ++first_openings;
    return platform::InputHandle(&files_.emplace_back(it->second, open_files, ++it->second.openings, clock, read_takes));
  }
  int open_files = 0;

  // A clock that moves only as files are read, by read_takes nanoseconds a read, and as the
  // walk waits.
  std::int64_t read_takes = 1000;
  std::int64_t Now() override { return clock; }
  void WaitUntil(std::int64_t moment) override {
    waits.push_back(moment - clock);
    clock = std::max(clock, moment);
  }
  std::int64_t clock = 1'800'000'000'000'000'000;
  std::vector<std::int64_t> waits;  // how long each wait was

  platform::PathResult<std::unique_ptr<platform::ListFile>> OpenList(const std::string& dir, std::string_view,
                                                                       bool) override {
    return platform::Fail(Io().error(), dir);
  }

  class Replacement final : public platform::ReplacementFile {
   public:
    Replacement(FakeDisk& disk, std::string target) : disk_(disk), target_(std::move(target)) {
      disk_.temp_exists = true;
    }
    ~Replacement() override {
      if (!committed_) disk_.temp_exists = false;
    }
    platform::Status Write(std::string_view data) override {
      disk_.ops.push_back("write " + std::to_string(data.size()));
      if (disk_.write_fails_after && written_.size() + data.size() > *disk_.write_fails_after) {
        written_.append(data.substr(0, *disk_.write_fails_after - written_.size()));
        return Io();
      }
      written_.append(data);
      return {};
    }
    platform::Status Sync() override { return Op("sync", disk_.sync_fails); }
    platform::Status Close() override { return Op("close", disk_.close_fails); }
    platform::Status Commit() override {
      if (auto s = Op("commit", disk_.commit_fails); !s) return s;
      disk_.File(target_, written_);
      committed_ = true;
      disk_.temp_exists = false;
      return {};
    }

   private:
    platform::Status Op(const char* name, bool fails) {
      disk_.ops.push_back(name);
      return fails ? Io() : platform::Status();
    }
    FakeDisk& disk_;
    std::string target_;
    std::string written_;
    bool committed_ = false;
  };

  platform::Result<std::unique_ptr<platform::ReplacementFile>> CreateReplacement(
      std::string_view name, const platform::NameSource& names) override {
    const std::string target = levels_.front().path + kPathSeparator + std::string(name);
    ops.push_back("create " + target);
    EXPECT_TRUE(IsTemporaryName(names())) << "not the form the walk leaves out";
    if (create_fails) return platform::Fail(std::make_error_code(std::errc::permission_denied));
    return std::make_unique<Replacement>(*this, target);
  }

 private:
  struct Level {
    std::string path;
    platform::Listing listing;
  };

  static std::unexpected<platform::Error> Io() {
    return platform::Fail(std::make_error_code(std::errc::io_error));
  }

  std::string Here(std::size_t entry) const {
    return levels_.back().path + kPathSeparator + std::string(levels_.back().listing.name(entry));
  }

  platform::Result<const platform::Listing*> Enter(const std::string& path) {
    listed.push_back(path);
    auto it = nodes.find(path);
    if (it == nodes.end() || !it->second.dir || it->second.unlistable) {
      return platform::Fail(std::make_error_code(std::errc::permission_denied));
    }
    Level level{path, {}};
    const std::string prefix = path + kPathSeparator;
    // Backwards: the system gives no order either.
    for (auto at = nodes.rbegin(); at != nodes.rend(); ++at) {
      const auto& [p, node] = *at;
      if (!p.starts_with(prefix)) continue;
      std::string name = p.substr(prefix.size());
      if (name.find(kPathSeparator) != std::string::npos) continue;
      level.listing.Add(name, node.dir ? platform::EntryType::kDirectory : node.type);
    }
    level.listing.Sort();
    levels_.push_back(std::move(level));
    return &levels_.back().listing;
  }

  std::deque<Level> levels_;
  std::deque<FakeFile> files_;
  platform::Volume volume_;  // nothing names it
};

constexpr char kEmpty[] = "d41d8cd98f00b204e9800998ecf8427e";
constexpr char kA[] = "0cc175b9c0f1b6a831c399e269772661";    // "a"
constexpr char kAbc[] = "900150983cd24fb0d6963f7d28e17f72";  // "abc"

class NoScreen final : public front::Progress::Screen {
 public:
  std::size_t Columns() override { return 0; }
  void Show(std::string_view) override {}
};

// The entry lines, whole: each after the directory walked and a separator.
std::vector<std::string> Whole(const EntryLines& lines, const std::string& dir = "d") {
  std::vector<std::string> whole;
  for (const std::string_view line : lines) whole.push_back(dir + kPathSeparator + std::string(line));
  return whole;
}

// Names that sort as their numbers do.
std::string Name(std::size_t i) {
  std::string name = std::to_string(i);
  return std::string(8 - name.size(), '0') + name;
}

class UtilTest : public testing::Test {
 protected:
  void SetUp() override { files = EntryLines(); }
  std::vector<std::string> Files() const { return Whole(files); }
  platform::PathResult<const EntryLines*> Walk(const std::string& dir) {
    return GetFilesAndDirs(dir, disk, reader);
  }
  FakeDisk disk;
  NoScreen screen;
  front::Progress progress{screen};
  FileReader reader{progress};
};

// Lines as a walk makes them.
EntryLines LinesOf(const std::vector<std::pair<std::string, std::string>>& files) {
  EntryLines lines;
  for (const auto& [path, digest] : files) {
    digest::Md5Hex hex;
    std::ranges::copy(digest.substr(0, hex.size()), hex.begin());
    lines.Append(path, digest.empty() ? nullptr : &hex);
  }
  return lines;
}

TEST_F(UtilTest, WalkIsDepthFirstInByteOrderOfNames) {
  disk.Dir("d");
  for (const char* name : {"b", "A", "a", "a.txt", "z.txt", "\xc3\xa9", "~"}) {
    disk.File(P({"d", name}), "a");
  }
  disk.Dir(P({"d", "sub"}));
  disk.File(P({"d", "sub", "x"}), "abc");
  disk.Dir(P({"d", "sub", "deeper"}));
  disk.File(P({"d", "sub", "deeper", "y"}), "");
  disk.Dir(P({"d", "empty"}));

  auto result = Walk("d");

  ASSERT_TRUE(result.has_value());
  const std::string a = std::string("|") + kA + "\r\n";
  const std::vector<std::string> expected = {
      P({"d", "A"}) + a,
      P({"d", "a"}) + a,
      P({"d", "a.txt"}) + a,
      P({"d", "b"}) + a,
      P({"d", "sub", "deeper", "y"}) + "|" + kEmpty + "\r\n",
      P({"d", "sub", "x"}) + "|" + kAbc + "\r\n",
      P({"d", "z.txt"}) + a,
      P({"d", "~"}) + a,
      P({"d", "\xc3\xa9"}) + a,
  };
  EXPECT_EQ(Whole(**result), expected);
}

// Small files are hashed side by side in the lanes and finish in any order; a large one between them
// is read as a stream. The lines still come in walk order, each with its own digest.
TEST_F(UtilTest, DigestsKeepTheWalkOrderWhateverFinishesFirst) {
  const std::size_t kSizes[] = {4096, 1, 0, 64, 3000, 5, 100000, 2, 4095, 7, 4097, 9, 1, 1, 1, 1, 1};
  disk.Dir("d");
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < std::size(kSizes); ++i) {
    const std::string name = std::string("f").append(std::to_string(10 + i));
    const std::string content(kSizes[i], static_cast<char>('a' + i));
    disk.File(P({"d", name}), content);
    digest::Md5 md5;
    md5.Update(std::as_bytes(std::span(content)));
    const digest::Md5Hex hex = digest::ToHex(md5.Final());
    expected.push_back(P({"d", name}) + "|" + std::string(hex.begin(), hex.end()) + "\r\n");
  }

  ASSERT_TRUE(Walk("d").has_value());
  EXPECT_EQ(Files(), expected);
}

std::string DigestOf(std::string_view content) {
  digest::Md5 md5;
  md5.Update(std::as_bytes(std::span(content)));
  const digest::Md5Hex hex = digest::ToHex(md5.Final());
  return std::string(hex.begin(), hex.end());
}

// Files of every size, around blocks and around pieces, read side by side in the lanes, in
// several directories: each line holds its own file's digest, in walk order, and no two files
// are ever open at once (the fake checks).
TEST_F(UtilTest, FilesOfEverySizeShareTheLanes) {
  constexpr std::size_t kPiece = FileReader::kPiece;
  const std::size_t kSizes[] = {0, 1, 55, 56, 63, 64, 65, kPiece - 1, kPiece, kPiece + 1, 3 * kPiece + 77, 9, 2 * kPiece};
  disk.Dir("d");
  std::vector<std::string> expected;
  auto add = [&](const std::string& path, std::size_t size, char fill) {
    std::string content(size, fill);
    for (std::size_t i = 0; i < size; i += 4093) content[i] = static_cast<char>(i / 4093);
    disk.File(path, content);
    expected.push_back(path + "|" + DigestOf(content) + "\r\n");
  };
  for (std::size_t i = 0; i < std::size(kSizes); ++i) {
    add(P({"d", std::string("a").append(std::to_string(10 + i))}), kSizes[i], static_cast<char>('a' + i));
  }
  disk.Dir(P({"d", "b"}));
  // One big file among many small ones, then a big one alone at the end of its directory.
  for (int i = 0; i < 200; ++i) {
    add(P({"d", "b", std::string("f").append(std::to_string(1000 + i))}), i == 37 ? 5 * kPiece + 3 : i % 130, 'x');
  }
  disk.Dir(P({"d", "c"}));
  add(P({"d", "c", "alone"}), 4 * kPiece, 'y');
  std::ranges::sort(expected);  // the walk's order, as no name here holds a separator

  ASSERT_TRUE(Walk("d").has_value());
  EXPECT_EQ(Files(), expected);
}

// Large files of several directories share the lanes where the disk opens a file again
// wherever the walk is; where it does so only in the file's directory, each directory's files
// are read to their end before the walk leaves it (the fake checks).
TEST_F(UtilTest, LanesHoldFilesOfSeveralDirectoriesWhereTheDiskReopensAnywhere) {
  for (const bool anywhere : {true, false}) {
    SCOPED_TRACE(anywhere ? "anywhere" : "in its directory");
    files = EntryLines();
    disk = FakeDisk();
    disk.reopens_across_directories = anywhere;
    disk.Dir("d");
    std::vector<std::string> expected;
    for (const char* dir : {"a", "b", "c"}) {
      disk.Dir(P({"d", dir}));
      const std::string content(3 * FileReader::kPiece + 1, *dir);
      disk.File(P({"d", dir, "x"}), content);
      expected.push_back(P({"d", dir, "x"}) + "|" + DigestOf(content) + "\r\n");
    }

    ASSERT_TRUE(Walk("d").has_value());
    EXPECT_EQ(Files(), expected);
    const auto first_of_b = std::ranges::find(disk.opened, P({"d", "b", "x"}));
    const auto last_of_a = std::ranges::find(std::views::reverse(disk.opened), P({"d", "a", "x"})).base();
    EXPECT_EQ(first_of_b < last_of_a, anywhere);
  }
}

// Files done wait behind one still being read, to be handed on in walk order; no more than
// kMostWaiting of them: the large file is read to its end first.
TEST_F(UtilTest, FilesWaitingBehindALargeOneAreBounded) {
  constexpr std::size_t kSmall = 3 * FileReader::kMostWaiting;
  disk.Dir("d");
  disk.File(P({"d", "a"}), std::string(4 * FileReader::kPiece, 'x'));
  for (std::size_t i = 0; i < kSmall; ++i) disk.File(P({"d", std::string("f").append(std::to_string(100000 + i))}), "");
  class Sink final : public FileSink {
   public:
    explicit Sink(const FakeDisk& disk) : disk_(disk) {}
    void File(std::string_view path, const digest::Md5Hex* digest) override {
      if (!digest) ADD_FAILURE() << path;
      opened_before.push_back(disk_.opened.size());
    }
    std::vector<std::size_t> opened_before;  // files opened by the time each came

   private:
    const FakeDisk& disk_;
  } sink(disk);

  ASSERT_TRUE(WalkFiles("d", disk, reader, sink).has_value());
  ASSERT_EQ(sink.opened_before.size(), kSmall + 1);
  // Opened after a, not yet handed on when a came: at most the bound, and the lanes' next.
  const std::size_t first_openings = std::ranges::count(disk.opened, P({"d", "a"}));
  EXPECT_LE(sink.opened_before[0] - first_openings, FileReader::kMostWaiting + 1);
}

struct TwiceCase {
  const char* name;
  std::int64_t read_takes;  // ns, on the fake clock
  bool reopens_anywhere;
  int folders;
  bool again_before_last;  // the first file is read again before the last is read once
};

void PrintTo(const TwiceCase& c, std::ostream* os) { *os << c.name; }

class ReadTwiceTest : public UtilTest, public testing::WithParamInterface<TwiceCase> {};

// A thousand files that may be written unseen (held open for writing, say), among plain ones:
// each is put aside after its first reading and read again once its time has come (a tenth
// of a second after), while the walk goes on. However fast or slowly the walk goes, they cost
// one wait at most (one per folder where a file can be opened again only while the walk is in
// its folder), never a wait each; each is opened twice, every other file once.
TEST_P(ReadTwiceTest, FilesPutAsideShareOneWait) {
  const TwiceCase& c = GetParam();
  constexpr int kHeld = 1000;
  disk.reopens_across_directories = c.reopens_anywhere;
  disk.read_takes = c.read_takes;
  disk.Dir("d");
  std::vector<std::string> expected, held, plain;
  for (int k = 0; k < c.folders; ++k) disk.Dir(P({"d", std::string("s").append(std::to_string(10 + k))}));
  for (int i = 0; i < kHeld; ++i) {
    const std::string dir = P({"d", std::string("s").append(std::to_string(10 + i % c.folders))});
    const std::string name = std::to_string(10000 + i);
    const std::string content(static_cast<std::size_t>(i), static_cast<char>('a' + i % 26));
    disk.File(P({dir, "h" + name}), content).unseen_but_still = true;
    held.push_back(P({dir, "h" + name}));
    expected.push_back(held.back() + "|" + DigestOf(content) + "\r\n");
    if (i % 10 == 0) {
      disk.File(P({dir, "p" + name}), "abc");
      plain.push_back(P({dir, "p" + name}));
      expected.push_back(plain.back() + "|" + kAbc + "\r\n");
    }
  }
  std::ranges::sort(expected);  // the walk's order, as no name here holds a separator

  ASSERT_TRUE(Walk("d").has_value());
  EXPECT_EQ(Files(), expected);
  for (const std::string& path : held) EXPECT_EQ(std::ranges::count(disk.opened, path), 2) << path;
  for (const std::string& path : plain) EXPECT_EQ(std::ranges::count(disk.opened, path), 1) << path;
  const std::size_t most = c.reopens_anywhere ? 1 : static_cast<std::size_t>(c.folders);
  EXPECT_LE(disk.waits.size(), most);
  for (const std::int64_t wait : disk.waits) EXPECT_LE(wait, 100'000'000);
  // The walk went on while they waited: where it took longer than their tenth, or left the
  // folder of the first, that was read again before the last was read once.
  const auto second_of_first = std::ranges::find(std::ranges::find(disk.opened, held.front()) + 1, disk.opened.end(),
                                                 held.front());
  const auto first_of_last = std::ranges::find(disk.opened, held.back());
  EXPECT_EQ(second_of_first < first_of_last, c.again_before_last);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadTwiceTest,
                         testing::Values(TwiceCase{"WalkQuickerThanTheirTenth", 1000, true, 1, false},
                                         TwiceCase{"WalkSlowerThanTheirTenth", 1'000'000, true, 1, true},
                                         TwiceCase{"InManyFolders", 1000, true, 20, false},
                                         TwiceCase{"OpenedAgainOnlyInTheirFolder", 1000, false, 20, true}),
                         [](const testing::TestParamInfo<TwiceCase>& p) { return p.param.name; });

// More files put aside than may wait to be handed on in walk order: once that many wait, the
// walk waits for all of them and reads them again, so that they cost a wait for every
// kMostWaiting of them, and memory for no more.
TEST_F(UtilTest, FilesPutAsideAreBounded) {
  constexpr std::size_t kHeld = 3 * FileReader::kMostWaiting + 7;
  disk.Dir("d");
  for (std::size_t i = 0; i < kHeld; ++i) disk.File(P({"d", std::string("f").append(std::to_string(100000 + i))}), "a").unseen_but_still = true;
  class Sink final : public FileSink {
   public:
    explicit Sink(const FakeDisk& disk) : disk_(disk) {}
    void File(std::string_view path, const digest::Md5Hex* digest) override {
      if (!digest) ADD_FAILURE() << path;
      ++files;
      // Opened, not handed on yet.
      most_pending = std::max(most_pending, disk_.first_openings - files);
    }
    std::size_t files = 0;
    std::size_t most_pending = 0;

   private:
    const FakeDisk& disk_;
  } sink(disk);

  ASSERT_TRUE(WalkFiles("d", disk, reader, sink).has_value());
  EXPECT_EQ(sink.files, kHeld);
  EXPECT_EQ(disk.opened.size(), 2 * kHeld);
  EXPECT_EQ(disk.waits.size(), kHeld / FileReader::kMostWaiting + 1);
  EXPECT_LE(sink.most_pending, FileReader::kMostWaiting);
}

// A directory the walk cannot enter is told to the sink where the walk meets it: after every
// file before it, those read in the lanes and those put aside for a second reading alike.
TEST_F(UtilTest, AnUnlistableDirectoryIsToldInWalkOrder) {
  disk.Dir("d");
  disk.File(P({"d", "a"}), "a");
  disk.File(P({"d", "b"}), "abc").unseen_but_still = true;
  disk.Dir(P({"d", "c"}), /*unlistable=*/true);
  disk.File(P({"d", "e"}), "a");
  class Sink final : public FileSink {
   public:
    void File(std::string_view path, const digest::Md5Hex*) override { told.emplace_back(path); }
    bool Unlistable(std::string_view path, const platform::Error&) override {
      told.push_back(std::string(path) + " unlistable");
      return true;
    }
    std::vector<std::string> told;
  } sink;

  ASSERT_TRUE(WalkFiles("d", disk, reader, sink).has_value());
  EXPECT_EQ(sink.told, (std::vector<std::string>{"a", "b", "c unlistable", "e"}));
}

// Where the walk stands: a path whose directories or whose name a listing the walk holds
// lacks can hold no file; one below a directory not entered (or left) may.
TEST(WalkPosition, TellsWhereAFileMayLie) {
  using platform::EntryType;
  const auto listing = [](std::initializer_list<std::pair<const char*, EntryType>> entries) {
    platform::Listing l;
    for (const auto& [name, type] : entries) EXPECT_TRUE(l.Add(name, type));
    l.Sort();
    return l;
  };
  const platform::Listing root = listing({{"a", EntryType::kDirectory}, {"b", EntryType::kFile},
                                          {"c", EntryType::kLink}, {"z", EntryType::kDirectory},
                                          {"p", EntryType::kOther}});
  const platform::Listing a = listing({{"f", EntryType::kFile}, {"g", EntryType::kDirectory}});
  const std::vector<std::string> kPaths = {"b",          "c",          "p",          "q",
                                           "a",          P({"a", "f"}), P({"a", "h"}), P({"a", "g", "x"}),
                                           P({"z", "q"}), P({"b", "x"}), P({"c", "x"}), P({"a", "f", "x"})};
  WalkPosition position;
  const auto may = [&] {
    std::string answers;
    for (const std::string& path : kPaths) answers += position.MayHoldFile(path) ? '1' : '0';
    return answers;
  };
  EXPECT_EQ(may(), "111111111111") << "before the walk nothing is known";
  position.Enter({}, root);
  EXPECT_EQ(may(), "111001111001");
  position.Enter("a", a);
  EXPECT_EQ(may(), "111001011000");
  position.Leave();
  EXPECT_EQ(may(), "111001111001") << "what the walk left is not known";
}

TEST_F(UtilTest, WalkLeavesOutTheListTheToolAndListsBeingWrittenAtEveryDepth) {
  disk.Dir("d");
  disk.Dir(P({"d", "s"}));
  disk.Dir(P({"d", "t"}));
  disk.Dir(P({"d", "t", "md5.txt"}));  // a directory of that name is walked
  disk.File(P({"d", "t", "md5.txt", "in"}), "a");
  const struct {
    const char* name;
    bool listed;
  } kNames[] = {
      {"md5.txt", false},
      {"sumwalk", false},
      {"md5.txt.sumwalk-0123456789az.tmp", false},  // another run's list, or a leftover
      {"MD5.txt", !platform::kNamesIgnoreCase},
      {"md5.TXT", !platform::kNamesIgnoreCase},
      {"MD5.TXT.SUMWALK-0123456789AZ.TMP", true},  // the tool makes them in lower case only
      {"md5.txt.sumwalk-0123456789AZ.tmp", true},
      {"Sumwalk", true},
      {"sumwalk.exe", true},
      {"md5.txt.sumwalk-0123456789a.tmp", true},    // a letter short
      {"md5.txt.sumwalk-0123456789abc.tmp", true},  // a letter more
      {"md5.txt.sumwalk-0123456789a_.tmp", true},
      {"md5.txt.sumwalk-0123456789az.tmpx", true},
      {"xmd5.txt.sumwalk-0123456789az.tmp", true},
      {"md5.txt.12345678", true},
  };
  std::vector<std::string> expected;
  for (const std::string& base : std::vector<std::string>{"d", P({"d", "s"})}) {
    for (const auto& n : kNames) {
      disk.File(P({base, n.name}), "a");
      if (n.listed) expected.push_back(P({base, n.name}));
    }
  }
  expected.push_back(P({"d", "t", "md5.txt", "in"}));
  std::ranges::sort(expected);  // the walk's order, as no name here holds a separator

  ASSERT_TRUE(Walk("d").has_value());

  std::vector<std::string> listed;
  for (const std::string& line : Files()) listed.push_back(line.substr(0, line.find('|')));
  EXPECT_EQ(listed, expected);
}

TEST_F(UtilTest, WalkStopsAtFirstDirectoryThatCannotBeListed) {
  disk.Dir("d");
  disk.File(P({"d", "a"}), "a");
  disk.Dir(P({"d", "b"}), /*unlistable=*/true);
  disk.Dir(P({"d", "c"}));
  disk.File(P({"d", "c", "x"}), "a");

  EXPECT_FALSE(Walk("d").has_value());
  EXPECT_EQ(disk.listed, (std::vector<std::string>{"d", P({"d", "b"})}));
  EXPECT_FALSE(Walk("missing").has_value());
}

// A directory swapped after its parent was listed, or a parent that is not the one the walk
// came down from, stops the walk like a directory that cannot be listed.
TEST_F(UtilTest, WalkStopsWhereTheTreeIsNotWhatItWas) {
  for (const bool on_the_way_down : {true, false}) {
    SCOPED_TRACE(on_the_way_down ? "entering" : "leaving");
    files = EntryLines();
    disk = FakeDisk();
    disk.Dir("d");
    disk.Dir(P({"d", "b"}));
    disk.File(P({"d", "b", "x"}), "a");
    disk.File(P({"d", "c"}), "a");
    (on_the_way_down ? disk.enter_fails : disk.leave_fails).insert(P({"d", "b"}));

    EXPECT_FALSE(Walk("d").has_value());
    EXPECT_EQ(std::ranges::count(disk.opened, P({"d", "c"})), 0);
  }
}

TEST_F(UtilTest, WalkOfEmptyDirectoryGivesNoLines) {
  disk.Dir("d");
  disk.File(P({"d", "md5.txt"}), "old");
  auto result = Walk("d");
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE((*result)->empty());
}

// On a disk that seeks, files are opened in the order the disk holds them, across
// directories, in windows of at most kMostHeld files; the list keeps the walk's order, a file
// read in pieces among them too.
TEST_F(UtilTest, FilesAreReadWhereTheDiskHoldsThemAndListedInWalkOrder) {
  disk.ordered = true;
  disk.Dir("d");
  disk.Dir(P({"d", "a"}));
  disk.Dir(P({"d", "b"}));
  const std::string big(2 * FileReader::kPiece + 1, 'p');
  disk.File(P({"d", "a", "1"}), "a").where = 5;
  disk.File(P({"d", "a", "2"}), big).where = 1;
  disk.File(P({"d", "b", "1"}), "abc").where = 3;
  disk.File(P({"d", "b", "2"}), "").where = 2;
  disk.File(P({"d", "c"}), "a").where = 4;
  disk.File(P({"d", "l"}), "abc").type = platform::EntryType::kLink;  // where the link is tells nothing

  ASSERT_TRUE(Walk("d").has_value());

  EXPECT_EQ(Files(), (std::vector<std::string>{
                         P({"d", "a", "1"}) + "|" + kA + "\r\n",
                         P({"d", "a", "2"}) + "|" + "3384cc702931c6d93362b1c85d251b44" + "\r\n",
                         P({"d", "b", "1"}) + "|" + kAbc + "\r\n",
                         P({"d", "b", "2"}) + "|" + kEmpty + "\r\n",
                         P({"d", "c"}) + "|" + kA + "\r\n",
                         P({"d", "l"}) + "|" + kAbc + "\r\n",
                     }));
  std::vector<std::string> first_openings;
  for (const std::string& path : disk.opened) {
    if (std::ranges::find(first_openings, path) == first_openings.end()) first_openings.push_back(path);
  }
  EXPECT_EQ(first_openings, (std::vector<std::string>{P({"d", "l"}), P({"d", "a", "2"}), P({"d", "b", "2"}),
                                                       P({"d", "b", "1"}), P({"d", "c"}), P({"d", "a", "1"})}));
}

TEST_F(UtilTest, FilesHeldForTheDiskOrderAreBounded) {
  disk.ordered = true;
  disk.Dir("d");
  const std::size_t n = FileReader::kMostHeld + 3;
  for (std::size_t i = 0; i < n; ++i) disk.File(P({"d", Name(i)}), "a").where = n - i;  // held in reverse

  ASSERT_TRUE(Walk("d").has_value());

  ASSERT_EQ(disk.opened.size(), n);
  ASSERT_EQ(files.size(), n);
  // A window's worth, in the disk's order, before the walk goes on to the rest.
  EXPECT_EQ(disk.opened.front(), P({"d", Name(FileReader::kMostHeld - 1)}));
  EXPECT_EQ(disk.opened[FileReader::kMostHeld - 1], P({"d", Name(0)}));
  EXPECT_EQ(disk.opened[FileReader::kMostHeld], P({"d", Name(n - 1)}));
  EXPECT_EQ(Files().front(), P({"d", Name(0)}) + "|" + kA + "\r\n");
  EXPECT_EQ(Files().back(), P({"d", Name(n - 1)}) + "|" + kA + "\r\n");
}

struct FileCase {
  const char* name;
  void (*shape)(FakeDisk::Node&);
  std::string content;
  std::string digest;  // "" for the empty digest
  bool opened;
  int readings = -1;  // how often it was read from its start, where the case is about that
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// Every case on a disk that reads in walk order, and on one that seeks, where f is read
// after g, which its disk holds first.
class FileDigestTest : public UtilTest, public testing::WithParamInterface<std::tuple<FileCase, bool>> {};

TEST_P(FileDigestTest, DigestOrEmpty) {
  const auto& [c, ordered] = GetParam();
  disk.Dir("d");
  c.shape(disk.File(P({"d", "f"}), c.content));
  disk.File(P({"d", "g"}), "abc");
  disk.ordered = ordered;
  disk.nodes[P({"d", "f"})].where = 2;
  disk.nodes[P({"d", "g"})].where = 1;

  ASSERT_TRUE(Walk("d").has_value());

  EXPECT_EQ(Files(), (std::vector<std::string>{P({"d", "f"}) + "|" + c.digest + "\r\n",
                                               P({"d", "g"}) + "|" + kAbc + "\r\n"}));
  EXPECT_EQ(std::ranges::count(disk.opened, P({"d", "f"})) > 0, c.opened);
  if (c.readings >= 0) {
    EXPECT_EQ(disk.nodes[P({"d", "f"})].readings, c.readings);
  }
  if (ordered && c.opened && disk.nodes[P({"d", "f"})].type == platform::EntryType::kFile) {
    EXPECT_EQ(disk.opened.front(), P({"d", "g"})) << "read in walk order on a disk that seeks";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileDigestTest,
    testing::Combine(testing::Values(
        FileCase{"Plain", [](FakeDisk::Node&) {}, "a", kA, true},
        FileCase{"Empty", [](FakeDisk::Node&) {}, "", kEmpty, true},
        FileCase{"LinkToAFile", [](FakeDisk::Node& n) { n.type = platform::EntryType::kLink; },
                 "a", kA, true},
        FileCase{"FifoSocketOrDeviceIsNeverOpened",
                 [](FakeDisk::Node& n) { n.type = platform::EntryType::kOther; }, "a", "", false},
        FileCase{"ReadFailsPartWay", [](FakeDisk::Node& n) { n.read_fails_after = 40000; },
                 std::string(100000, 'x'), "", true},
        FileCase{"ChangesWhileRead", [](FakeDisk::Node& n) { n.changes_while_read = true; },
                 std::string(100000, 'x'), "", true},
        FileCase{"ChangesAfterItsOnlyRead", [](FakeDisk::Node& n) { n.changes_while_read = true; },
                 "a", "", true},
        // Kernel files hold fewer bytes than their size says.
        FileCase{"ShorterThanItsSize", [](FakeDisk::Node& n) { n.size = 4096; }, "a", kA, true},
        // More than the size said when it was opened (a kernel file that says it is empty, a
        // device swapped in): read no further than that size, and it changed.
        FileCase{"SaysEmptyButIsNot", [](FakeDisk::Node& n) { n.size = 0; }, "abc", "", true},
        FileCase{"SaysItFitsASlotButHoldsMore", [](FakeDisk::Node& n) { n.size = 100; },
                 std::string(10000, 'x'), "", true},
        FileCase{"SaysMoreThanASlotButHoldsMore", [](FakeDisk::Node& n) { n.size = 5000; },
                 std::string(100000, 'x'), "", true},
        // Maybe written through a mapping, which its times would not show: read twice.
        FileCase{"ChangesUnseenInASlot", [](FakeDisk::Node& n) { n.changes_unseen = true; }, "abc", "", true, 2},
        FileCase{"ChangesUnseenAsAStream", [](FakeDisk::Node& n) { n.changes_unseen = true; },
                 std::string(10000, 'x'), "", true, 2},
        FileCase{"ChangesUnseenInPieces", [](FakeDisk::Node& n) { n.changes_unseen = true; },
                 std::string(3 * FileReader::kPiece + 5, 'p'), "", true, 2},
        FileCase{"MayChangeUnseenButStaysInASlot", [](FakeDisk::Node& n) { n.unseen_but_still = true; }, "abc",
                 kAbc, true, 2},
        FileCase{"MayChangeUnseenButStaysAsAStream", [](FakeDisk::Node& n) { n.unseen_but_still = true; },
                 std::string(10000, 'x'), "b567fcb68d8555227123ab87e255872e", true, 2},
        FileCase{"MayChangeUnseenButStaysInPieces", [](FakeDisk::Node& n) { n.unseen_but_still = true; },
                 std::string(3 * FileReader::kPiece + 5, 'p'), "a945b7e067a31d742d69466bb9d35256", true, 2},
        // Its second opening finds it changed, or another file in its place: one of other bytes
        // is told by them; one of the same bytes, size and times is what the line says (where
        // IDs are handed out as files are looked up, the same file may come back under another).
        FileCase{"ChangedBeforeItsSecondReading",
                 [](FakeDisk::Node& n) { n.unseen_but_still = n.changes_between_openings = true; }, "abc", "", true},
        FileCase{"ReplacedBeforeItsSecondReading",
                 [](FakeDisk::Node& n) { n.unseen_but_still = n.other_at_later_openings = n.rewritten_unseen = true; },
                 "abc", "", true},
        FileCase{"ReplacedByTheSameBytesBeforeItsSecondReading",
                 [](FakeDisk::Node& n) { n.unseen_but_still = n.other_at_later_openings = true; }, "abc", kAbc, true},
        // Where times cannot show a write, nothing tells what happened between the pieces of a
        // large file but a second reading; a small one is read in one go, once.
        FileCase{"InPiecesWhereTimesHideWrites", [](FakeDisk::Node& n) { n.times_hide_writes = true; },
                 std::string(3 * FileReader::kPiece + 5, 'p'), "a945b7e067a31d742d69466bb9d35256", true, 2},
        FileCase{"RewrittenUnseenWhereTimesHideWrites",
                 [](FakeDisk::Node& n) { n.times_hide_writes = n.rewritten_unseen = true; },
                 std::string(3 * FileReader::kPiece + 5, 'p'), "", true, 2},
        // A writer in step with the readings: at each opening the other version. Two readings
        // whose later pieces came after an opening of their own would agree on a mix (A, then
        // B); each reading takes the file in one go, and they differ.
        FileCase{"RewrittenInStepWithItsReadingsWhereTimesHideWrites",
                 [](FakeDisk::Node& n) {
                   n.times_hide_writes = true;
                   n.versions = {std::string(3 * FileReader::kPiece, 'A'), std::string(3 * FileReader::kPiece, 'B')};
                 },
                 std::string(3 * FileReader::kPiece, 'A'), "", true, 2},
        FileCase{"InOneReadWhereTimesHideWrites", [](FakeDisk::Node& n) { n.times_hide_writes = true; },
                 std::string(FileReader::kPiece, 'p'), "fd6287b46980008d268be8f3a8e4bc04", true, 1},
        // Read in pieces, each after an opening that must find the same file.
        FileCase{"InPieces", [](FakeDisk::Node&) {}, std::string(3 * FileReader::kPiece + 5, 'p'),
                 "a945b7e067a31d742d69466bb9d35256", true},
        FileCase{"ChangedBetweenItsPieces", [](FakeDisk::Node& n) { n.changes_between_openings = true; },
                 std::string(3 * FileReader::kPiece + 5, 'p'), "", true},
        FileCase{"ReplacedBetweenItsPieces", [](FakeDisk::Node& n) { n.other_at_later_openings = true; },
                 std::string(3 * FileReader::kPiece + 5, 'p'), "", true},
        FileCase{"ReadInOneGo", [](FakeDisk::Node& n) { n.sequential = true; }, std::string(3 * FileReader::kPiece + 5, 'p'),
                 "a945b7e067a31d742d69466bb9d35256", true},
        // Changed behind the reader where only the check after the last read can see it: in
        // one go, in a stream of its own after its first piece, or read twice.
        FileCase{"ChangesWhileReadInOneGo",
                 [](FakeDisk::Node& n) {
                   n.sequential = true;
                   n.changes_while_read = true;
                 },
                 std::string(3 * FileReader::kPiece + 5, 'p'), "", true},
        FileCase{"ChangesInItsLastPieces", [](FakeDisk::Node& n) { n.changes_past = 2 * FileReader::kPiece; },
                 std::string(3 * FileReader::kPiece + 5, 'p'), "", true},
        FileCase{"MayChangeUnseenAndChangesWhileRead",
                 [](FakeDisk::Node& n) {
                   n.unseen_but_still = true;
                   n.changes_while_read = true;
                 },
                 std::string(10000, 'x'), "", true},
        FileCase{"EndlessInASlot", [](FakeDisk::Node& n) { n.endless = true; }, "abc", "", true},
        FileCase{"EndlessAsAStream", [](FakeDisk::Node& n) { n.endless = true; },
                 std::string(40000, 'x'), "", true},
        FileCase{"EndlessThatSaysEmpty", [](FakeDisk::Node& n) { n.endless = true; }, "", "", true}),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<FileCase, bool>>& p) {
      return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "WhereTheDiskHoldsIt" : "");
    });

TEST_F(UtilTest, TrailingSeparatorInDirectoryIsKept) {
  const std::string dir = std::string("d") + kPathSeparator;
  disk.Dir("d");
  disk.Dir(P({"d", "s"}));
  disk.File(P({"d", "s", "x"}), "a");

  ASSERT_TRUE(Walk(dir).has_value());
  ASSERT_TRUE(WriteMd5File(files, disk).has_value());

  EXPECT_EQ(Whole(files, dir), std::vector<std::string>{P({"d", "", "s", "x"}) + "|" + kA + "\r\n"});
  EXPECT_EQ(disk.nodes[P({"d", "md5.txt"})].content, P({"s", "x"}) + "|" + kA + "\r\n");
}

TEST_F(UtilTest, WriterReplacesOldListWithRelativeLines) {
  disk.Dir("d");
  disk.File(P({"d", "md5.txt"}), "old content that is longer than the new one\r\n");
  ASSERT_TRUE(disk.EnterRoot("d").has_value());
  const EntryLines lines = LinesOf({{"a.txt", kA},
                                    {P({"sub", "b.txt"}), kAbc},
                                    {"locked", ""},
                                    {P({"x", "d", "y"}), kA}});  // the directory's text inside

  testing::internal::CaptureStdout();
  const bool ok = WriteMd5File(lines, disk).has_value();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_TRUE(ok);
  const std::string expected = std::string("a.txt|") + kA + "\r\n" + P({"sub", "b.txt"}) +
                               "|" + kAbc + "\r\nlocked|\r\n" + P({"x", "d", "y"}) + "|" + kA +
                               "\r\n";
  EXPECT_EQ(disk.nodes[P({"d", "md5.txt"})].content, expected);
  EXPECT_EQ(disk.ops, (std::vector<std::string>{"create " + P({"d", "md5.txt"}),
                                                "write " + std::to_string(expected.size()),
                                                "sync", "close", "commit"}));
}

TEST_F(UtilTest, WriterOfEmptyListLeavesEmptyFile) {
  disk.Dir("d");
  disk.File(P({"d", "md5.txt"}), "old");
  ASSERT_TRUE(disk.EnterRoot("d").has_value());
  ASSERT_TRUE(WriteMd5File(EntryLines(), disk).has_value());
  EXPECT_EQ(disk.nodes[P({"d", "md5.txt"})].content, "");
}

// Small lines do not each cost a write to the file.
TEST_F(UtilTest, WriterGathersLinesIntoFewWrites) {
  disk.Dir("d");
  ASSERT_TRUE(disk.EnterRoot("d").has_value());
  std::vector<std::pair<std::string, std::string>> names;
  for (int i = 0; i < 300; ++i) names.push_back({"file-" + std::to_string(1000 + i), kA});

  ASSERT_TRUE(WriteMd5File(LinesOf(names), disk).has_value());

  std::string expected;
  for (const auto& [name, digest] : names) expected += name + "|" + digest + "\r\n";
  EXPECT_EQ(disk.nodes[P({"d", "md5.txt"})].content, expected);
  EXPECT_LE(std::ranges::count_if(disk.ops, [](const std::string& op) { return op.starts_with("write"); }),
            5)
      << expected.size() << " bytes";
}

struct WriteFault {
  const char* name;
  void (*inject)(FakeDisk&);
  std::size_t lines;  // how many 46-byte lines to write
  const char* messages;
};

void PrintTo(const WriteFault& fault, std::ostream* os) { *os << fault.name; }

class WriterFaultTest : public UtilTest, public testing::WithParamInterface<WriteFault> {};

TEST_P(WriterFaultTest, FailsAndKeepsOldList) {
  const WriteFault& fault = GetParam();
  disk.Dir("d");
  disk.File(P({"d", "md5.txt"}), "old list\r\n");
  ASSERT_TRUE(disk.EnterRoot("d").has_value());
  fault.inject(disk);
  const EntryLines lines = LinesOf(std::vector<std::pair<std::string, std::string>>(fault.lines, {"file-name", kA}));

  const auto written = WriteMd5File(lines, disk);
  ASSERT_FALSE(written.has_value());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  front::TellWriteFailed(written.error());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(fault.messages) + "写入md5文件失败:(\n");
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("md5.txt："));

  EXPECT_EQ(disk.nodes[P({"d", "md5.txt"})].content, "old list\r\n");
  EXPECT_FALSE(disk.temp_exists);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriterFaultTest,
    testing::Values(
        WriteFault{"Create", [](FakeDisk& d) { d.create_fails = true; }, 3, "文件打开失败\n"},
        WriteFault{"WriteOfFullBuffer", [](FakeDisk& d) { d.write_fails_after = 5000; }, 300,
                   "写入md5文件出错\n"},
        WriteFault{"WriteThenClose",
                   [](FakeDisk& d) {
                     d.write_fails_after = 100;
                     d.close_fails = true;
                   },
                   300, "写入md5文件出错\n文件关闭失败\n"},
        WriteFault{"Flush", [](FakeDisk& d) { d.write_fails_after = 10; }, 3,
                   "写入md5文件出错\n"},
        WriteFault{"Sync", [](FakeDisk& d) { d.sync_fails = true; }, 3, "写入md5文件出错\n"},
        WriteFault{"Close", [](FakeDisk& d) { d.close_fails = true; }, 3, "文件关闭失败\n"},
        WriteFault{"Rename", [](FakeDisk& d) { d.commit_fails = true; }, 3,
                   "写入md5文件出错\n"}),
    [](const testing::TestParamInfo<WriteFault>& p) { return p.param.name; });

}  // namespace
}  // namespace Util
