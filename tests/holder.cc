// Holds a file open as another program may (a viewer, an editor, a backup): holder.exe FILE
// MARK opens FILE for reading, sharing reading and writing but not its deletion or renaming,
// creates MARK, and waits until it is killed.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: holder FILE MARK\n");
    return 2;
  }
  const HANDLE file = ::CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "holder: cannot open %s (error %lu)\n", argv[1], ::GetLastError());
    return 1;
  }
  const HANDLE mark = ::CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (mark == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "holder: cannot create %s (error %lu)\n", argv[2], ::GetLastError());
    return 1;
  }
  ::CloseHandle(mark);
  ::Sleep(INFINITE);
  ::CloseHandle(file);
  return 0;
}
