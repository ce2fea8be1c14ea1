// Windows: every name, long paths, drives.
#include "tests/e2e/harness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace e2e {
namespace {

// The list of the entries (components of their paths) in walk order: pre-order, siblings in
// byte order.
std::string SortedList(std::vector<std::pair<std::vector<std::string>, std::string>> entries,
                       char sep) {
  std::ranges::sort(entries);
  std::string list;
  for (const auto& [parts, digest] : entries) list += Join(parts, sep) + "|" + digest + "\r\n";
  return list;
}

// A plain Win32 path opens a device for these names, or drops the trailing dot or space.
TEST_F(E2eTest, NamesThatPlainWindowsPathsCannotReach) {
  std::vector<std::pair<std::vector<std::string>, std::string>> entries;
  for (const char* name : {"tr.", "sp ", "con", "nul.txt", "aux.c", "com1.txt", "CONIN$"}) {
    Write(std::string("config/") + name, "a");
    entries.push_back({{name}, kA});
  }
  Write("config/aux./prn/x", "abc");  // directories of such names are walked too
  entries.push_back({{"aux.", "prn", "x"}, kAbc});

  ExpectOutcome(Run({"./config"}), kDone, 0);
  EXPECT_EQ(Read("config/md5.txt"), SortedList(entries, config.separator));
}

// Deeper than MAX_PATH (260): Wine does not enforce the limit, so this guards the walk of
// deep trees rather than shows the limit.
TEST_F(E2eTest, TreeDeeperThanMaxPath) {
  std::vector<std::string> parts;
  std::string rel = "config";
  for (char c = 'a'; c < 'a' + 12; ++c) {
    parts.push_back(std::string(30, c));
    rel += "/" + parts.back();
  }
  Write(rel + "/leaf.txt", "a");
  parts.push_back("leaf.txt");
  ASSERT_GT(At(rel).string().size(), 300u);

  ExpectOutcome(Run({"./config"}), kDone, 0);
  EXPECT_EQ(Read("config/md5.txt"), Line(parts, kA));
}

// The Windows path of a directory of the test's, as Wine shows the Unix root: drive Z:.
std::string WindowsPath(const fs::path& path) {
  std::string text = "Z:" + path.string();
  std::ranges::replace(text, '/', '\\');
  return text;
}

TEST_F(E2eTest, ExtendedLengthArgumentWithTrailingSeparator) {
  if (!config.windows) GTEST_SKIP() << "a form of Windows paths";
  Write("config/a.txt", "a");
  Write("config/sub/b.txt", "abc");
  ExpectOutcome(Run({"\\\\?\\" + WindowsPath(At("config")) + "\\"}), kDone, 0);
  EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA) + Line({"sub", "b.txt"}, kAbc));
}

// "T:" is drive T:'s current directory, as every Windows program takes it, not its root.
TEST_F(E2eTest, DriveRelativeArgumentIsTheDrivesCurrentDirectory) {
  if (!config.windows) GTEST_SKIP() << "drive letters are Windows'";
  // Where tests/wine-run keeps its prefix; drive T: becomes the test's directory.
  const char* own = std::getenv("SUMWALK_WINEPREFIX");
  const char* tmp = std::getenv("TMPDIR");
  const fs::path prefix = own && *own ? fs::path(own)
                                      : fs::path(tmp ? tmp : "/tmp") / ("sumwalk-wineprefix-" + std::to_string(::getuid()));
  const fs::path devices = prefix / "dosdevices";
  ASSERT_TRUE(fs::is_directory(devices)) << "no Wine prefix at " << devices;
  const fs::path drive = devices / "t:";
  fs::remove(drive);
  fs::create_directory_symlink(base_, drive);
  Write("config/a.txt", "a");
  Write("config/sub/b.txt", "abc");

  const Outcome got = Run({"T:"}, {.cwd = "config/sub"});
  fs::remove(drive);

  ExpectOutcome(got, kDone, 0);
  EXPECT_EQ(Read("config/sub/md5.txt"), Line({"b.txt"}, kAbc));
  EXPECT_FALSE(fs::exists(At("md5.txt"))) << "the root of the drive was listed";
  EXPECT_FALSE(fs::exists(At("config/md5.txt")));
}

