#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/disk.h"
#include "platform/errors.h"
#include "platform/win32/handle.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path.h"
#include "platform/win32/refusal.h"
#include "platform/win32/seam.h"
#include "text/wtf8.h"

namespace platform {

const char kPathSeparator = '\\';
const bool kNamesIgnoreCase = true;
const bool kNamesAreUnicode = true;


namespace {

Error ErrorOf(std::errc e) { return std::make_error_code(e); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Symbolic links and junctions are names for something elsewhere; Wine shows a Unix link as
// a reparse point with tag 0. Other reparse points (deduplicated or cloud files) are the
// file itself, reached through a filter.
bool IsLink(DWORD attributes, DWORD tag) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return tag == 0 || IsReparseTagNameSurrogate(tag);
}

// What tells that a file changed while it was read.
struct Stamp {
  LONGLONG size = 0;
  LONGLONG last_write = 0;
  LONGLONG change = 0;
  DWORD attributes = 0;

  bool operator==(const Stamp& o) const {
    return size == o.size && last_write == o.last_write && change == o.change;
  }
};

// A file's change time, where its file system keeps none (FAT gives 0): its last write.
LONGLONG ChangeOf(LONGLONG change, LONGLONG last_write) { return change != 0 ? change : last_write; }

Result<Stamp> StampOf(HANDLE file) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
    return Fail(LastError());
  }
  return Stamp{standard.EndOfFile.QuadPart, basic.LastWriteTime.QuadPart,
               ChangeOf(basic.ChangeTime.QuadPart, basic.LastWriteTime.QuadPart), basic.FileAttributes};
}

// A FILETIME, 100 nanoseconds since 1601, in nanoseconds since 1970.
std::int64_t Nanoseconds(LONGLONG filetime) { return (filetime - 116444736000000000LL) * 100; }

constexpr LONGLONG kSecond = 10'000'000;  // in FILETIME's units

// The tick of the clock that stamps times on the volume of `handle`, a file or a directory:
// FAT's two seconds, exFAT's ten milliseconds; 0 for a finer one (or one that cannot be told).
LONGLONG TickOf(std::wstring_view file_system) {
  if (file_system == L"exFAT") return kSecond / 100;
  if (file_system.starts_with(L"FAT")) return 2 * kSecond;
  return 0;
}

// The name of the file system of the volume that the file or folder open at handle is on;
// empty where it cannot be told.
std::wstring FileSystemOf(HANDLE handle) {
  wchar_t name[MAX_PATH + 1];
  if (!::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) return {};
  return name;
}

LONGLONG VolumeTick(HANDLE handle) { return TickOf(FileSystemOf(handle)); }

// The system's clock: to the microsecond from Windows 8 on, to its tick (about 16 ms) before.
// Looked up, so that the programs start on Windows Vista and 7 too.
void ReadClock(FILETIME* now) {
  using Clock = VOID(WINAPI*)(LPFILETIME);
  static const Clock clock = [] {
    const FARPROC precise = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime");
    return precise ? reinterpret_cast<Clock>(reinterpret_cast<void (*)()>(precise)) : &::GetSystemTimeAsFileTime;
  }();
  clock(now);
}

LONGLONG Now() {
  FILETIME now;
  ReadClock(&now);
  return static_cast<LONGLONG>((ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime);
}

// When a write under way to a file of `stamp` shows in its times, on a clock of that tick;
// 0 for a fine clock. Times in whole seconds count as FAT's two. Where the volume keeps a
// change time (`change_time`), that time tells: any write moves it.
LONGLONG TimesShowWritesAfter(const Stamp& stamp, LONGLONG tick, bool change_time) {
  if (stamp.last_write % kSecond == 0 && stamp.change % kSecond == 0) tick = std::max(tick, 2 * kSecond);
  if (tick == 0) return 0;
  constexpr LONGLONG kLag = kSecond / 10;  // the file system's clock may lag this one
  const LONGLONG times = change_time ? stamp.change : std::max(stamp.last_write, stamp.change);
  // Times ahead of the clock (a camera's, another machine's) change with any write now.
  if (times > Now() + kLag) return 0;
  return times + tick + kLag;
}

FileId IdOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) return {};
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Opens the entry `name` of the directory open at `dir`, relative to that handle: whatever
// became of the path that led there, the entry is the one in that directory.
Result<Handle> OpenBelow(HANDLE dir, std::wstring_view name, ACCESS_MASK access, ULONG options) {
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<wchar_t*>(name.data());
  object_name.Length = object_name.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE handle = nullptr;
  const NTSTATUS status = ::NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, kShareAll,
                                         FILE_OPEN, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  // A folder where a file was asked for (a link to one) is no missing permission, which is
  // what its code would become.
  constexpr NTSTATUS kFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
  if (status == kFileIsADirectory) return Fail(ErrorOf(std::errc::is_a_directory));
  if (status < 0) return Fail(Error(static_cast<int>(::RtlNtStatusToDosError(status)), std::system_category()));
  return Handle(handle);
}

