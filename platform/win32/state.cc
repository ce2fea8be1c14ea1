/*
 * Keeps the program's state files in a folder under %LOCALAPPDATA%: finds or makes the folder,
 * then reads, appends to or replaces files in it. StateFolder yields the folder name that the
 * other three take; neither writer creates the folder, so it must exist before the first write.
 * For reading, the owner and access list of the folder and then of the file are checked on open
 * handles. Replacement writes a temporary file and renames it over the target.
 */
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <memory>
#include <random>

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

// WriteFile may take fewer bytes than asked, so the rest is offered again until none is left;
// empty input makes no call.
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
  // Read first: IsFolder makes a system call of its own, which could overwrite the code.
  const Error error = LastError();
  return IsFolder(path) ? std::make_error_code(std::errc::is_a_directory) : error;
}

// Whether the security of the file or folder open at h lets it be trusted: the user's own
// (or, from an elevated run, its administrators'), and no one else allowed to write to it.
Status Trusted(HANDLE h) {
  // owner and dacl point into the block that described receives, so that block has to live until
  // return.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR described = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &described) != ERROR_SUCCESS) {
    return Fail(LastError());
  }
  const std::unique_ptr<void, decltype(&::LocalFree)> freed(described, &::LocalFree);
  Handle token;
  {
    HANDLE t = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &t)) return Fail(LastError());
    token.reset(t);
  }
  alignas(8) BYTE user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
  alignas(8) BYTE default_owner[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_OWNER)];
  DWORD n = 0;
  if (!::GetTokenInformation(token.get(), TokenUser, user, sizeof user, &n) ||
      !::GetTokenInformation(token.get(), TokenOwner, default_owner, sizeof default_owner, &n)) {
    return Fail(LastError());
  }
  const PSID me = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  // What new files get as owner: in an elevated run this can be the Administrators group, not the
  // user.
  const PSID mine = reinterpret_cast<TOKEN_OWNER*>(default_owner)->Owner;
  if (!::EqualSid(owner, me) && !::EqualSid(owner, mine)) return Fail(NotOwnError());
  // No list at all lets everyone do everything.
  if (dacl == nullptr) return Fail(OpenToOthersError());
  alignas(8) BYTE system[SECURITY_MAX_SID_SIZE], administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof system;
  ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size);
  size = sizeof administrators;
  ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size);
  // On a folder, FILE_WRITE_DATA is the right to add files. WRITE_DAC and WRITE_OWNER count as
  // well, since their holder could grant itself the rest.
  constexpr ACCESS_MASK kWrites = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                  WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return Fail(LastError());
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    const PSID who = const_cast<DWORD*>(&allowed->SidStart);
    if (!(allowed->Mask & kWrites)) continue;
    if (::EqualSid(who, me) || ::EqualSid(who, mine) || ::EqualSid(who, owner) || ::EqualSid(who, system) ||
        ::EqualSid(who, administrators)) {
      continue;
    }
    // One such entry is enough: deny entries are passed over above, so one that cancels it makes
    // no difference.
    return Fail(OpenToOthersError());
  }
  return {};
}

// Owns the open handle; size() stays what it was at opening, even if another run appends
// meanwhile.
class Win32StateFile final : public StateFile {
 public:
  Win32StateFile(Handle file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Result<std::size_t> Read(std::span<char> into) override {
    DWORD n = 0;
    // ReadFile counts in a DWORD, in which 4 GiB would wrap to 0. A span over 1 GiB is filled in
    // part, so a short count does not mean the end.
    const DWORD room = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    if (!::ReadFile(file_.get(), into.data(), room, &n, nullptr)) return Fail(LastError());
    return n;
  }

 private:
  Handle file_;
  std::uint64_t size_;
};

}  // namespace

