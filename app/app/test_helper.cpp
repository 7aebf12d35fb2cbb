// A program the App tests stand in for others with (a link handler, the
// Discord launcher, Discord itself): it appends its arguments, as one line,
// to the file named by ORLIX_TEST_RECORD, and with "--wait" first it then
// runs until it is killed.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (const char* record = std::getenv("ORLIX_TEST_RECORD"); record != nullptr && *record != '\0') {
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
    std::ofstream(record, std::ios::binary | std::ios::app) << line << '\n';
  }
  if (argc > 1 && std::string(argv[1]) == "--wait") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  return 0;
}