// The one file open for reading; the disk uses the same object for every file.
class Win32File final : public InputFile {
 public:
  // settled: when a write under way at its opening shows in its times (TimesShowWritesAfter);
  // until then it may be written without its times showing it. times_show_writes: its volume
  // keeps a change time.
  void Open(Handle file, const Stamp& stamp, LONGLONG settled, bool times_show_writes) {
    file_ = std::move(file);
    stamp_ = stamp;
    settled_ = settled;
    unseen_ = Now() < settled;
    times_show_writes_ = times_show_writes;
    file_stamp_ = {{}, static_cast<std::uint64_t>(stamp.size), Nanoseconds(stamp.last_write), Nanoseconds(stamp.change)};
    known_id_ = false;
    at_ = 0;
  }

  std::uint64_t size() const override { return file_stamp_.size; }
  // Which file it is costs a call, made only when asked.
  FileStamp stamp() const override {
    if (!std::exchange(known_id_, true)) file_stamp_.id = IdOf(file_.get());
    return file_stamp_;
  }

  // Reads follow one another from where the last ended; a later piece, after an opening of
  // its own, moves there first.
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::byte> into) override {
    if (offset != at_) {
      LARGE_INTEGER to;
      to.QuadPart = static_cast<LONGLONG>(offset);
      if (!::SetFilePointerEx(file_.get(), to, nullptr, FILE_BEGIN)) return Fail(LastError());
      at_ = offset;
    }
    DWORD n = 0;
    const DWORD room = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    if (!::ReadFile(file_.get(), into.data(), room, &n, nullptr)) return Fail(LastError());
    at_ += n;
    return n;
  }

  Status CheckUnchanged() override {
    auto now = StampOf(file_.get());
    if (!now) return Fail(now.error());
    if (!(*now == stamp_)) return Fail(ErrorOf(std::errc::resource_unavailable_try_again));
    return {};
  }

  bool MayChangeUnseen() const override { return unseen_; }
  bool TimesShowWrites() const override { return times_show_writes_; }
  // A tenth of a second at least between the readings.
  Again ReadAgain() const override { return {settled_ != 0 ? Nanoseconds(settled_) : 0, 100'000'000}; }
  bool KeepSequential() const override { return false; }
  void WillNeed(std::uint64_t, std::uint64_t) override {}

  void Close() override { file_.reset(); }

  HANDLE handle() const { return file_.get(); }

 private:
  Handle file_;
  Stamp stamp_;
  mutable FileStamp file_stamp_;
  mutable bool known_id_ = false;
  bool unseen_ = false;
  bool times_show_writes_ = false;
  LONGLONG settled_ = 0;
  std::uint64_t at_ = 0;  // where the file pointer is
};

// Where the entry at `path`, a full path in the extended form, lies: its folder and its name.
std::optional<EntryPlace> PlaceAt(std::wstring_view path) {
  const std::size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring_view::npos || slash + 1 == path.size()) return std::nullopt;
  // With its separator, so that "\\?\C:" is the drive's root and not the volume.
  const std::wstring folder(path.substr(0, slash + 1));
  Handle dir = Own(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir) return std::nullopt;
  return EntryPlace{IdOf(dir.get()), text::Wtf8(path.substr(slash + 1))};
}

class Win32ListFile final : public ListFile {
 public:
  Win32ListFile(Handle file, std::uint64_t size) : file_(std::move(file)), size_(size), id_(IdOf(file_.get())) {}

