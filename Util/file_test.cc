#include "Util/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ranges>
#include <string>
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
    bool unlistable = false;
    std::optional<std::size_t> read_fails_after;  // bytes delivered before the read error
  };

  std::map<std::string, Node> nodes;
  std::vector<std::string> listed;  // directories listed, in order
  std::vector<std::string> hashed;  // files hashed, in order

  bool create_fails = false;
  std::optional<std::size_t> write_fails_after;  // bytes accepted before a write fails
  bool sync_fails = false;
  bool close_fails = false;
  bool commit_fails = false;
  std::vector<std::string> ops;  // what happened to the replacement file
  bool temp_exists = false;

  void Dir(const std::string& path, bool unlistable = false) {
    nodes[path] = Node{.dir = true, .content = {}, .unlistable = unlistable, .read_fails_after = {}};
  }
  void File(const std::string& path, std::string content) {
    nodes[path] = Node{.dir = false, .content = std::move(content), .unlistable = false, .read_fails_after = {}};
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

  platform::Result<std::vector<platform::DirEntry>> ListDir(const std::string& dir) override {
    listed.push_back(dir);
    auto it = nodes.find(Normal(dir));
    if (it == nodes.end() || !it->second.dir || it->second.unlistable) {
      return platform::Fail(std::make_error_code(std::errc::permission_denied));
    }
    const std::string prefix = it->first + kPathSeparator;
    std::vector<platform::DirEntry> entries;
    for (const auto& [path, node] : nodes) {
      if (!path.starts_with(prefix)) continue;
      std::string name = path.substr(prefix.size());
      if (name.find(kPathSeparator) != std::string::npos) continue;
      entries.push_back({name, node.dir});
    }
    std::ranges::reverse(entries);  // the system gives no order either
    return entries;
  }

  platform::Status HashFile(const std::string& path, platform::Md5& md5) override {
    hashed.push_back(path);
    auto it = nodes.find(Normal(path));
    if (it == nodes.end() || it->second.dir) {
      return platform::Fail(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    const Node& node = it->second;
    std::string_view content = node.content;
    if (node.read_fails_after) content = content.substr(0, *node.read_fails_after);
    md5.Update(std::as_bytes(std::span(content)));
    if (node.read_fails_after) return platform::Fail(std::make_error_code(std::errc::io_error));
    return {};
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
      disk_.File(Normal(target_), written_);
      committed_ = true;
      disk_.temp_exists = false;
      return {};
    }

   private:
    static platform::Status Io() { return platform::Fail(std::make_error_code(std::errc::io_error)); }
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
      const std::string& path) override {
    ops.push_back("create " + path);
    if (create_fails) return platform::Fail(std::make_error_code(std::errc::permission_denied));
    return std::make_unique<Replacement>(*this, path);
  }
};

constexpr char kEmpty[] = "d41d8cd98f00b204e9800998ecf8427e";
constexpr char kA[] = "0cc175b9c0f1b6a831c399e269772661";    // "a"
constexpr char kAbc[] = "900150983cd24fb0d6963f7d28e17f72";  // "abc"

class UtilTest : public testing::Test {
 protected:
  void SetUp() override { files.clear(); }
  std::vector<std::string> Files() const { return {files.begin(), files.end()}; }
  FakeDisk disk;
};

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

  auto result = GetFilesAndDirs("d", disk);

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
  EXPECT_EQ(std::vector<std::string>(result->begin(), result->end()), expected);
}

TEST_F(UtilTest, WalkSkipsOnlyFilesNamedExactlyLikeTheListOrTheTool) {
  disk.Dir("d");
  disk.Dir(P({"d", "s"}));
  disk.Dir(P({"d", "t"}));
  disk.Dir(P({"d", "t", "md5.txt"}));  // a directory of that name is walked
  disk.File(P({"d", "t", "md5.txt", "in"}), "a");
  for (const char* dir : {"d", "s"}) {
    const std::string base = dir == std::string("d") ? "d" : P({"d", "s"});
    for (const char* name : {"md5.txt", "sumwalk", "MD5.txt", "md5.TXT", "sumwalk.exe"}) {
      disk.File(P({base, name}), "a");
    }
  }

  ASSERT_TRUE(GetFilesAndDirs("d", disk).has_value());

  std::vector<std::string> listed;
  for (const std::string& line : files) listed.push_back(line.substr(0, line.find('|')));
  const std::vector<std::string> expected = {
      P({"d", "MD5.txt"}),      P({"d", "md5.TXT"}),      P({"d", "s", "MD5.txt"}),
      P({"d", "s", "md5.TXT"}), P({"d", "s", "sumwalk.exe"}), P({"d", "sumwalk.exe"}),
      P({"d", "t", "md5.txt", "in"}),
  };
  EXPECT_EQ(listed, expected);
}

