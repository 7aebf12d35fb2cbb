// The other app process of the local-state tests:
//   log TAG COUNT            appends COUNT numbered lines through the app log
//   replace TARGET A B       replaces TARGET with the contents of files B and A
//                            in turn until it is killed; says "ready" first
//   session-save DIR USER TOKEN  saves a session for USER with DIR as APPDATA
//   session-load DIR             prints the saved session's user, or "signed out"
// Started without arguments while ORLIX_SYSTEM_MARK names a file, it writes
// "opened" there (a program the desktop was asked to open).

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/system/system.h"
#include "common/fs.h"
#include "testing/system/helpers.h"

namespace {

using namespace orlix;

std::string readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int logLines(const std::string& tag, int count) {
  // Long enough lines that a pair of writers crosses the rotation size.
  std::string pad(200, tag.empty() ? 'x' : tag[0]);
  for (int i = 0; i < count; ++i) system::appLog("%s %d %s", tag, i, pad);
  return 0;
}

int replaceForever(const char* target, const char* a, const char* b) {
  const std::string contents[2] = {readAll(a), readAll(b)};
  std::printf("ready");
  std::fflush(stdout);
  for (unsigned i = 1;; ++i) {
    if (auto r = system::replaceUserFile(fs::FromUtf8(target), contents[i % 2]); !r) {
      std::fprintf(stderr, "%s\n", r.error().Text().c_str());
      return 1;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd.empty()) {
    const char* mark = std::getenv("ORLIX_SYSTEM_MARK");
    if (mark == nullptr) return 2;
    std::ofstream(mark) << "opened";
    return 0;
  }
  if (cmd == "log" && argc == 4) return logLines(argv[2], std::atoi(argv[3]));
  if (cmd == "replace" && argc == 5) return replaceForever(argv[2], argv[3], argv[4]);
  if (cmd == "session-save" && argc == 5) {
    systemtest::SetEnv("APPDATA", argv[2]);
    api::Session s{argv[3], "", 0, argv[4], "site"};
    auto r = system::saveSession(s);
    if (!r) std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    return r ? 0 : 1;
  }
  if (cmd == "session-load" && argc == 3) {
    systemtest::SetEnv("APPDATA", argv[2]);
    auto s = system::loadSession();
    std::printf("%s\n", s ? ("signed in as " + s->username).c_str() : "signed out");
    return 0;
  }
  return 2;
}