  // Where the list that `path` (in the extended form) names lies, and the file it leads to.
  void Place(std::wstring_view path) {
    Add(PlaceAt(path));
    PlaceByHandle();
  }
  // Where the file it has open lies.
  void PlaceByHandle() {
    std::vector<wchar_t> final(32768);
    const DWORD n = ::GetFinalPathNameByHandleW(file_.get(), final.data(), static_cast<DWORD>(final.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n != 0 && n < final.size()) Add(PlaceAt(std::wstring_view(final.data(), n)));
  }

  Result<std::size_t> Read(std::span<char> into) override {
    DWORD n = 0;
    const DWORD room = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    if (::ReadFile(file_.get(), into.data(), room, &n, nullptr)) return n;
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE) return 0;  // the end of a pipe
    return Fail(Error(static_cast<int>(error), std::system_category()));
  }
  std::uint64_t size() const override { return size_; }
  FileId id() const override { return id_; }
  std::vector<EntryPlace> places() const override { return places_; }

 private:
  Handle file_;
  std::uint64_t size_;
  FileId id_;
  void Add(std::optional<EntryPlace> place) {
    if (place && std::ranges::find(places_, *place) == places_.end()) places_.push_back(std::move(*place));
  }
  std::vector<EntryPlace> places_;
};

bool SetDeleteOnClose(HANDLE file, bool on) {
  FILE_DISPOSITION_INFO disposition = {on};
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition);
}

// The system deletes the file when its handle closes, however the process ends (Ctrl+C,
// Ctrl+Break, a closed console, a kill), until Commit clears that and, in the next call,
// renames it through the same handle.
class Win32Replacement final : public ReplacementFile {
 public:
  Win32Replacement(std::wstring target, std::wstring temp, Handle file)
      : target_(std::move(target)), temp_(std::move(temp)), file_(std::move(file)) {}
  ~Win32Replacement() override {
    file_.reset();
    if (!committed_) ::DeleteFileW(temp_.c_str());  // if the system did not already
  }

  Status Write(std::string_view data) override {
    while (!data.empty()) {
      DWORD written = 0;
      if (!::WriteFile(file_.get(), data.data(), static_cast<DWORD>(data.size()), &written,
                       nullptr)) {
        return Fail(LastError());
      }
      data.remove_prefix(written);
    }
    return {};
  }

  Status Sync() override {
    if (!::FlushFileBuffers(file_.get())) return Fail(LastError());
    return {};
  }

  // The handle stays open, and the file marked for deletion, until Commit renames it.
  Status Close() override { return {}; }

  Status Commit() override {
    SeamFails("commit");
    if (!SetDeleteOnClose(file_.get(), false)) return Fail(LastError());
    // The rename takes the target's NT path: "\??\" for the extended form's "\\?\".
    const std::wstring nt = std::wstring(L"\\?") + L"?\\" + target_.substr(4);
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + nt.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nt.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, nt.data(), nt.size() * sizeof(wchar_t));
    // A list that is open elsewhere cannot be replaced: another run holds its new list open
    // for a moment after its rename, and so may a reader or a virus scanner. The rename is
    // tried again for up to two seconds.
    DWORD waited = 0;
    for (DWORD pause = 1;; pause = std::min<DWORD>(pause * 2, 100)) {
      if (!SeamFails("rename") &&
          ::SetFileInformationByHandle(file_.get(), FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) {
        break;
      }
      const Error error = LastError();
      const auto code = static_cast<DWORD>(error.value());
      if (IsFolder(target_) || (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || waited >= 2000) {
        SetDeleteOnClose(file_.get(), true);
        return Fail(WhyNotReplaced(target_, error));
      }
      ::Sleep(pause);
      waited += pause;
    }
    committed_ = true;
    SeamFails("renamed");
    // The new name is on disk once its file is flushed. The list stands either way.
    ::FlushFileBuffers(file_.get());
    file_.reset();
    return {};
  }

 private:
  std::wstring target_;
  std::wstring temp_;
  Handle file_;
  bool committed_ = false;
};

class Win32Disk final : public Disk {
 public:
  // The walk stands in a directory whose handle it holds, and opens what is below it relative
  // to that handle; it goes back up by path, and checks that the path leads to the directory
  // it left (its file ID), so that a folder higher up swapped for a link during the walk
  // never takes it out of the tree.
  Result<const Listing*> EnterRoot(const std::string& dir) override {
    levels_.clear();
    here_.reset();
    auto root = ExtendedPath(text::Utf16(dir));
    if (!root) return Fail(root.error());
    // A link given as the root is the user's choice.
    auto opened = OpenDirectory(*root, /*root=*/true);
    if (!opened) return Fail(opened.error());
    root_id_ = IdOf(opened->get());
    return Enter(std::move(*opened), std::move(*root), root_id_);
  }

