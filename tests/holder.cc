// Holds a file open as other programs do: holder.exe FILE MARK [HOW] opens FILE for reading,
// creates MARK once it holds the file, and waits until it is killed. HOW is how it holds it:
//   keep    sharing reading and writing, not its deletion or renaming (a viewer, an editor);
//           the default
//   share   sharing everything, deletion too (a virus scanner, the search indexer)
//   map     mapped into memory, its handle closed again
//   alone   sharing nothing: no other program may even read it (a database, an open workbook)
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const char* how = argc == 4 ? argv[3] : "keep";
  const bool share = std::strcmp(how, "share") == 0, map = std::strcmp(how, "map") == 0;
  const bool alone = std::strcmp(how, "alone") == 0;
  if ((argc != 3 && argc != 4) || (!share && !map && !alone && std::strcmp(how, "keep") != 0)) {
    std::fprintf(stderr, "usage: holder FILE MARK [keep|share|map|alone]\n");
    return 2;
  }
  const DWORD sharing = alone ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | (share ? FILE_SHARE_DELETE : 0);
  const HANDLE file = ::CreateFileA(argv[1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "holder: cannot open %s (error %lu)\n", argv[1], ::GetLastError());
    return 1;
  }
  if (map) {
    const HANDLE mapping = ::CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr || ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) == nullptr) {
      std::fprintf(stderr, "holder: cannot map %s (error %lu)\n", argv[1], ::GetLastError());
      return 1;
    }
    ::CloseHandle(mapping);
    ::CloseHandle(file);
  }
  const HANDLE mark = ::CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (mark == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "holder: cannot create %s (error %lu)\n", argv[2], ::GetLastError());
    return 1;
  }
  ::CloseHandle(mark);
  ::Sleep(INFINITE);
  return 0;
}