TEST_F(E2eTest, ExeDeclaresLongPathsInItsManifest) {
  if (!config.windows) GTEST_SKIP() << "a Windows program's manifest";
  const std::string exe = Read(config.sumwalk);
  EXPECT_NE(exe.find("<longPathAware"), std::string::npos);
  EXPECT_NE(exe.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
}

// A folder typed with its trailing backslash inside quotes, as many users do: by the system's
// rules for splitting a command line it arrives as D:\My Photos", or swallows what follows.
// cmd hands a batch file's command line to the program as it is written, without the
// redirection or what follows "&".
struct QuoteCase {
  const char* name;
  const char* line;  // of the batch file; {tool}, {check} and {dir} are Windows paths
  std::string out;   // of the batch file, at its start
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class QuoteTest : public E2eTest, public testing::WithParamInterface<QuoteCase> {};

TEST_P(QuoteTest, TrailingBackslashInQuotesEndsTheFolder) {
  if (!config.windows) GTEST_SKIP() << "Windows' rules for splitting a command line";
  const QuoteCase& c = GetParam();
  Write("My Photos/a.txt", "a");
  if (std::string_view(c.line).find("{check}") != std::string_view::npos) {
    ExpectOutcome(Run({"./My Photos"}), kDone, 0);
  }
  std::string line = c.line;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{tool}", WindowsPath(config.sumwalk)},
                                   {"{check}", WindowsPath(config.check)},
                                   {"{dir}", WindowsPath(At("My Photos"))},
                                   {"{log}", WindowsPath(At("log.txt"))}}) {
    for (std::size_t at; (at = line.find(key)) != std::string::npos;) line.replace(at, key.size(), value);
  }
  std::ofstream(At("run.bat"), std::ios::binary) << "@" << line << "\r\n";
  const Outcome got = Finish(Start({"/c", WindowsPath(At("run.bat"))}, {.program = "cmd.exe"}));
  EXPECT_EQ(got.status, 0) << got.out << got.err;
  EXPECT_EQ(got.out.substr(0, c.out.size()), c.out) << got.out;
  EXPECT_EQ(Read("My Photos/md5.txt"), Line({"a.txt"}, kA));
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuoteTest,
    testing::Values(QuoteCase{"AtTheEnd", R"("{tool}" "{dir}\")", kDone},
                    QuoteCase{"BeforeARedirection", R"("{tool}" "{dir}\" > "{log}")", ""},
                    QuoteCase{"BeforeAnotherCommand", R"("{tool}" "{dir}\" & echo done)",
                              std::string(kDone) + "done"},
                    QuoteCase{"BeforeTheList", R"("{check}" "{dir}\" "{dir}\md5.txt")", Summary(1, 0, 0, 0, 0, 0),
}),
    [](const testing::TestParamInfo<QuoteCase>& p) { return p.param.name; });

// A folder given with its trailing separator, as typed in quotes ("D:\x\") or as the menu of a
// drive's background gives its root ("C:\"), names its list with one separator.
TEST_F(E2eTest, ListOfAFolderGivenWithItsSeparatorIsNamedWithOne) {
  if (!config.windows) GTEST_SKIP() << "Windows' separators and drives";
  fs::create_directory(At("dir"));
  for (const std::string& dir : {WindowsPath(At("dir")) + "\\", std::string("C:\\")}) {
    SCOPED_TRACE(dir);
    std::ofstream(At("run.bat"), std::ios::binary) << "@\"" << WindowsPath(config.check) << "\" \"" << dir << "\"\r\n";
    ExpectOutcome(Finish(Start({"/c", WindowsPath(At("run.bat"))}, {.program = "cmd.exe"})),
                  "无法读取清单：" + dir + "md5.txt\n", 2, Why(dir + "md5.txt", "不存在"));
  }
}