  Result<const Listing*> EnterDir(std::size_t entry) override {
    const Level& parent = levels_.back();
    const std::wstring name = text::Utf16(parent.listing.name(entry));
    auto opened = OpenBelow(here_.get(), name, kDirectoryAccess, FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT);
    // Listed, and gone since: moved away during the walk.
    if (!opened) return Fail(CauseOf(opened.error()) == Cause::kMissing ? MovedError() : opened.error());
    auto checked = CheckDirectory(std::move(*opened), [&] {
      return OpenBelow(here_.get(), name, kDirectoryAccess, FILE_OPEN_FOR_BACKUP_INTENT);
    });
    if (!checked) return Fail(checked.error());
    const FileId id = IdOf(checked->get());
    return Enter(std::move(*checked), ChildPath(parent.path, name), id);
  }

  FileId RootId() const override { return root_id_; }
  FileId FolderId() const override { return levels_.back().id; }

  Status LeaveDir() override {
    levels_.pop_back();
    here_.reset();
    const Level& back = levels_.back();
    auto opened = OpenDirectory(back.path, /*root=*/levels_.size() == 1);
    // Gone from its path, or another there now: the walk's way back is not the way it came.
    if (!opened) return Fail(CauseOf(opened.error()) == Cause::kMissing ? MovedError() : opened.error());
    if (IdOf(opened->get()) != back.id) return Fail(MovedError());
    here_ = std::move(*opened);
    return {};
  }

  // A file is opened again relative to the handle of the folder the walk stands in, which is
  // what keeps the walk in the tree here: only while the walk is in its folder. A folder's
  // handle kept after the walk has left it would be checked by nothing, and a path from the
  // root follows reparse points in every name but the last.
  std::unique_ptr<FilePlace> PlaceOf(std::size_t entry) override { return std::make_unique<Win32Place>(entry); }
  Result<InputHandle> ReopenFile(const FilePlace& place) override {
    return OpenFile(static_cast<const Win32Place&>(place).entry);
  }
  bool ReopensAcrossDirectories() const override { return false; }

