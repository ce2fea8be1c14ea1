// When a file can be written without its times showing it:
// - A write through a shared mapping changes a file's times only when it dirties a page that
//   was clean; a page stays dirty, and writable without a fault, until it is written back. So
//   a program that mapped a file and wrote to it can go on writing it unseen for a while after
//   its times last changed (on tmpfs, forever).
// - A clock that stamps times in whole ticks (FAT's two seconds, ext4's whole seconds with
//   128-byte inodes) gives a write the times the file has already, within the tick they lie in.
//
// A read lease tells whether a file is open for writing: the system grants none while it is.
// Held, it keeps every other program from opening the file for writing until it is let go
// (such an opening waits), so it is held only while a file is read in one go.
#pragma once

#include <cstdint>

#include "platform/linux/files.h"

namespace platform {

// Whether the open file fd, in `state`, may be written unseen now: a write now would not show
// in its times before `settled` (TimesShowWritesAfter), or it may be written through a mapping:
// it is open for writing somewhere, or that cannot be told (a lease on its file system is
// `blind` to some writers), and its times changed lately (or its file system never writes
// pages back: `untimed`).
// *writing tells that another program has it open for writing now; *leased, that fd holds a
// read lease now, let go when fd is closed (or by LetGo). Without `leased` it is let go at once.
bool MayBeWrittenUnseen(int fd, const FileState& state, std::int64_t settled, bool untimed, bool blind,
                        bool* writing = nullptr, bool* leased = nullptr);
void LetGo(int fd);

// When a write under way to a file in `state` shows in its times, on a clock of that `tick`
// (CLOCK_REALTIME, nanoseconds); 0 for a fine clock. Where its file system keeps a change time
// (`change_time`), that time tells: any write moves it, whatever the modification time says.
std::int64_t TimesShowWritesAfter(const FileState& state, std::int64_t tick, bool change_time);

// Between two readings of a file: a tenth of a second at least where it is being `written`,
// or its clock is coarse (`settled` is not 0).
std::int64_t ReadingsApart(std::int64_t settled, bool written);

// CLOCK_REALTIME, in nanoseconds; and a sleep until it reaches `time` (never longer than a
// few seconds, should the clock be set back meanwhile).
std::int64_t RealTime();
void SleepUntil(std::int64_t time);

// Finds out, from the kernel's settings, how long after its times last changed a file may
// still be written unseen; to be called while no file is open, as it opens files of its own.
void LearnUnseenWindow();

}  // namespace platform
