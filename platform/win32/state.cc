/*
 * Reads, appends to, replaces, lists and removes the files of one folder, after checking who owns
 * that folder and its parent and who may write to them. OpenStateFolder finds the parent in the
 * environment, and OpenStateFolderIn builds the object and runs its Folder check once. Each later
 * operation runs Folder again, keeps the handles it returns until it ends, and then reaches its
 * file by path. Open and Append judge the file by the opened handle, so what they check is what
 * they use.
 */
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/state.h"
#include "platform/disk.h"
#include "platform/errors.h"
#include "platform/win32/handle.h"
#include "platform/win32/last_error.h"
#include "platform/win32/path.h"
#include "platform/win32/refusal.h"
#include "text/wtf8.h"

namespace platform {
namespace {

std::wstring PathOf(const std::string& folder, std::string_view name) {
  return text::Utf16(folder) + L"\\" + text::Utf16(name);
}

// WriteFile may take fewer bytes than it was given: of 10 bytes with 4 written, the next round
// sends the other 6. Empty input succeeds without a call.
Status WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return Fail(LastError());
    bytes.remove_prefix(written);
  }
  return {};
}

// Whether a file that is not a folder has this name.
bool IsFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The error of opening the file at path, just failed: a folder of its name is a folder.
Error OpenError(const std::wstring& path) {
  // Taken first, because IsFolder makes a system call of its own that can overwrite the last
  // error.
  const Error error = LastError();
  return IsFolder(path) ? std::make_error_code(std::errc::is_a_directory) : error;
}

// Whether the security of the file or folder open at h lets it be trusted: the user's own
// (or, from an elevated run, its administrators'), and no one else allowed to write to it.
Status Trusted(HANDLE h) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR described = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &described) != ERROR_SUCCESS) {
    return Fail(LastError());
  }
  // owner and dacl point into this block, so it must live until the last entry has been compared.
  const std::unique_ptr<void, decltype(&::LocalFree)> freed(described, &::LocalFree);
  Handle token;
  {
    HANDLE t = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &t)) return Fail(LastError());
    token.reset(t);
  }
  // The system puts the SID behind the structure in the same buffer and points to it from inside,
  // hence the extra room and the alignment.
  alignas(8) BYTE user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
  alignas(8) BYTE default_owner[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_OWNER)];
  DWORD n = 0;
  if (!::GetTokenInformation(token.get(), TokenUser, user, sizeof user, &n) ||
      !::GetTokenInformation(token.get(), TokenOwner, default_owner, sizeof default_owner, &n)) {
    return Fail(LastError());
  }
  const PSID me = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  // The owner that new files get from this process. In an elevated run it can be the
  // Administrators group instead of the user, so both are accepted.
  const PSID mine = reinterpret_cast<TOKEN_OWNER*>(default_owner)->Owner;
  // The owner matters whatever the list says, since an owner can rewrite the list.
  if (!::EqualSid(owner, me) && !::EqualSid(owner, mine)) return Fail(NotOwnError());
  // No list at all lets everyone do everything.
  if (dacl == nullptr) return Fail(OpenToOthersError());
  alignas(8) BYTE system[SECURITY_MAX_SID_SIZE], administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof system;
  ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size);
  // The call reads size as the room available and overwrites it with the length used, so it is set
  // again for the second SID.
  size = sizeof administrators;
  ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size);
  // On a folder, the bits of FILE_WRITE_DATA and FILE_APPEND_DATA mean adding files and
  // subfolders, so one mask serves files and folders.
  constexpr ACCESS_MASK kWrites = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                  WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  // A list with no entries grants nothing and passes, the opposite of the null list above.
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return Fail(LastError());
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // An inherit-only entry applies to what is created below this folder, not to the folder
    // itself.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    // The SID lies inside the entry, and SidStart is merely its first four bytes, so its address
    // is the SID's.
    const PSID who = const_cast<DWORD*>(&allowed->SidStart);
    // Others may read: FILE_GENERIC_READ, 0x120089, shares no bit with kWrites, while
    // FILE_GENERIC_WRITE, 0x120116, shares 0x6.
    if (!(allowed->Mask & kWrites)) continue;
    if (::EqualSid(who, me) || ::EqualSid(who, mine) || ::EqualSid(who, owner) || ::EqualSid(who, system) ||
        ::EqualSid(who, administrators)) {
      continue;
    }
    return Fail(OpenToOthersError());
  }
  return {};
}

// The index is unique only within a volume, so the serial number goes with it. High 1 and low 2
// give 0x100000002. A failed query gives an empty FileId, not an error.
FileId IdOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!::GetFileInformationByHandle(file, &info)) return {};
  return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Whether the file open at h is a link (a reparse point), a folder, or another thing.
Status MustBeAFile(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    return Fail(NotRegularError());
  }
  // Tested before the folder bit: a junction carries both attributes and would otherwise be
  // reported as a folder.
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Fail(LinkError());
  if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(std::make_error_code(std::errc::is_a_directory));
  return {};
}