  std::int64_t Now() override { return Nanoseconds(platform::Now()); }
  void WaitUntil(std::int64_t moment) override {
    // Never longer than a few seconds, should the clock be set back meanwhile.
    const std::int64_t left = std::min<std::int64_t>(moment - Now(), 3'000'000'000);
    if (left > 0) ::Sleep(static_cast<DWORD>(left / 1'000'000 + 1));
  }

  // A file's stamp is in its folder's listing: only a link is opened, to be followed.
  Result<FileStamp> StatFile(std::size_t entry) override {
    const Level& level = levels_.back();
    if (level.listing.type(entry) == EntryType::kFile) return level.stamps[entry];
    auto opened = OpenFile(entry);
    if (!opened) return Fail(opened.error());
    const FileStamp stamp = (*opened)->stamp();
    Learn(file_.handle(), stamp.id.volume);
    return stamp;
  }

  const Volume* VolumeOf(std::uint64_t volume) override {
    const auto it = std::ranges::find(volumes_, volume, &Known::serial);
    return it == volumes_.end() ? nullptr : &it->volume;
  }

  std::string RootOnVolume() override {
    if (const Volume* volume = VolumeOf(root_id_.volume); volume && volume->lasting_ids) return "id:" + std::to_string(root_id_.file);
    auto root = OpenDirectory(levels_.front().path, /*root=*/true);
    wchar_t path[32768];
    const DWORD n = root ? ::GetFinalPathNameByHandleW(root->get(), path, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_NONE) : 0;
    if (n == 0 || n >= 32768) return "path:" + text::Wtf8(levels_.front().path);
    return "path:" + text::Wtf8(std::wstring_view(path, n));
  }

  Result<InputHandle> OpenFile(std::size_t entry) override {
    file_.Close();
    const Level& level = levels_.back();
    const EntryType type = level.listing.type(entry);
    ULONG options = FILE_SEQUENTIAL_ONLY | FILE_NON_DIRECTORY_FILE;
    switch (type) {
      case EntryType::kFile:
        options |= FILE_OPEN_REPARSE_POINT;  // a link swapped in is not followed
        break;
      case EntryType::kLink:
        break;
      case EntryType::kDirectory:
      case EntryType::kOther:
        return Fail(NotRegularError());
    }
    auto opened = OpenBelow(here_.get(), text::Utf16(level.listing.name(entry)), FILE_GENERIC_READ, options);
    // A link to a folder.
    if (!opened) return Fail(CauseOf(opened.error()) == Cause::kAFolder ? NotRegularError() : opened.error());
    Handle file = std::move(*opened);
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
      return Fail(NotRegularError());
    }
    auto stamp = StampOf(file.get());
    if (!stamp) return Fail(stamp.error());
    if ((stamp->attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (type == EntryType::kFile && (stamp->attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
      return Fail(NotRegularError());
    }
    // A link may lead to another volume.
    const LONGLONG tick = type == EntryType::kLink ? VolumeTick(file.get()) : level.tick;
    const bool change_time =
        type == EntryType::kLink ? Learn(file.get(), IdOf(file.get()).volume).volume.change_time : level.change_time;
    file_.Open(std::move(file), *stamp, TimesShowWritesAfter(*stamp, tick, change_time), change_time);
    return InputHandle(&file_);
  }

  PathResult<std::unique_ptr<ListFile>> OpenList(const std::string& dir, std::string_view name, bool pipe) override {
    // The extended form: a list named nul.txt or aux is a file of that name, not a device.
    auto full = name.empty() ? ExtendedFilePath(text::Utf16(dir)) : ExtendedPath(text::Utf16(dir));
    if (!full) return Fail(full.error(), dir);
    if (!name.empty()) {
      const DWORD attributes = ::GetFileAttributesW(full->c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(LastError(), dir);
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(Error(ERROR_DIRECTORY, std::system_category()), dir);
      *full = ChildPath(*full, text::Utf16(name));
    }
    auto file = OpenListAt(*full, pipe);
    if (!file) return Fail(file.error(), name.empty() ? dir : PathIn(dir, name));
    if (name.empty()) (*file)->Place(*full);
    return std::move(*file);
  }

  Result<std::unique_ptr<ReplacementFile>> CreateReplacement(std::string_view name,
                                                             const NameSource& names) override {
    if (levels_.size() != 1) return Fail(ErrorOf(std::errc::permission_denied));
    const std::wstring& root = levels_.front().path;
    return CreateIn(root, ChildPath(root, text::Utf16(name)), names);
  }

  Result<std::unique_ptr<ListFile>> OpenStandardInput() override {
    // A copy of the handle, which the list closes; standard input stays as it was.
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_INPUT_HANDLE), ::GetCurrentProcess(), &copy, 0,
                           FALSE, DUPLICATE_SAME_ACCESS)) {
      return Fail(LastError());
    }
    Handle file = Own(copy);
    std::uint64_t size = 0;
    const bool disk_file = ::GetFileType(file.get()) == FILE_TYPE_DISK;
    if (disk_file) {
      FILE_STANDARD_INFO standard;
      if (::GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard)) {
        if (standard.Directory) return Fail(ErrorOf(std::errc::is_a_directory));
        size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
      }
    }
    auto list = std::make_unique<Win32ListFile>(std::move(file), size);
    // A file of the tree handed over is left out of it, as a list named inside it is.
    if (disk_file) list->PlaceByHandle();
    return list;
  }

