/*
 * Turns a failed operation's path and cause into Chinese messages for the console. ReasonLine
 * builds the line that names path and reason, and TellWhy prints it. The functions for a failed
 * walk and a failed write print their general lines first and end with that reason.
 */
#include "Util/reasons.h"

#include "platform/console.h"
#include "platform/errors.h"
#include "text/columns.h"

namespace Util {

namespace {

// The tool's words for a cause; none for the rest, which the system words.
const char* WordsFor(platform::Cause cause) {
  // There is no default, so a cause outside the list falls to the last return and, like kOther,
  // gets the system's text.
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
    case platform::Cause::kOther: return nullptr;
  }
  return nullptr;
}

}  // namespace

// Path and system text pass through text::Escaped, the fixed words do not. A missing a.txt gives
// "a.txt：不存在" and a newline.
std::string ReasonLine(const platform::PathError& error) {
  const char* words = WordsFor(platform::CauseOf(error.cause));
  const std::string reason = words ? words : text::Escaped(platform::SystemText(error.cause));
  return text::Escaped(error.path) + "：" + reason + "\n";
}

void TellWhy(const platform::PathError& error) { platform::PrintError(ReasonLine(error)); }

void TellWalkFailed(const platform::PathError& error) {
  platform::PrintLine("指定路径错误");
  TellWhy(error);
}

void TellWriteFailed(const WriteFailure& failure) {
  switch (failure.step) {
    case WriteFailure::kOpen:
      platform::PrintLine("文件打开失败");
      break;
    case WriteFailure::kWrite:
      platform::PrintLine("写入md5文件出错");
      // A close that failed after a failed write adds its own line; the reason printed last is
      // still failure.error.
      if (failure.close_failed) platform::PrintLine("文件关闭失败");
      break;
    case WriteFailure::kClose:
      platform::PrintLine("文件关闭失败");
      break;
    case WriteFailure::kCommit:
      platform::PrintLine("写入md5文件出错");
      break;
  }
  platform::PrintLine("写入md5文件失败:(");
  TellWhy(failure.error);
}

}  // namespace Util