// sumwalk-update's records in %LOCALAPPDATA%\sumwalk: a file in the folder's place, or in
// %LOCALAPPDATA%'s, is no folder, and a record that cannot be written is named as Windows
// writes paths, with one separator after a %LOCALAPPDATA% given with its own.
TEST_F(E2eTest, RecordsThatCannotBeKeptAreNamedAsWindowsNamesThem) {
  if (!config.windows || config.update.empty()) GTEST_SKIP() << "%LOCALAPPDATA%";
  Write("config/a.txt", "a");
  // %LOCALAPPDATA% is the Wine prefix's own: a batch file sets it.
  const auto update = [this](const std::string& local) {
    std::ofstream(At("run.bat"), std::ios::binary) << "@set LOCALAPPDATA=" << local << "\r\n@\""
                                                   << WindowsPath(config.update) << "\" config\r\n";
    return Finish(Start({"/c", WindowsPath(At("run.bat"))}, {.program = "cmd.exe"}));
  };
  const std::string kNotKept = "读取记录无法保存，下次运行会多读一些文件：";

  for (const char* file : {"local", "local/sumwalk"}) {
    SCOPED_TRACE(file);
    fs::remove_all(At("local"));
    Write(file, "");
    const Outcome got = update(WindowsPath(At("local")));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, kNotKept + Why(WindowsPath(At(file)), "不是文件夹"));
  }

  fs::remove_all(At("local"));
  fs::create_directory(At("local"));
  Outcome got = update(WindowsPath(At("local")));
  ASSERT_EQ(got.status, 0);
  ASSERT_EQ(got.err, "");
  const fs::path record = fs::directory_iterator(At("local/sumwalk"))->path();
  fs::remove(record);
  fs::create_directory(record);  // a record that can be neither read nor written
  got = update(WindowsPath(At("local")) + "\\");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "读取记录的位置是一个文件夹，每次运行都会读取全部文件，删除它即可：" + WindowsPath(record) + "\n");
  EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA));

  // A relative one would put the record wherever the run stands, into the tree itself.
  for (const char* relative : {".", "config"}) {
    SCOPED_TRACE(relative);
    got = update(relative);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, kNotKept + Why("缓存文件夹", "不存在"));
    EXPECT_FALSE(fs::exists(At("sumwalk")) || fs::exists(At("config/sumwalk")));
    EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA));
  }
}

// Only the user's own record is read: one in a folder whose access list lets others write is
// not, and the run reads everything (Wine keeps such a list as the folder's mode).
TEST_F(E2eTest, ARecordFolderOthersMayWriteIsNeverRead) {
  if (!config.windows || config.update.empty()) GTEST_SKIP() << "Windows' access lists";
  Write("config/a.txt", "a");
  fs::create_directories(At("local"));
  std::ofstream(At("run.bat"), std::ios::binary) << "@set LOCALAPPDATA=" << WindowsPath(At("local")) << "\r\n@\""
                                                 << WindowsPath(config.update) << "\" --reread=0 config\r\n";
  const auto update = [this] { return Finish(Start({"/c", WindowsPath(At("run.bat"))}, {.program = "cmd.exe"})); };
  LetTheTreeSettle();
  ASSERT_EQ(update().status, 0);
  const std::string kept = std::string(kDone) + "已读 0 个文件（0.0 MB，其中重读 0 个），沿用 1 个校验值\n";
  ExpectOutcome(update(), kept, 0);
  fs::permissions(At("local/sumwalk"), fs::perms(0777));
  ExpectOutcome(update(), std::string(kDone) + "已读 1 个文件（0.0 MB，其中重读 0 个），沿用 0 个校验值\n", 0,
                "读取记录不可信，已读取全部文件：" + Why(WindowsPath(At("local/sumwalk")), "其他用户可以写入"));
}

