#include "front/reasons.h"

#include "front/messages.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "text/columns.h"

namespace front {

namespace {

// The tool's words for a cause; none for the rest, which the system words.
const char* WordsFor(platform::Cause cause) {
  switch (cause) {
    case platform::Cause::kMissing: return "不存在";
    case platform::Cause::kDenied: return "没有权限";
    case platform::Cause::kInUse: return "另一个程序正在使用此文件";  // as Windows says it
    case platform::Cause::kNotAFolder: return "不是文件夹";
    case platform::Cause::kAFolder: return "是文件夹";
    case platform::Cause::kLinkLoop: return "链接循环";
    case platform::Cause::kMoved: return "遍历期间被移走或替换";
    case platform::Cause::kNotRegular: return "不是普通文件";
    case platform::Cause::kFull: return "磁盘已满";
    case platform::Cause::kReadOnly: return "只读";
    case platform::Cause::kNotOwn: return "属于其他用户";
    case platform::Cause::kOpenToOthers: return "其他用户可以写入";
    case platform::Cause::kLink: return "是链接";
    case platform::Cause::kOther: return nullptr;
  }
  return nullptr;
}

}  // namespace

std::string ReasonLine(const platform::PathError& error) {
  const char* words = WordsFor(platform::CauseOf(error.cause));
  const std::string reason = words ? words : text::Escaped(platform::SystemText(error.cause));
  return text::Escaped(error.path) + "：" + reason + "\n";
}

void TellWhy(const platform::PathError& error) { platform::PrintError(ReasonLine(error)); }

void HintNoDirectory(std::string_view program, bool red) {
  // Red, and deliberately not reset afterwards.
  platform::PrintLine((red ? "\033[31m " : "") + std::string(messages::kNameAFolder) + std::string(program) + "  ./config");
}

void TellWalkFailed(const platform::PathError& error) {
  platform::PrintLine(messages::kWalkFailed);
  TellWhy(error);
}

void TellWriteFailed(const Util::WriteFailure& failure) {
  switch (failure.step) {
    case Util::WriteFailure::kOpen:
      platform::PrintLine(messages::kOpenFailed);
      break;
    case Util::WriteFailure::kWrite:
      platform::PrintLine(messages::kWriteError);
      if (failure.close_failed) platform::PrintLine(messages::kCloseFailed);
      break;
    case Util::WriteFailure::kClose:
      platform::PrintLine(messages::kCloseFailed);
      break;
    case Util::WriteFailure::kCommit:
      platform::PrintLine(messages::kWriteError);
      break;
  }
  platform::PrintLine(messages::kWriteFailed);
  TellWhy(failure.error);
}

}  // namespace front