PathResult<std::string> StateFolder(bool make) {
  wchar_t base[MAX_PATH];
  // 0 means unset or empty; when the buffer is too small, n is the size needed, not a length in
  // base.
  const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH);
  // A relative one would lead wherever the run stands: into the tree itself, say.
  if (n == 0 || n >= MAX_PATH || !IsFullPath(std::wstring_view(base, n))) {
    return Fail(std::make_error_code(std::errc::no_such_file_or_directory), "缓存文件夹");
  }
  const std::string local = text::Wtf8(std::wstring_view(base, n));
  const std::string folder_name = PathIn(local, "sumwalk");
  const std::wstring folder = text::Utf16(folder_name);
  if (make && !::CreateDirectoryW(folder.c_str(), nullptr)) {
    const Error error = LastError();
    // A file where the folder, or %LOCALAPPDATA% itself, should be is no folder.
    for (const std::string& path : {folder_name, local}) {
      if (IsFile(text::Utf16(path))) return Fail(std::make_error_code(std::errc::not_a_directory), path);
    }
    // A file of that name also gives ERROR_ALREADY_EXISTS, so the loop above must run first; here
    // the code stands for a folder made earlier.
    if (error.value() != ERROR_ALREADY_EXISTS) return Fail(error, folder_name);
  }
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, and READ_CONTROL is the
  // right needed to read its owner and access list.
  Handle opened = Own(::CreateFileW(folder.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened) return Fail(LastError(), folder_name);
  if (auto trusted = Trusted(opened.get()); !trusted) return Fail(trusted.error(), folder_name);
  return folder_name;
}

Result<std::unique_ptr<StateFile>> OpenState(const std::string& folder, std::string_view name) {
  Handle dir = Own(::CreateFileW(text::Utf16(folder).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir) return Fail(LastError());
  if (auto trusted = Trusted(dir.get()); !trusted) return Fail(trusted.error());
  const std::wstring path = PathOf(folder, name);
  // Without FILE_SHARE_DELETE the file cannot be deleted or renamed over while this handle is
  // open, though AppendState may still add to it.
  Handle file = Own(::CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    // No file yet is a success with a null pointer, which the caller has to test for.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return nullptr;
    return Fail(OpenError(path));
  }
  FILE_ATTRIBUTE_TAG_INFO tag;
  // The open did not follow a link, so a link shows here by its own reparse attribute and is
  // refused, as are pipes and devices.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return Fail(NotRegularError());
  }
  if (auto trusted = Trusted(file.get()); !trusted) return Fail(trusted.error());
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.get(), &size)) return Fail(LastError());
  return std::make_unique<Win32StateFile>(std::move(file), static_cast<std::uint64_t>(size.QuadPart));
}

Status AppendState(const std::string& folder, std::string_view name, std::string_view bytes, bool sync) {
  const std::wstring path = PathOf(folder, name);
  // With FILE_APPEND_DATA and no FILE_WRITE_DATA, a write lands at the file's current end, also
  // when two runs append at once.
  Handle file = Own(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Fail(OpenError(path));
  if (auto written = WriteAll(file.get(), bytes); !written) return written;
  if (sync && !::FlushFileBuffers(file.get())) return Fail(LastError());
  return {};
}

Status ReplaceState(const std::string& folder, std::string_view name, std::initializer_list<std::string_view> pieces) {
  static std::minstd_rand pick(std::random_device{}());
  const std::wstring path = PathOf(folder, name);
  const std::wstring temp = path + L".tmp-" + std::to_wstring(pick());
  {
    // CREATE_NEW fails on a name in use instead of overwriting that file. The block closes the
    // handle before the move, which its share mode of 0 would stop.
    Handle file = Own(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return Fail(LastError());
    Status done;
    for (const std::string_view bytes : pieces) {
      if (done) done = WriteAll(file.get(), bytes);
    }
    // Flushed before the rename, so that the name does not come to stand for content still
    // unwritten.
    if (done && !::FlushFileBuffers(file.get())) done = Fail(LastError());
    if (!done) {
      // Closed first: with nothing shared, the open handle would make the deletion fail.
      file.reset();
      ::DeleteFileW(temp.c_str());
      return done;
    }
  }
  if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // LastError() is evaluated before WhyNotReplaced and DeleteFileW make calls that could change
    // it.
    const Error error = WhyNotReplaced(path, LastError());
    ::DeleteFileW(temp.c_str());
    return Fail(error);
  }
  return {};
}

}  // namespace platform