// A list named like a device is a file of that name, or nothing: never the device, which
// would read as an empty list (every file new) or hang.
TEST_F(E2eTest, ListNamedLikeADevice) {
  if (!config.windows) GTEST_SKIP() << "Windows' device names";
  Write("config/a.txt", "a");
  ExpectOutcome(Run({"./config"}), kDone, 0);
  for (const char* name : {"nul.txt", "nul", "aux.lst", "com1.lst"}) {
    SCOPED_TRACE(name);
    const Outcome missing = Check({"./config", name});
    EXPECT_EQ(missing.out, "无法读取清单：" + std::string(name) + "\n");
    EXPECT_EQ(missing.status, 2);
    fs::copy_file(At("config/md5.txt"), At(name));
    ExpectOutcome(Check({"./config", name}), Summary(1, 0, 0, 0, 0, 0), 0);
    fs::remove(At(name));
  }
}

// "/?" is the first thing a Windows user types: the help of every command.
TEST_F(E2eTest, SlashQuestionMarkAsksForHelp) {
  if (!config.windows) GTEST_SKIP() << "a Windows convention";
  EXPECT_EQ(Run({"/?"}).err, Usage());
  const Outcome check = Check({"/?"});
  EXPECT_EQ(check.status, 0);
  EXPECT_TRUE(check.out.starts_with("用法：sumwalk-check")) << check.out;
  if (!config.update.empty()) {
    const Outcome update = Finish(Start({"/?"}, {.program = config.update}));
    EXPECT_EQ(update.status, 0);
    EXPECT_TRUE(update.out.starts_with("用法：sumwalk-update")) << update.out;
  }
}

// The programs after it in the same console meet it as it was: escape sequences are turned
// on for the tool's own output only.
TEST_F(E2eTest, ConsoleModesAreGivenBack) {
  if (!config.windows || config.console_probe.empty()) GTEST_SKIP() << "a Windows console";
  Write("config/a.txt", "a");
  const std::string probe = "@\"" + WindowsPath(config.console_probe) + "\"\r\n";
  std::ofstream(At("run.bat"), std::ios::binary)
      << probe << "@\"" << WindowsPath(config.sumwalk) << "\" config\r\n" << probe
      << "@\"" << WindowsPath(config.check) << "\" config\r\n" << probe;
  Outcome got = Finish(Start({"/c", WindowsPath(At("run.bat"))}, {.terminal = true, .program = "cmd.exe"}));
  got.out = Plain(got.out);
  EXPECT_EQ(got.status, 0) << got.out;
  std::vector<std::string> modes;
  for (const std::string& row : Screen(got.out)) {
    if (row.starts_with("modes ")) modes.push_back(row);
  }
  ASSERT_EQ(modes.size(), 3u) << got.out;
  EXPECT_EQ(modes[1], modes[0]) << "sumwalk left the console changed";
  EXPECT_EQ(modes[2], modes[0]) << "sumwalk-check left the console changed";
  // The modes have escapes off to begin with, or nothing here could show a change.
  const unsigned long out = std::stoul(modes[0].substr(6));
  EXPECT_EQ(out & 4, 0u) << "the console starts with escape sequences on: " << modes[0];
}

// The Linux process of the Windows program whose command line matches `pattern`, or -1.
pid_t FindProcess(const std::string& pattern) {
  FILE* found = ::popen(("pgrep -f '" + pattern + "'").c_str(), "r");
  if (found == nullptr) return -1;
  int pid = -1;
  if (std::fscanf(found, "%d", &pid) != 1) pid = -1;
  ::pclose(found);
  return pid;
}

