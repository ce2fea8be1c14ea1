/*
 * Lists directories, hashes files and replaces files through the wide-character Windows API,
 * turning path texts into wide ones on the way in and names back into UTF-8 on the way out. Calls
 * take paths and keep no position in a tree, but hashing uses one buffer held by the disk, so one
 * file is hashed at a time. A replacement is written to a temporary file, closed, then moved over
 * its target; without a successful Commit it is deleted.
 */
#include <windows.h>

#include <array>
#include <memory>
#include <utility>

#include "platform/disk.h"
#include "platform/utf8-win32.h"

namespace platform {

const char kPathSeparator = '\\';

Error LastError() { return Error(static_cast<int>(::GetLastError()), std::system_category()); }

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct FindCloser {
  void operator()(HANDLE h) const { ::FindClose(h); }
};

// CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null. Turned into null, it
// makes the handle test false and is never passed to CloseHandle.
Handle Own(HANDLE h) { return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h); }

// Symbolic links and junctions are names for something elsewhere; Wine shows a Unix link to
// a directory as a reparse point with tag 0.
bool IsLink(const WIN32_FIND_DATAW& data) {
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  // With the attribute set, dwReserved0 holds the reparse tag. Tags that do not stand for another
  // name, such as that of a deduplicated file, are not links.
  return data.dwReserved0 == 0 || IsReparseTagNameSurrogate(data.dwReserved0);
}

class Win32Replacement final : public ReplacementFile {
 public:
  Win32Replacement(std::wstring target, std::wstring temp, Handle file)
      : target_(std::move(target)), temp_(std::move(temp)), file_(std::move(file)) {}
  ~Win32Replacement() override {
    // The file was opened without sharing, so it cannot be deleted until this handle is closed.
    file_.reset();
    if (!committed_) ::DeleteFileW(temp_.c_str());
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

  Status Close() override {
    // Released first, so that the destructor does not close the handle a second time, even after a
    // failure here.
    if (!::CloseHandle(file_.release())) return Fail(LastError());
    return {};
  }

  Status Commit() override {
    // Needs Close first, as the unshared handle would block the move. Write-through makes the call
    // wait until the move is on disk.
    if (!::MoveFileExW(temp_.c_str(), target_.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Fail(LastError());
    }
    committed_ = true;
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
  Result<std::vector<DirEntry>> ListDir(const std::string& dir) override {
    const std::wstring pattern = Wide(dir) + L"\\*";
    WIN32_FIND_DATAW data;
    std::unique_ptr<void, FindCloser> find(::FindFirstFileExW(
        pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
        FIND_FIRST_EX_LARGE_FETCH));
    std::vector<DirEntry> entries;
    if (find.get() == INVALID_HANDLE_VALUE) {
      // The pointer takes INVALID_HANDLE_VALUE for a real handle and would pass it to FindClose.
      find.release();
      // The root of a drive has no "." and "..", so nothing at all matches when it is empty.
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
      return Fail(LastError());
    }
    do {
      const std::wstring_view name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      // A link to a directory is not marked as a directory, so a junction to a folder above it
      // cannot send a walk round in circles.
      entries.push_back({Utf8(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                         !IsLink(data)});
    } while (::FindNextFileW(find.get(), &data));
    // FindNextFileW returns false at the end and on failure alike; only this code means that the
    // listing is complete.
    if (::GetLastError() != ERROR_NO_MORE_FILES) return Fail(LastError());
    return entries;
  }

  Status HashFile(const std::string& path, Md5& md5) override {
    // Sharing everything lets the open succeed while another program has the file open for
    // writing, and does not hinder that program.
    Handle file = Own(::CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return Fail(LastError());
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
      return Fail(std::make_error_code(std::errc::invalid_argument));
    }
    DWORD n = 0;
    BOOL ok;
    // At the end of the file ReadFile succeeds with 0 bytes, so ok is kept to tell the end from an
    // error.
    while ((ok = ::ReadFile(file.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), &n,
                            nullptr)) &&
           n != 0) {
      md5.Update(std::span(buffer_).first(n));
    }
    if (!ok) return Fail(LastError());
    return {};
  }

  Result<std::unique_ptr<ReplacementFile>> CreateReplacement(const std::string& path) override {
    return CreateBeside(path, [&path](const std::string& name, bool& taken)
                                  -> Result<std::unique_ptr<ReplacementFile>> {
      std::wstring temp = Wide(name);
      // CREATE_NEW: never through a link or into a file that someone else made.
      Handle file = Own(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file) {
        return std::make_unique<Win32Replacement>(Wide(path), std::move(temp), std::move(file));
      }
      taken = ::GetLastError() == ERROR_FILE_EXISTS;
      return Fail(LastError());
    });
  }

 private:
  std::array<std::byte, 32768> buffer_;
};

}  // namespace

Disk& SystemDisk() {
  static Win32Disk disk;
  return disk;
}

}  // namespace platform
