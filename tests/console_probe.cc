// Prints the console modes of standard output and error, for the tests of what a program
// leaves of the console it ran in.
#include <windows.h>

#include <cstdio>

int main() {
  DWORD out = 0, err = 0;
  ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &out);
  ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &err);
  std::printf("modes %lu %lu\n", out, err);
  return 0;
}