class Win32StateFile final : public StateFile {
 public:
  // id_ is read from file_, not from the parameter, which has been moved from by then. Members are
  // initialized in the order of their declaration, so file_ must stay declared before id_.
  Win32StateFile(Handle file, std::uint64_t size) : file_(std::move(file)), size_(size), id_(IdOf(file_.get())) {}
  std::uint64_t size() const override { return size_; }
  FileId id() const override { return id_; }
  Result<std::size_t> Read(std::span<char> into) override {
    DWORD n = 0;
    // ReadFile counts in 32 bits. A buffer of 4 GiB would be cast to 0 and the read would look
    // like the end of the file; capped, it asks for 1 GiB, and the caller reads on until it gets
    // 0.
    const DWORD room = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    if (!::ReadFile(file_.get(), into.data(), room, &n, nullptr)) return Fail(LastError());
    return n;
  }

 private:
  Handle file_;
  std::uint64_t size_;
  FileId id_;
};

// The folders are opened and checked anew for each thing done in the tool's folder, and
// held, not sharing their deletion, while it is done: neither can be moved or replaced then.
class Win32StateFolder final : public StateFolder {
 public:
  Win32StateFolder(std::string base, std::string name)
      : base_(std::move(base)), name_(std::move(name)), path_(PathIn(base_, name_)) {}

  const std::string& path() const override { return path_; }

  struct Held {
    Handle base, dir;
  };

  // The cache folder (%LOCALAPPDATA%, a link to it followed), then the tool's folder in it,
  // no link; each the user's own, and written by no one else.
  PathResult<Held> Folder(bool make) const {
    Held held;
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS, and Trusted needs READ_CONTROL to read
    // the owner and the list.
    held.base = Own(::CreateFileW(text::Utf16(base_).c_str(), READ_CONTROL, kShare, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!held.base) return Fail(LastError(), base_);
    if (auto trusted = Trusted(held.base.get()); !trusted) return Fail(trusted.error(), base_);
    const std::wstring dir = text::Utf16(path_);
    // A name that is already taken is no failure yet: whether it is a folder, a file or a link is
    // settled by the checks below.
    if (make && !::CreateDirectoryW(dir.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return Fail(LastError(), path_);
    }
    held.dir = Own(::CreateFileW(dir.c_str(), READ_CONTROL, kShare, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held.dir) return Fail(IsFile(dir) ? std::make_error_code(std::errc::not_a_directory) : LastError(), path_);
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!::GetFileInformationByHandleEx(held.dir.get(), FileAttributeTagInfo, &tag, sizeof tag)) return Fail(LastError(), path_);
    // The folder was opened without following a link, so tag describes the entry itself. A
    // junction would pass the folder test below, so links are turned away first.
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Fail(LinkError(), path_);
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(std::make_error_code(std::errc::not_a_directory), path_);
    if (auto trusted = Trusted(held.dir.get()); !trusted) return Fail(trusted.error(), path_);
    return held;
  }

  Result<std::unique_ptr<StateFile>> Open(std::string_view name) override {
    auto held = Folder(false);
    if (!held) return Fail(held.error().cause);
    const std::wstring path = PathOf(path_, name);
    // Shared for deletion too: another run may replace the record while this one reads it.
    Handle file = Own(::CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
      const DWORD error = ::GetLastError();
      // A missing file is a success holding null, so callers must test the pointer as well as the
      // result. A missing folder is an error, from Folder above.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return nullptr;
      return Fail(OpenError(path));
    }
    if (auto file_only = MustBeAFile(file.get()); !file_only) return Fail(file_only.error());
    if (auto trusted = Trusted(file.get()); !trusted) return Fail(trusted.error());
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file.get(), &size)) return Fail(LastError());
    return std::make_unique<Win32StateFile>(std::move(file), static_cast<std::uint64_t>(size.QuadPart));
  }

