// OrlixService: the privileged half of ORLIX.net.

#include <string>
#include <vector>

#include "service/svc/command.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "common/win/wide.h"

int wmain(int argc, wchar_t** argv) {
  // Texts end in a bare line feed, as on every platform, and the console log
  // reaches a redirected standard error at once, not when a buffer fills.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(orlix::win::Narrow(argv[i]));
  return orlix::svc::RunCommand(args);
}
#else
int main(int argc, char** argv) { return orlix::svc::RunCommand(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
