/*
 * Holds the Chinese synopsis and help text of the two companion programs as constants, so showing
 * help builds no strings. Each pair is read in sequence, synopsis first, and the literals carry
 * their own line breaks.
 */
#include "front/help.h"

namespace front {

// Each line within 80 columns, a CJK character two (front::kLineColumns).
const std::string_view kCheckUsage = "用法：sumwalk-check [--tsv] [--quiet] [--status] DIR [LIST]\n";
// Adjacent literals join into one string, so a lost \n would run two lines together. Explanations
// are aligned by hand with a CJK character as two columns: in the 已更改 line, 2 + 8 + 4 columns and
// 12 spaces put the explanation after column 26.
const std::string_view kCheckHelp =
    "按清单 LIST（默认为 DIR/md5.txt）检查 DIR 下的每个文件，每项差异一行：\n"
    "  已更改：路径            内容与清单不同\n"
    "  无法读取：路径：原因    清单有校验值，现在无法完整读取，或已不是普通文件\n"
    "  新增：路径              清单中没有\n"
    "  已移动：旧路径 → 新路径  清单中缺失的文件以同样内容出现在别处\n"
    "  缺失：路径              目录中没有\n"
    "  清单矛盾：路径          清单中列了不止一次，校验值不同\n"
    "  已损坏：路径            内容与清单不同，而文件的标识、大小和两个时间都与\n"
    "                          sumwalk-update 的记录相同：文件没有被改动过，数据\n"
    "                          却变了（磁盘老化、控制器或驱动程序的错误），请从\n"
    "                          备份恢复\n"
    "最后一行是各项计数，未校验是清单中没有校验值的文件。\n"
    "清单可以是 sumwalk、md5sum（含 Windows 工具）或 BSD 格式。\n"
    "LIST 为 - 时从标准输入读取清单。\n"
    "  --tsv      供脚本读取：每行「英文状态词<Tab>路径」（无法读取另有<Tab>原因），\n"
    "             最后一行 summary 及各项计数\n"
    "  --quiet    只写出差异，不写最后一行的计数\n"
    "  --status   什么也不写出，只以退出状态说明结果（出错时仍说明原因）\n"
    "  --version  显示版本\n"
    "选项可写在 DIR 之前或之后；-- 之后的参数都不是选项。\n"
    "退出状态：0 与清单一致；1 有差异；2 出错（未指定目录、选项错误、清单缺失、\n"
    "无法读取、格式错误或有歧义、目录无法遍历、报告无法写出）。\n";

const std::string_view kUpdateUsage = "用法：sumwalk-update [--reread=PERCENT] [--list=FILE] DIR\n";

// The 25 runs follow from the default share of 4 percent (100 / 4), so the two numbers and the
// default given under --reread have to change together. The text contains percent signs, as in
// %LOCALAPPDATA%, and must not be used as a printf format.
const std::string_view kUpdateHelp =
    "像 sumwalk 一样写出 DIR/md5.txt，但只读取自上次读取以来可能改变的文件：文件的\n"
    "标识、大小、修改时间和更改时间都与记录相同、且读取时已不在变动的文件，沿用记录中\n"
    "的校验值。记录保存在用户的缓存文件夹（$XDG_CACHE_HOME/sumwalk 或\n"
    "~/.cache/sumwalk；Windows 上为 %LOCALAPPDATA%\\sumwalk），每棵目录树一份，随时\n"
    "可以删除：下次运行会重新读取全部文件。中断的运行再次执行时，只读取尚未读取的\n"
    "文件。\n"
    "文件的标识只在文件系统保证的范围内使用：ext4、XFS、btrfs、tmpfs、ZFS、F2FS、\n"
    "NTFS、ReFS 上用文件编号，其他文件系统（FAT、exFAT、sshfs 等）上用文件在 DIR 下的\n"
    "路径；记录绑定在卷的 UUID 或序列号上，没有时绑定在这次挂载上：重新挂载后会重新\n"
    "读取全部文件。缓存文件夹、其中的 sumwalk 文件夹或记录属于其他用户、其他用户可以\n"
    "写入、或是链接时，不读取记录，读取全部文件。FAT、exFAT、sshfs 等更改时间与修改\n"
    "时间相同的文件系统上，被程序改动后又改回大小和修改时间的文件无法察觉，运行时会在\n"
    "标准错误上提示一行；要读取每个字节，请用 sumwalk DIR。\n"
    "每次运行还会重读一部分能够证明未变的文件（最久未读的优先，按字节计）：默认 4%，\n"
    "定期运行时 25 次之内整棵目录树都会被重读一遍。重读的文件内容不同、而标识、大小\n"
    "和两个时间都与记录相同，就是数据损坏（磁盘老化、控制器或驱动程序的错误、复制时\n"
    "翻转的位），不是改动：标准错误上每个文件一行「已损坏：路径」，写完清单（清单中是\n"
    "文件现在的内容）后以退出状态 3 结束；之后每次运行都会再报，直到文件的大小或时间\n"
    "改变（从备份恢复，或重新写入）。请从备份恢复这些文件。\n"
    "  --reread=PERCENT  每次重读的份额，0 到 100（0 不重读，100 全部重读），默认 4\n"
    "  --list=FILE       清单写到 FILE 而不是 DIR/md5.txt，供无法写入的目录树\n"
    "                    （光盘、只读快照）使用，同样先写临时文件再改名；\n"
    "                    用 sumwalk-check DIR FILE 检查；FILE 在 DIR 之内时，\n"
    "                    不列入清单\n"
    "  --version  显示版本\n"
    "退出状态：0 清单已写出；1 目录无法遍历或清单无法写出；2 选项错误；\n"
    "3 清单已写出，但有文件已损坏。\n";

}  // namespace front
