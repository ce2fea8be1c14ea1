/*
 * Turns a platform error into what a person or a script is told of it. Two switches over the cause
 * supply a Chinese phrase or a plain ASCII word; the phrase, put after the escaped path, makes the
 * line for standard error. The functions for a failed walk or write print their messages on
 * standard output first. Ended belongs after all other output, since it asks whether an earlier
 * write to standard output failed.
 */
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
    case platform::Cause::kChanged: return "读取期间被改动";
    case platform::Cause::kNotRegular: return "不是普通文件";
    case platform::Cause::kFull: return "磁盘已满";
    case platform::Cause::kReadOnly: return "只读";
    case platform::Cause::kClosed: return "已关闭";
    case platform::Cause::kNotOwn: return "属于其他用户";
    case platform::Cause::kOpenToOthers: return "其他用户可以写入";
    case platform::Cause::kLink: return "是链接";
    case platform::Cause::kOther: return nullptr;
  }
  // Reached only by a value without a case above, which then gets the system's words as kOther
  // does.
  return nullptr;
}

}  // namespace

std::string Reason(const platform::Error& error) {
  const char* words = WordsFor(platform::CauseOf(error));
  // Null is tested before a std::string is made, as building one from a null pointer is undefined.
  // The system's text is escaped here, so ReasonLine adds it as it is.
  return words ? words : text::Escaped(platform::SystemText(error));
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view ReasonWord(const platform::Error& error) {
  switch (platform::CauseOf(error)) {
    case platform::Cause::kMissing: return "missing";
    case platform::Cause::kDenied: return "denied";
    case platform::Cause::kInUse: return "in-use";
    case platform::Cause::kNotAFolder: return "not-a-folder";
    case platform::Cause::kAFolder: return "a-folder";
    case platform::Cause::kLinkLoop: return "link-loop";
    case platform::Cause::kMoved: return "moved";
    case platform::Cause::kChanged: return "changed";
    case platform::Cause::kNotRegular: return "not-regular";
    case platform::Cause::kFull: return "full";
    case platform::Cause::kReadOnly: return "read-only";
    case platform::Cause::kClosed: return "closed";
    case platform::Cause::kNotOwn: return "not-own";
    case platform::Cause::kOpenToOthers: return "open-to-others";
    case platform::Cause::kLink: return "link";
    case platform::Cause::kOther: return "other";
  }
  return "other";
}

std::string ReasonLine(const platform::PathError& error) {
  return text::Escaped(error.path) + "：" + Reason(error.cause) + "\n";
}

void TellWhy(const platform::PathError& error) { platform::PrintError(ReasonLine(error)); }

// The higher status wins: with trouble 1, a status of 0 becomes 1 and a status of 2 stays 2. The
// name of standard output takes the place of the path, so the line has the usual form.
int Ended(int status, int trouble) {
  const auto failure = platform::OutputFailure();
  if (!failure) return status;
  TellWhy({*failure, std::string(messages::kStandardOutput)});
  return status < trouble ? trouble : status;
}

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
      // A write and a close that both failed give three lines on standard output: the write error,
      // the close failure, and the general one after the switch.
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