// Ctrl+C (Wine turns SIGINT into it) in the first second of a run, before the progress line,
// and while it shows: the console is left as it was, its modes and its screen.
TEST_F(E2eTest, CtrlCLeavesTheConsoleAsItWas) {
  if (!config.windows || config.console_probe.empty()) GTEST_SKIP() << "a Windows console";
  // Some seven seconds of walk, warm: still at it when Ctrl+C comes, however fast the machine.
  for (int d = 0; d < 60; ++d) {
    for (int i = 0; i < 1000; ++i) Write("config/d" + std::to_string(d) + "/" + Numbered('f', i), "a");
  }
  const std::string probe = "@\"" + WindowsPath(config.console_probe) + "\"\r\n";
  std::ofstream(At("run.bat"), std::ios::binary)
      << probe << "@\"" << WindowsPath(config.sumwalk) << "\" \"" << WindowsPath(At("config")) << "\"\r\n" << probe;
  const std::string pattern = "[s]umwalk.exe .*" + base_.filename().string();  // not pgrep's own shell
  struct Moment {
    bool line;  // once the progress line shows, else once the program runs
    int ms;     // after that
  };
  for (const Moment m : {Moment{false, 200}, Moment{false, 500}, Moment{true, 0}, Moment{true, 200}, Moment{true, 500}}) {
    SCOPED_TRACE("Ctrl+C " + std::to_string(m.ms) + " ms after " + (m.line ? "the line shows" : "the start"));
    Child child = Start({"/c", WindowsPath(At("run.bat"))}, {.terminal = true, .program = "cmd.exe", .warm = true});
    pid_t tool = -1;
    for (int tries = 0; tries < 3000 && (tool = FindProcess(pattern)) < 0; ++tries) ::usleep(10000);
    ASSERT_GT(tool, 0) << "sumwalk.exe never started";
    if (m.line) {
      ASSERT_TRUE(WaitForOutput(child, "个文件")) << "no progress line:\n" << Plain(child.out_so_far);
    }
    ::usleep(static_cast<useconds_t>(m.ms) * 1000);
    ASSERT_EQ(::kill(tool, SIGINT), 0);
    const std::string shown = Plain(Finish(child).out);
    ASSERT_EQ(shown.find("写入md5文件完成"), std::string::npos) << "the run ended before Ctrl+C";
    std::vector<std::string> modes;
    for (const std::string& row : Screen(shown)) {
      EXPECT_EQ(row.find("个文件"), std::string::npos) << "the progress line stayed:\n" << shown;
      if (row.starts_with("modes ")) modes.push_back(row);
    }
    ASSERT_EQ(modes.size(), 2u) << shown;
    EXPECT_EQ(modes[1], modes[0]) << "the console's modes were left changed";
  }
}

// The classic console gives every UTF-16 unit a cell, a combining mark too: a progress line
// counted as a terminal counts it would wrap and leave a row behind at every update.
TEST_F(E2eTest, ProgressLineOfCombiningMarksFitsTheConsole) {
  if (!config.windows) GTEST_SKIP() << "a Windows console";
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += "e\xcc\x81";
  // Long enough under Wine for the line to show, also on a fast machine.
  for (int d = 0; d < 50; ++d) {
    for (int i = 0; i < 1000; ++i) Write("config/" + accents + std::to_string(d) + "/" + Numbered('f', i), "a");
  }
  const Outcome got = Run({"./config"}, {.terminal = true, .no_check = true, .columns = 80});
  const std::string shown = Plain(got.out);
  EXPECT_EQ(got.status, 0);
  ASSERT_NE(shown.find("个文件"), std::string::npos) << "no progress line: the run was too quick\n" << shown;
  // Wine's console wraps a line too long for it with a line end of its own.
  EXPECT_EQ(std::ranges::count(shown, '\n'), 1) << "the line wrapped:\n" << shown;
  EXPECT_EQ(Screen(shown, 80), std::vector<std::string>{"写入md5文件完成 ：）"}) << shown;
}