  PathResult<std::unique_ptr<ListPlace>> FindListPlace(const std::string& path) override {
    std::size_t name_at = path.find_last_of("\\/");
    if (name_at == std::string::npos && path.size() >= 2 && path[1] == ':') name_at = 1;  // "C:name"
    const std::string name = name_at == std::string::npos ? path : path.substr(name_at + 1);
    if (name.empty() || name == "." || name == "..") return Fail(ErrorOf(std::errc::is_a_directory), path);
    const std::string folder = name_at == std::string::npos ? "." : path.substr(0, name_at + 1);
    // Named without its last separator, but for a root ("\\", "C:\") or a drive's current folder.
    std::string shown = folder;
    if (shown.size() > 1 && shown.back() != ':' && !(shown.size() == 3 && shown[1] == ':')) shown.pop_back();
    auto full = ExtendedPath(text::Utf16(folder));
    if (!full) return Fail(full.error(), shown);
    const DWORD attributes = ::GetFileAttributesW(full->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(LastError(), shown);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(Error(ERROR_DIRECTORY, std::system_category()), shown);
    auto place = std::make_unique<Win32ListPlace>(*full, ChildPath(*full, text::Utf16(name)));
    Handle dir = Own(::CreateFileW(full->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir) return Fail(LastError(), shown);
    place->place = EntryPlace{IdOf(dir.get()), name};
    Handle existing = Own(::CreateFileW(place->target.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FILE_STANDARD_INFO standard;
    if (existing && ::GetFileInformationByHandleEx(existing.get(), FileStandardInfo, &standard, sizeof standard) &&
        standard.Directory) {
      return Fail(ErrorOf(std::errc::is_a_directory), path);
    }
    return place;
  }

  Result<std::unique_ptr<ReplacementFile>> CreateReplacementAt(const ListPlace& place, const NameSource& names) override {
    const auto& at = static_cast<const Win32ListPlace&>(place);
    return CreateIn(at.folder, at.target, names);
  }

 private:
  struct Win32ListPlace final : ListPlace {
    Win32ListPlace(std::wstring in, std::wstring file) : folder(std::move(in)), target(std::move(file)) {}
    EntryPlace entry() const override { return place; }
    std::wstring folder;
    std::wstring target;
    EntryPlace place;
  };

  // A new file in `folder`, under a name from `names`, to replace `target` there.
  static Result<std::unique_ptr<ReplacementFile>> CreateIn(const std::wstring& folder, const std::wstring& target,
                                                           const NameSource& names) {
    return CreateBeside(names, [&](const std::string& temp_name, bool& taken)
                                  -> Result<std::unique_ptr<ReplacementFile>> {
      std::wstring temp = ChildPath(folder, text::Utf16(temp_name));
      // CREATE_NEW: never through a link or into a file that someone else made.
      Handle file = Own(::CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file) {
        taken = ::GetLastError() == ERROR_FILE_EXISTS;
        return Fail(LastError());
      }
      SeamFails("created");
      if (SeamFails("delete-on-close") || !SetDeleteOnClose(file.get(), true)) {
        // A list that the system would not delete if the tool were killed is not written.
        const Error error = LastError();
        file.reset();
        ::DeleteFileW(temp.c_str());
        return Fail(error);
      }
      return std::make_unique<Win32Replacement>(target, std::move(temp), std::move(file));
    });
  }

  static Result<std::unique_ptr<Win32ListFile>> OpenListAt(const std::wstring& path, bool pipe) {
    Handle file = Own(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return Fail(LastError());
    const DWORD type = ::GetFileType(file.get());
    std::uint64_t size = 0;
    if (type == FILE_TYPE_DISK) {
      FILE_STANDARD_INFO standard;
      if (!::GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard)) {
        return Fail(LastError());
      }
      if (standard.Directory) return Fail(ErrorOf(std::errc::is_a_directory));
      size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    } else if (!(pipe && type == FILE_TYPE_PIPE)) {
      return Fail(NotRegularError());
    }
    return std::make_unique<Win32ListFile>(std::move(file), size);
  }

  struct Win32Place final : FilePlace {
    explicit Win32Place(std::size_t at) : entry(at) {}
    std::size_t entry;  // in the listing of the folder the walk stands in
  };

  struct Level {
    std::wstring path;
    Listing listing;
    FileId id;  // of the directory as the walk entered it
    LONGLONG tick = 0;  // of the clock that stamps its files' times (VolumeTick)
    bool change_time = false;  // its volume keeps a change time
    std::vector<FileStamp> stamps;  // of each entry, as the listing gave it
  };

  // A volume the walk met, by its serial.
  struct Known {
    std::uint64_t serial;
    std::wstring file_system;  // its name, as the volume tells it
    Volume volume;
  };

  static constexpr DWORD kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

  // Opens the directory at path: the root as given, links and all; a directory below it not
  // through a link in its own place.
  static Result<Handle> OpenDirectory(const std::wstring& path, bool root) {
    const auto open = [&path](DWORD flags) {
      return Own(::CreateFileW(path.c_str(), kDirectoryAccess, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
    };
    Handle dir = open(root ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    if (!dir) return Fail(LastError());
    if (root) {
      FILE_ATTRIBUTE_TAG_INFO tag;
      if (!::GetFileInformationByHandleEx(dir.get(), FileAttributeTagInfo, &tag, sizeof tag)) return Fail(LastError());
      // The root as given is no folder.
      if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(ErrorOf(std::errc::not_a_directory));
      return dir;
    }
    return CheckDirectory(std::move(dir), [&open]() -> Result<Handle> {
      Handle again = open(0);
      if (!again) return Fail(LastError());
      return again;
    });
  }

  // A directory below the root, opened without following a reparse point: not one if it was
  // swapped for a file or a link during the walk; any other reparse point (deduplicated or
  // cloud files) is opened again, through its filter, by open_through.
  template <class OpenThrough>
  static Result<Handle> CheckDirectory(Handle dir, OpenThrough open_through) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!::GetFileInformationByHandleEx(dir.get(), FileAttributeTagInfo, &tag, sizeof tag)) return Fail(LastError());
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(MovedError());
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return dir;
    if (IsLink(tag.FileAttributes, tag.ReparseTag)) return Fail(MovedError());
    return open_through();
  }

  // Learns what file system the volume of this serial has, from a folder or file open on it:
  // once per volume.
  const Known& Learn(HANDLE dir, std::uint64_t serial) {
    if (const auto it = std::ranges::find(volumes_, serial, &Known::serial); it != volumes_.end()) return *it;
    Known& known = volumes_.emplace_back(Known{serial, FileSystemOf(dir), {}});
    const std::wstring_view type = known.file_system;
    // NTFS and ReFS keep a file's ID for its life, and a change time.
    known.volume.lasting_ids = known.volume.change_time = type == L"NTFS" || type == L"ReFS";
    char name[64];
    std::snprintf(name, sizeof name, "%04X-%04X", static_cast<unsigned>(serial >> 16), static_cast<unsigned>(serial & 0xffff));
    if (serial != 0) known.volume.name = std::string("serial:") + name;
    known.volume.label = std::string("卷 ") + name + "（" + (type.empty() ? "?" : text::Wtf8(type)) + "）";
    return known;
  }

  // Lists the directory open at dir, through that handle, and stands in it.
  Result<const Listing*> Enter(Handle dir, std::wstring path, FileId id) {
    const Known& known = Learn(dir.get(), id.volume);
    Level level{std::move(path), {}, id, TickOf(known.file_system), known.volume.change_time, {}};
    struct Listed {
      std::string name;
      EntryType type;
      FileStamp stamp;
    };
    std::vector<Listed> listed;
    bool first = true;
    for (;;) {
      if (!::GetFileInformationByHandleEx(
              dir.get(), first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
              listing_.data(), static_cast<DWORD>(listing_.size()))) {
        // The root of a drive has no "." and "..": when it is empty, nothing at all matches.
        const DWORD error = ::GetLastError();
        if (error == ERROR_NO_MORE_FILES || (first && error == ERROR_FILE_NOT_FOUND)) break;
        return Fail(LastError());
      }
      first = false;
      for (const std::byte* at = listing_.data();;) {
        const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
        const std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") {
          // For a reparse point the listing gives its tag where extended attributes go.
          EntryType type = EntryType::kFile;
          if (e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) type = EntryType::kLink;
          if ((e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
              !IsLink(e->FileAttributes, e->EaSize)) {
            type = EntryType::kDirectory;
          }
          const FileStamp stamp = {{id.volume, static_cast<std::uint64_t>(e->FileId.QuadPart)},
                                   static_cast<std::uint64_t>(e->EndOfFile.QuadPart),
                                   Nanoseconds(e->LastWriteTime.QuadPart),
                                   Nanoseconds(ChangeOf(e->ChangeTime.QuadPart, e->LastWriteTime.QuadPart))};
          listed.push_back({text::Wtf8(name), type, stamp});
        }
        if (e->NextEntryOffset == 0) break;
        at += e->NextEntryOffset;
      }
    }
    // In the listing's order, the stamps beside.
    std::ranges::sort(listed, {}, &Listed::name);
    level.stamps.reserve(listed.size());
    for (const Listed& l : listed) {
      if (!level.listing.Add(l.name, l.type)) return Fail(ErrorOf(std::errc::value_too_large));
      level.stamps.push_back(l.stamp);
    }
    levels_.push_back(std::move(level));
    here_ = std::move(dir);
    return &levels_.back().listing;
  }

  // From the root down to the current directory; a deque keeps each listing in place.
  std::deque<Level> levels_;
  FileId root_id_;
  Handle here_;  // the directory the walk stands in
  std::deque<Known> volumes_;  // each where it is: the record holds on to them
  alignas(8) std::array<std::byte, 32768> listing_;
  Win32File file_;
};

}  // namespace

Disk& SystemDisk() {
  static Win32Disk disk;
  return disk;
}

}  // namespace platform
