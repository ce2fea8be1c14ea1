#include "Util/reasons.h"

#include "platform/console.h"
#include "platform/errors.h"
#include "text/columns.h"

namespace Util {

std::string ReasonLine(const platform::PathError& error) {
  std::string reason;
  switch (platform::CauseOf(error.cause)) {
    case platform::Cause::kMissing:
      reason = "不存在";
      break;
    case platform::Cause::kDenied:
      reason = "没有权限";
      break;
    case platform::Cause::kNotAFolder:
      reason = "不是文件夹";
      break;
    case platform::Cause::kAFolder:
      reason = "是文件夹";
      break;
    case platform::Cause::kLinkLoop:
      reason = "链接循环";
      break;
    case platform::Cause::kMoved:
      reason = "遍历期间被移走或替换";
      break;
    case platform::Cause::kNotRegular:
      reason = "不是普通文件";
      break;
    case platform::Cause::kFull:
      reason = "磁盘已满";
      break;
    case platform::Cause::kReadOnly:
      reason = "只读";
      break;
    case platform::Cause::kOther:
      reason = text::Escaped(platform::SystemText(error.cause));
      break;
  }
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
