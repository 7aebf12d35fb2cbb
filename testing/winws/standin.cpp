// Stands in for the DPI-bypass program in tests. Started under its real
// names, it records how it was started and then behaves as asked:
//  - writes its arguments, one per line, to "args-<pid>.txt" in its working
//    folder (so the file's location also shows the working folder);
//  - prints one line to standard output and one to standard error;
//  - exits with status 3 after the milliseconds in "exit-after-ms" in its
//    working folder, or runs until it is killed when that file is absent.

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  {
    std::ofstream args("args-" + std::to_string(getpid()) + ".txt", std::ios::binary);
    for (int i = 1; i < argc; ++i) args << argv[i] << '\n';
  }
  std::cout << "stand-in out" << std::endl;
  std::cerr << "stand-in err" << std::endl;

  long exit_after = -1;
  if (std::ifstream f("exit-after-ms"); f) f >> exit_after;
  if (exit_after >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(exit_after));
    return 3;
  }
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}