// Started from Explorer, the tool has a console to itself, which closes with it: it asks for a
// key and waits, so that the result can be read. Started by anything else it never waits: Task
// Scheduler, a service or pythonw give it a console of its own too, often hidden, where no one
// would press a key; nor in a console without a window, whoever started it. (Under Wine the
// console is the terminal it was started from, which stays: the test build is told otherwise.)
struct PauseCase {
  const char* name;
  std::string parent;  // the launcher's name; "" for the test itself, "cmd.exe" for a batch file
  bool terminal;       // or its output redirected
  bool waits;
  bool no_window = false;  // the launcher gives it a console without a window, and shows it
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class PauseTest : public E2eTest, public testing::WithParamInterface<PauseCase> {};

TEST_P(PauseTest, WaitsForAKeyOnlyWhenExplorerStartedIt) {
  if (!config.windows || config.seams.empty() || config.launcher.empty()) GTEST_SKIP() << "a Windows console";
  const PauseCase& c = GetParam();
  Write("config/a.txt", "a");
  constexpr std::string_view kAsk = "按任意键关闭窗口";
  RunOptions options = {.terminal = c.terminal, .env = {"SUMWALK_SEAM=console-outlives:fail"}, .program = config.seams};
  std::vector<std::string> args = {"./config"};
  if (c.parent == "cmd.exe") {
    std::ofstream(At("run.bat"), std::ios::binary) << "@\"" << WindowsPath(config.seams) << "\" config\r\n";
    args = {"/c", WindowsPath(At("run.bat"))};
    options.program = c.parent;
  } else if (!c.parent.empty()) {
    fs::copy_file(config.launcher, At(c.parent));
    args.insert(args.begin(), WindowsPath(config.seams));
    // The list is there once the tool has looked at its console: the launcher shows it then.
    if (c.no_window) args.insert(args.begin(), {"--no-window", "config\\md5.txt"});
    options.program = At(c.parent).string();
  }
  options.input = c.no_window;
  Child child = Start(args, options);
  // It asks, or it ends: either way it has said all it has to say. A key answers the question.
  const bool asked = WaitForOutput(child, kAsk);
  if (asked) {
    ASSERT_EQ(::write(c.no_window ? child.in : child.out, "x", 1), 1);
  }
  const Outcome got = Finish(std::move(child));
  const std::string shown = Plain(got.out) + got.err;
  EXPECT_EQ(asked, c.waits) << shown;
  EXPECT_EQ(got.status, 0) << shown;
  const std::size_t done = shown.find("写入md5文件完成");
  // Unseen, a tool that does not wait may end before the launcher shows its console.
  if (!c.no_window || c.waits) {
    EXPECT_NE(done, std::string::npos) << shown;
  }
  if (c.waits) {
    EXPECT_LT(done, shown.find(kAsk)) << shown;
  }
  EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PauseTest,
    testing::Values(PauseCase{"FromExplorer", "explorer.exe", true, true},
                    PauseCase{"FromExplorerInCapitals", "EXPLORER.EXE", true, true},
                    // Task Scheduler, a service, pythonw: a console of its own all the same.
                    PauseCase{"FromAnotherProgram", "other.exe", true, false},
                    PauseCase{"FromAProgramOfALongerName", "myexplorer.exe", true, false},
                    PauseCase{"FromNoWindowsProgram", "", true, false},
                    PauseCase{"FromCmd", "cmd.exe", true, false},
                    PauseCase{"FromExplorerInAConsoleWithoutAWindow", "explorer.exe", false, false, true},
                    PauseCase{"Redirected", "", false, false}),
    [](const testing::TestParamInfo<PauseCase>& p) { return p.param.name; });

struct KillCase {
  const char* name;
  const char* seam;  // where the test build of the tool stops, or fails
  std::string out;   // "" when it is killed there
  bool leftover;     // whether its temporary list may stay
  bool read_only = false;  // the old list
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class TemporaryListTest : public E2eTest, public testing::WithParamInterface<KillCase> {};

// The temporary list is the system's to delete from the moment the tool marks it, until the
// rename through its own handle; a list that cannot be marked is not written.
TEST_P(TemporaryListTest, OldListStandsAndNoListIsLeftBehind) {
  if (!config.windows || config.seams.empty()) GTEST_SKIP() << "the Windows build made to stop";
  const KillCase& c = GetParam();
  Write("config/a.txt", "a");
  Write("config/md5.txt", "old\r\n");
  if (c.read_only) Chmod("config/md5.txt", 0444);  // as Wine keeps the attribute
  std::string seam = c.seam;
  if (seam.ends_with(":stop:")) seam += WindowsPath(At("stopped"));
  Child child = Start({"./config"}, {.env = {"SUMWALK_SEAM=" + seam}, .program = config.seams});
  if (c.out.empty()) {
    ASSERT_TRUE(WaitFor(At("stopped"))) << "the tool never reached " << c.seam;
    ASSERT_EQ(TemporaryLists(At("config")).size(), 1u) << "no temporary list to leave behind";
    ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
    EXPECT_EQ(Finish(child).status, 128 + SIGKILL);
  } else {
    ExpectOutcome(Finish(child), c.out, 1, Why("md5.txt", "没有权限"));
  }
  EXPECT_EQ(Read("config/md5.txt"), "old\r\n");
  if (!c.leftover) {
    EXPECT_EQ(TemporaryLists(At("config")), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TemporaryListTest,
    testing::Values(
        // Killed after the list was written and closed, right before the rename.
        KillCase{"KilledBeforeTheRename", "commit:stop:", "", false},
        KillCase{"NotMarkedForDeletion", "delete-on-close:fail", "文件打开失败\n写入md5文件失败:(\n", false},
        // Refused where the old list is read-only: no permission. (Where the list could be
        // deleted, only another program holding it refuses the rename: see HeldFileTest.)
        KillCase{"RenameRefusedOverAReadOnlyList", "rename:fail", "写入md5文件出错\n写入md5文件失败:(\n", false, true}),
    [](const testing::TestParamInfo<KillCase>& p) { return p.param.name; });

// A list held open elsewhere for a moment (here by another run, stopped between its rename
// and closing its new list) is replaced once it is let go.
TEST_F(E2eTest, ListHeldOpenForAMomentIsReplacedOnceLetGo) {
  if (!config.windows || config.seams.empty()) GTEST_SKIP() << "the Windows build made to stop";
  Write("config/a.txt", "a");
  Child holder = Start({"./config"}, {.env = {"SUMWALK_SEAM=renamed:stop:" + WindowsPath(At("held"))},
                                      .program = config.seams});
  ASSERT_TRUE(WaitFor(At("held"))) << "the first run never renamed its list";
  Write("config/b.txt", "b");
  Child second = Start({"./config"}, {.env = {"SUMWALK_SEAM=commit:mark:" + WindowsPath(At("renaming"))},
                                      .program = config.seams});
  const bool renaming = WaitFor(At("renaming"));
  // Its first tries are refused while the list is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::kill(holder.pid, SIGKILL), 0);
  EXPECT_EQ(Finish(holder).status, 128 + SIGKILL);
  ASSERT_TRUE(renaming) << "the second run never came to its rename";
  ExpectOutcome(Finish(second), kDone, 0);
  EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA) + Line({"b.txt"}, "92eb5ffee6ae2fec3ad71c777531578f"));
  EXPECT_EQ(TemporaryLists(At("config")), std::vector<std::string>{});
}

// A list that another program holds cannot be replaced: the reason is that it is in use, in
// the words Windows uses, not a missing permission. So with sumwalk-update's record. Viewers
// and editors share neither deletion nor renaming; virus scanners and the search indexer
// share everything, and a program that maps a file holds it with no handle open at all: NTFS
// refuses a rename onto it all the same, as access denied.
class HeldFileTest : public E2eTest, public testing::WithParamInterface<const char*> {
 protected:
  // Runs `run` while the holder holds `file` in its way.
  void WhileHeld(const fs::path& file, const std::function<void()>& run) {
    fs::remove(At("held"));
    Child holder = Start({WindowsPath(file), WindowsPath(At("held")), GetParam()}, {.program = config.holder});
    ASSERT_TRUE(WaitFor(At("held"))) << "the holder never took " << file;
    run();
    ASSERT_EQ(::kill(holder.pid, SIGKILL), 0);
    EXPECT_EQ(Finish(holder).status, 128 + SIGKILL);
  }
};

TEST_P(HeldFileTest, IsInUse) {
  if (!config.windows || config.holder.empty()) GTEST_SKIP() << "Windows' sharing of open files";
  constexpr std::string_view kInUse = "另一个程序正在使用此文件";
  Write("config/a.txt", "a");
  Write("config/md5.txt", "old\r\n");
  WhileHeld(At("config/md5.txt"), [&] {
    for (const std::string& program : {config.sumwalk, config.update}) {
      SCOPED_TRACE(program);
      ExpectOutcome(Finish(Start({"./config"}, {.program = program})), "写入md5文件出错\n写入md5文件失败:(\n", 1,
                    Why("md5.txt", std::string(kInUse)));
      EXPECT_EQ(Read("config/md5.txt"), "old\r\n");
      EXPECT_EQ(TemporaryLists(At("config")), std::vector<std::string>{});
    }
  });

  fs::create_directory(At("local"));
  std::ofstream(At("run.bat"), std::ios::binary) << "@set LOCALAPPDATA=" << WindowsPath(At("local")) << "\r\n@\""
                                                 << WindowsPath(config.update) << "\" config\r\n";
  const auto update = [this] { return Finish(Start({"/c", WindowsPath(At("run.bat"))}, {.program = "cmd.exe"})); };
  ASSERT_EQ(update().err, "");
  const fs::path record = fs::directory_iterator(At("local/sumwalk"))->path();
  WhileHeld(record, [&] {
    const Outcome got = update();
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "读取记录无法保存，下次运行会多读一些文件：" + Why(WindowsPath(record), std::string(kInUse)));
  });
  EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA));
}