  Result<FileId> Append(std::string_view name, std::string_view bytes, bool sync) override {
    auto held = Folder(false);
    if (!held) return Fail(held.error().cause);
    const std::wstring path = PathOf(path_, name);
    // With FILE_APPEND_DATA and no FILE_WRITE_DATA, each write lands at the current end of the
    // file, even if another run has appended meanwhile. OPEN_ALWAYS creates a missing file, and
    // FILE_READ_ATTRIBUTES serves MustBeAFile and IdOf.
    Handle file = Own(::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return Fail(OpenError(path));
    if (auto file_only = MustBeAFile(file.get()); !file_only) return Fail(file_only.error());
    if (auto written = WriteAll(file.get(), bytes); !written) return Fail(written.error());
    // Without sync the bytes have reached the system, but perhaps not the disk.
    if (sync && !::FlushFileBuffers(file.get())) return Fail(LastError());
    return IdOf(file.get());
  }

  // The pieces go to a new file, which is flushed, closed and then renamed over the old one, so a
  // reader finds either the old record or the whole new one.
  Result<FileId> Replace(std::string_view name, std::initializer_list<std::string_view> pieces,
                         const NameSource& temporary) override {
    auto held = Folder(false);
    if (!held) return Fail(held.error().cause);
    const std::wstring path = PathOf(path_, name);
    std::wstring temp;
    FileId id;
    {
      // The block closes this handle before the rename, which would otherwise fail on a file
      // shared with no one.
      Handle file;
      // Shared with no one while it is written: no other run can remove it then.
      for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        temp = PathOf(path_, temporary());
        // CREATE_NEW refuses an existing name, so no other run's temporary is overwritten. Only
        // that refusal asks for another name; other errors end the attempt.
        file = Own(::CreateFileW(temp.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file && ::GetLastError() != ERROR_FILE_EXISTS) return Fail(LastError());
      }
      if (!file) return Fail(std::make_error_code(std::errc::file_exists));
      Status done;
      // After a failed piece the rest are skipped, and the first error is the one returned.
      for (const std::string_view bytes : pieces) {
        if (done) done = WriteAll(file.get(), bytes);
      }
      // Flushed before the rename, so that the final name does not come to stand for contents
      // still waiting to be written.
      if (done && !::FlushFileBuffers(file.get())) done = Fail(LastError());
      // The rename keeps the file's identity, so the temporary's id is the record's id afterwards.
      id = IdOf(file.get());
      if (!done) {
        // The file must be closed before it can be deleted, as it does not share deletion.
        file.reset();
        ::DeleteFileW(temp.c_str());
        return Fail(done.error());
      }
    }
    // Another run reading the record (its header, to tidy the folder) holds it for a moment; a
    // file open at all is not replaced on NTFS.
    DWORD failed = ERROR_SUCCESS;
    // Fifty tries with 20 ms between them wait about one second. A folder of that name will not go
    // away by waiting, so it ends the loop at once.
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failed = ERROR_SUCCESS;
        break;
      }
      failed = ::GetLastError();
      if ((failed != ERROR_SHARING_VIOLATION && failed != ERROR_ACCESS_DENIED) || IsFolder(path)) break;
      ::Sleep(20);
    }
    if (failed != ERROR_SUCCESS) {
      // WhyNotReplaced can turn an access denied into a sharing violation, which SystemCause sorts
      // as kInUse.
      const Error error = IsFolder(path) ? std::make_error_code(std::errc::is_a_directory)
                                         : WhyNotReplaced(path, Error(static_cast<int>(failed), std::system_category()));
      ::DeleteFileW(temp.c_str());
      return Fail(error);
    }
    return id;
  }

  Result<std::vector<Entry>> List() override {
    auto held = Folder(false);
    if (!held) return Fail(held.error().cause);
    std::vector<Entry> entries;
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW(PathOf(path_, "*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
      return Fail(LastError());
    }
    do {
      // This also drops the "." and ".." entries. In a do-while loop, continue goes to the
      // condition, so the search still advances.
      if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
      // 100 ns since 1601.
      const std::uint64_t ticks = (std::uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) | found.ftLastWriteTime.dwLowDateTime;
      // Shifts the start from 1601 to 1970 and turns ticks into nanoseconds: 116444736010000000
      // leaves 10000000 ticks, which is 1000000000 ns. Earlier times come out negative.
      entries.push_back({text::Wtf8(found.cFileName), (static_cast<std::int64_t>(ticks) - 116444736000000000) * 100});
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    return entries;
  }

  Status Remove(std::string_view name) override {
    auto held = Folder(false);
    if (!held) return Fail(held.error().cause);
    const std::wstring path = PathOf(path_, name);
    // The attributes are those of a link itself, not of its target. Unlike in Open, a missing file
    // is an error here.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(LastError());
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return Fail(NotRegularError());
    // A temporary being written is shared with no one: this fails then.
    if (!::DeleteFileW(path.c_str())) return Fail(LastError());
    return {};
  }

 private:
  std::string base_;
  std::string name_;
  std::string path_;
};

}  // namespace

PathResult<std::unique_ptr<StateFolder>> OpenStateFolder(bool make) {
  wchar_t base[MAX_PATH];
  // The result is the length without the closing null if the value fits, and otherwise the room
  // needed: 300 characters give 301, and base must not be read.
  const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH);
  // A relative one would lead wherever the run stands: into the tree itself, say.
  if (n == 0 || n >= MAX_PATH || !IsFullPath(std::wstring_view(base, n))) {
    return Fail(std::make_error_code(std::errc::no_such_file_or_directory), "缓存文件夹");
  }
  return OpenStateFolderIn(text::Wtf8(std::wstring_view(base, n)), "sumwalk", make);
}

PathResult<std::unique_ptr<StateFolder>> OpenStateFolderIn(const std::string& base, std::string_view name, bool make) {
  // A file where the cache folder should be is no folder.
  if (IsFile(text::Utf16(base))) return Fail(std::make_error_code(std::errc::not_a_directory), base);
  auto folder = std::make_unique<Win32StateFolder>(base, std::string(name));
  // These handles close again right here. Only this call can create the folder: the operations
  // pass false, so a folder deleted later is not made anew.
  if (auto held = folder->Folder(make); !held) return std::unexpected(held.error());
  return folder;
}

}  // namespace platform
