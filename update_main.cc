// sumwalk-update DIR: writes DIR/md5.txt as sumwalk does, reading only the files it cannot
// prove unchanged since it last read them.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Util/make_list.h"
#include "front/reasons.h"
#include "update/record.h"
#include "update/tidy.h"
#include "front/flags.h"
#include "front/help.h"
#include "front/messages.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/state.h"
#include "text/columns.h"

namespace {

namespace messages = front::messages;

constexpr front::Option kOptions[] = {{"reread", true}, {"list", true}};
constexpr int kDamaged = 3;  // the exit status of a run that found damaged files

bool Distrusted(const platform::Error& error) {
  const platform::Cause cause = platform::CauseOf(error);
  return cause == platform::Cause::kNotOwn || cause == platform::Cause::kOpenToOthers || cause == platform::Cause::kLink;
}

using Folder = platform::PathResult<std::unique_ptr<platform::StateFolder>>;

// One line on standard error for each thing the user should know of the record: why it was
// not read, or could not be kept, and where the times of a file system prove less.
void TellAboutTheRecord(const Folder& folder, const std::optional<update::Record>& record) {
  if (!folder) {
    platform::PrintError(Distrusted(folder.error().cause) ? messages::kRecordDistrusted : messages::kRecordNotKept);
    front::TellWhy(folder.error());
    return;
  }
  if (record->distrust()) {
    platform::PrintError(messages::kRecordDistrusted);
    front::TellWhy({*record->distrust(), record->path()});
  }
  if (const auto& replaced = record->replaced()) {
    const bool link = platform::CauseOf(*replaced) == platform::Cause::kLink;
    platform::PrintError(std::string(link ? messages::kRecordWasLink : messages::kRecordWasSpecial) +
                         text::Escaped(record->path()) + "\n");
  }
  if (record->set_aside()) {
    platform::PrintError(std::string(record->set_aside_damaged() ? messages::kRecordDamagedAside : messages::kRecordSetAside) +
                         text::Escaped(record->path()) + "\n");
  }
  if (record->failure() && platform::CauseOf(*record->failure()) == platform::Cause::kAFolder) {
    platform::PrintError(std::string(messages::kRecordIsAFolder) + text::Escaped(record->path()) + "\n");
  } else if (record->failure()) {
    platform::PrintError(messages::kRecordNotKept);
    front::TellWhy({*record->failure(), record->path()});
  }
  for (const std::string& label : record->WithoutChangeTime()) {
    platform::PrintError(messages::Untimed(label) + "\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetUpProcess();
  const std::vector<std::string> args = platform::ProcessArgs(argc, argv);
  const front::CommandScan scan = front::ScanCommand(
      {.program = "sumwalk-update", .usage = front::kUpdateUsage, .help = front::kUpdateHelp, .options = kOptions, .most_positional = 1}, args);
  if (const auto answered = front::Answer(scan)) return *answered;
  int share = update::Record::kDefaultShare;
  if (const auto value = scan.line.Value("reread")) {
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), share);
    if (error != std::errc() || end != value->data() + value->size() || share < 0 || share > 100) {
      platform::PrintError("invalid value \"" + text::Escaped(*value) + "\" for flag -reread: 应为 0 到 100 的整数\n" +
                           std::string(front::kUpdateUsage));
      return 2;
    }
  }

  // Where the tree cannot be written: the list kept elsewhere.
  std::optional<std::string> list;
  if (const auto value = scan.line.Value("list")) {
    if (value->empty()) {
      platform::PrintError("flag needs an argument: -list\n" + std::string(front::kUpdateUsage));
      return 2;
    }
    list.emplace(*value);
  }

  const std::vector<std::string>& positional = scan.line.positional;
  const std::string dirName = positional.empty() ? std::string() : positional[0];
  if (dirName.empty()) {
    front::HintNoDirectory("sumwalk-update");
    return front::Ended(0, 1);
  }

  // Without a place for the record, or one that is not the user's own, the run reads
  // everything, as sumwalk does.
  const Folder folder = platform::OpenStateFolder();
  platform::Disk& disk = platform::SystemDisk();
  std::optional<update::Record> record;
  if (folder) {
    // What no run can use any more goes first: the walk may pass through the folder.
    update::Tidy(**folder, disk,
                 std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    record.emplace(**folder, disk);
    record->ReadAgain(share);
  }
  front::Progress progress(front::ConsoleScreen());
  Util::FileReader reader(progress);
  if (const int status = Util::MakeList(dirName, disk, reader, record ? &*record : nullptr, list)) {
    return front::Ended(status, 1);
  }
  platform::PrintLine(messages::ReadCounts(reader.files_read(), reader.bytes_read(), record ? record->read_again() : 0,
                                           reader.files_known()));
  TellAboutTheRecord(folder, record);
  if (!record || record->damaged().empty()) return front::Ended(0, 1);
  for (const std::string& path : record->damaged()) platform::PrintError(std::string(messages::kDamaged) + text::Escaped(path) + "\n");
  return front::Ended(kDamaged, 1);
}