INSTANTIATE_TEST_SUITE_P(Ways, HeldFileTest, testing::Values("keep", "share", "map"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

// A file that another program holds without sharing it cannot be read: it is listed without
// a digest, and every program says which file and why, in the words Windows uses.
TEST_F(E2eTest, AFileHeldWithoutSharingIsNamed) {
  if (!config.windows || config.holder.empty()) GTEST_SKIP() << "Windows' sharing of open files";
  const std::string in_use = "另一个程序正在使用此文件";
  Write("config/a.txt", "a");
  Write("config/held.txt", "abc");
  ExpectOutcome(Run({"./config"}), kDone, 0);
  fs::remove(At("held"));
  Child holder = Start({WindowsPath(At("config/held.txt")), WindowsPath(At("held")), "alone"}, {.program = config.holder});
  ASSERT_TRUE(WaitFor(At("held"))) << "the holder never took the file";
  ExpectOutcome(Check({"./config"}), "无法读取：held.txt：" + in_use + "\n" + Summary(1, 0, 1, 0, 0, 0), 1);
  for (const std::string& program : {config.sumwalk, config.update}) {
    SCOPED_TRACE(program);
    ExpectOutcome(Finish(Start({"./config"}, {.env = {"XDG_CACHE_HOME=" + At("cache").string()}, .program = program})),
                  program == config.sumwalk ? std::string(kDone) : kDone + std::string("已读 1 个文件（0.0 MB，其中重读 0 个），沿用 0 个校验值\n"),
                  0, Why("held.txt", in_use));
    EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA) + Line({"held.txt"}, ""));
  }
  ASSERT_EQ(::kill(holder.pid, SIGKILL), 0);
  EXPECT_EQ(Finish(holder).status, 128 + SIGKILL);
  // The check then counts it, and says what it counts.
  ExpectOutcome(Check({"./config"}), Summary(1, 0, 0, 0, 0, 0, 1), 0, Unverified(1));
}

// The list is flushed once it has its name, so that the name is on disk too.
TEST_F(E2eTest, ListIsFlushedUnderItsName) {
  if (!config.windows) GTEST_SKIP() << "Windows renames through the open file";
  Write("config/a.txt", "a");
  ExpectOutcome(Run({"./config"}, {.shim = true, .env = {"SHIM_LOG=" + At("log").string()}}), kDone, 0);
  EXPECT_NE(Read("log").find("fsync " + At("config/md5.txt").string() + "\n"), std::string::npos)
      << Read("log");
}

}  // namespace
}  // namespace e2e
