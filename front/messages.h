// What the programs say to their user on the console, in one place: the tool's own words,
// byte for byte. The reasons for a cause are in reasons.cc; the report's words in
// check/report.cc; why a list line is malformed where the line is read.
#pragma once

#include <string_view>

namespace front::messages {

// sumwalk and sumwalk-update
inline constexpr std::string_view kListWritten = "写入md5文件完成 ：）";
inline constexpr std::string_view kWalkFailed = "指定路径错误";  // sumwalk-check's too
inline constexpr std::string_view kOpenFailed = "文件打开失败";
inline constexpr std::string_view kWriteError = "写入md5文件出错";
inline constexpr std::string_view kCloseFailed = "文件关闭失败";
inline constexpr std::string_view kWriteFailed = "写入md5文件失败:(";
// Before the program's name and "  ./config", where no folder is named.
inline constexpr std::string_view kNameAFolder = "请指定路径,例如：";

// sumwalk-check
inline constexpr std::string_view kListUnreadable = "无法读取清单：";
inline constexpr std::string_view kListMalformed = "清单格式错误：第 ";  // then "N 行：why"
inline constexpr std::string_view kListTooLarge = "：清单过大：各不相同的条目超过可用内存的一半（";
// Every line reads as sumwalk's and as md5sum's, and the tree matches neither reading.
inline constexpr std::string_view kListAmbiguous = "清单有歧义：每行都可读作 sumwalk 或 md5sum 的格式，两种读法都与目录不符";

// sumwalk-update
inline constexpr std::string_view kRecordNotKept = "读取记录无法保存，下次运行会多读一些文件：";
inline constexpr std::string_view kRecordDistrusted = "读取记录不可信，已读取全部文件：";
inline constexpr std::string_view kRecordSetAside = "读取记录远大于这棵目录树所需，已弃用并重新写入：";
inline constexpr std::string_view kRecordDamagedAside = "读取记录已损坏，已弃用并重新写入：";
inline constexpr std::string_view kDamaged = "已损坏：";
inline constexpr std::string_view kNotRegular = " 个链接或特殊文件不是普通文件，清单中没有校验值";  // after a count

}  // namespace front::messages
