// What the programs say to their user on the console, in one place: the tool's own words,
// byte for byte. The reasons for a cause are in reasons.cc; the report's words in
// check/report.cc; why a list line is malformed where the line is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace front {

// The most columns any line of the tools' own words takes (a CJK character two), but for the
// paths and names they show.
inline constexpr std::size_t kLineColumns = 80;

}  // namespace front

namespace front::messages {

// sumwalk and sumwalk-update
inline constexpr std::string_view kListWritten = "写入md5文件完成 ：）";
inline constexpr std::string_view kWalkFailed = "指定路径错误";  // sumwalk-check's too
inline constexpr std::string_view kOpenFailed = "文件打开失败";
inline constexpr std::string_view kWriteError = "写入md5文件出错";
inline constexpr std::string_view kCloseFailed = "文件关闭失败";
inline constexpr std::string_view kWriteFailed = "写入md5文件失败:(";
// Where standard output could not be written, before the reason.
inline constexpr std::string_view kStandardOutput = "标准输出";
// Before the program's name and "  ./config", where no folder is named.
inline constexpr std::string_view kNameAFolder = "请指定路径,例如：";

// sumwalk-check
inline constexpr std::string_view kListUnreadable = "无法读取清单：";
inline constexpr std::string_view kListMalformed = "清单格式错误：第 ";  // then "N 行：why"
// On standard error where none of the list's paths that are not UTF-8 is in the tree: before
// the count, and after it (two lines).
inline constexpr std::string_view kNotUtf8 = "清单中有 ";
inline constexpr std::string_view kNotUtf8Why = " 个路径不是 UTF-8，目录中一个也没有：\n清单也许是 GBK 等其他编码，请转为 UTF-8 再检查";
// After the summary, where it counted 未校验: before the count, and after it.
inline constexpr std::string_view kUnverified = "未校验 ";
inline constexpr std::string_view kUnverifiedWhy = "：清单中这些文件没有校验值（写清单时未能读取）";
inline constexpr std::string_view kListTooLarge = "：清单过大：各不相同的条目超过可用内存的一半（";
// Every line reads as sumwalk's and as md5sum's, and the tree matches neither reading.
inline constexpr std::string_view kListAmbiguous = "清单有歧义：每行都可读作 sumwalk 或 md5sum 的格式，两种读法都与目录不符";

// sumwalk-update
inline constexpr std::string_view kRecordNotKept = "读取记录无法保存，下次运行会多读一些文件：";
inline constexpr std::string_view kRecordDistrusted = "读取记录不可信，已读取全部文件：";
inline constexpr std::string_view kRecordSetAside = "读取记录远大于这棵目录树所需，已弃用并重新写入：";
inline constexpr std::string_view kRecordDamagedAside = "读取记录已损坏，已弃用并重新写入：";
// What was in the record's place, not read: a link, or another file that is not a regular one.
inline constexpr std::string_view kRecordWasLink = "读取记录是一个链接，未读取，已换成普通文件重新写入：";
inline constexpr std::string_view kRecordWasSpecial = "读取记录不是普通文件，未读取，已换成普通文件重新写入：";
inline constexpr std::string_view kRecordIsAFolder = "读取记录的位置是一个文件夹，每次运行都会读取全部文件，删除它即可：";
inline constexpr std::string_view kDamaged = "已损坏：";
inline constexpr std::string_view kNotRegular = " 个链接或特殊文件不是普通文件，清单中没有校验值";  // after a count

// After the list: files read (the megabytes, those read again), digests kept; one line where
// it fits, else two.
std::string ReadCounts(std::uint64_t read, std::uint64_t bytes, std::uint64_t again, std::uint64_t kept);
// Where every file of the run has a change time equal to its modification time, on the file
// system of that label.
std::string Untimed(std::string_view label);

}  // namespace front::messages