TEST_F(UtilTest, WalkStopsAtFirstDirectoryThatCannotBeListed) {
  disk.Dir("d");
  disk.File(P({"d", "a"}), "a");
  disk.Dir(P({"d", "b"}), /*unlistable=*/true);
  disk.Dir(P({"d", "c"}));
  disk.File(P({"d", "c", "x"}), "a");

  EXPECT_FALSE(GetFilesAndDirs("d", disk).has_value());
  EXPECT_EQ(disk.listed, (std::vector<std::string>{"d", P({"d", "b"})}));
  EXPECT_FALSE(GetFilesAndDirs("missing", disk).has_value());
}

TEST_F(UtilTest, WalkOfEmptyDirectoryGivesNoLines) {
  disk.Dir("d");
  disk.File(P({"d", "md5.txt"}), "old");
  auto result = GetFilesAndDirs("d", disk);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->empty());
}

TEST_F(UtilTest, UnreadableFileGetsEmptyDigestEvenAfterPartOfItWasRead) {
  disk.Dir("d");
  disk.File(P({"d", "broken"}), std::string(100000, 'x'));
  disk.nodes[P({"d", "broken"})].read_fails_after = 40000;
  disk.File(P({"d", "fine"}), "abc");

  ASSERT_TRUE(GetFilesAndDirs("d", disk).has_value());
  EXPECT_EQ(Files(), (std::vector<std::string>{P({"d", "broken"}) + "|\r\n",
                                               P({"d", "fine"}) + "|" + kAbc + "\r\n"}));
}

TEST_F(UtilTest, TrailingSeparatorInDirectoryIsKept) {
  const std::string dir = std::string("d") + kPathSeparator;
  disk.Dir("d");
  disk.Dir(P({"d", "s"}));
  disk.File(P({"d", "s", "x"}), "a");

  ASSERT_TRUE(GetFilesAndDirs(dir, disk).has_value());
  ASSERT_TRUE(WriteMd5File(dir, files, disk).has_value());

  EXPECT_EQ(Files(), std::vector<std::string>{P({"d", "", "s", "x"}) + "|" + kA + "\r\n"});
  EXPECT_EQ(disk.ops.front(), "create " + P({"d", "", "md5.txt"}));
  EXPECT_EQ(disk.nodes[P({"d", "md5.txt"})].content, P({"s", "x"}) + "|" + kA + "\r\n");
}

TEST_F(UtilTest, WriterReplacesOldListWithRelativeLines) {
  disk.Dir("d");
  disk.File(P({"d", "md5.txt"}), "old content that is longer than the new one\r\n");
  const std::vector<std::string> lines = {
      P({"d", "a.txt"}) + "|" + kA + "\r\n",
      P({"d", "sub", "b.txt"}) + "|" + kAbc + "\r\n",
      P({"d", "locked"}) + "|\r\n",
      "elsewhere|\r\n",  // no prefix: written as it is
  };

  testing::internal::CaptureStdout();
  const bool ok = WriteMd5File("d", lines, disk).has_value();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_TRUE(ok);
  const std::string expected = std::string("a.txt|") + kA + "\r\n" + P({"sub", "b.txt"}) +
                               "|" + kAbc + "\r\nlocked|\r\nelsewhere|\r\n";
  EXPECT_EQ(disk.nodes[P({"d", "md5.txt"})].content, expected);
  EXPECT_EQ(disk.ops,
            (std::vector<std::string>{"create " + P({"d", "md5.txt"}),
                                      "write " + std::to_string(expected.size()), "sync",
                                      "close", "commit"}));
}

TEST_F(UtilTest, WriterOfEmptyListLeavesEmptyFile) {
  disk.Dir("d");
  disk.File(P({"d", "md5.txt"}), "old");
  ASSERT_TRUE(WriteMd5File("d", {}, disk).has_value());
  EXPECT_EQ(disk.nodes[P({"d", "md5.txt"})].content, "");
}

TEST_F(UtilTest, WriterPassesDataOnInFullBuffers) {
  disk.Dir("d");
  std::vector<std::string> lines(300, P({"d", "file-name"}) + "|" + kA + "\r\n");
  const std::size_t line_size = lines[0].size() - 2;  // without "d" and the separator

  ASSERT_TRUE(WriteMd5File("d", lines, disk).has_value());

  const std::size_t total = 300 * line_size;
  std::vector<std::string> expected = {"create " + P({"d", "md5.txt"})};
  for (std::size_t left = total; left > 0; left -= std::min<std::size_t>(left, 4096)) {
    expected.push_back("write " + std::to_string(std::min<std::size_t>(left, 4096)));
  }
  expected.insert(expected.end(), {"sync", "close", "commit"});
  EXPECT_EQ(disk.ops, expected);
  EXPECT_EQ(disk.nodes[P({"d", "md5.txt"})].content.size(), total);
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
  fault.inject(disk);
  std::vector<std::string> lines(fault.lines, P({"d", "file-name"}) + "|" + kA + "\r\n");

  testing::internal::CaptureStdout();
  const bool ok = WriteMd5File("d", lines, disk).has_value();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), fault.messages);

  EXPECT_FALSE(ok);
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
    [](const testing::TestParamInfo<WriteFault>& info) { return info.param.name; });

}  // namespace
}  // namespace Util
