// OrlixService: the privileged half of ORLIX.net.

#include <string>
#include <vector>

#include "service/svc/command.h"

#ifdef _WIN32
#include "common/win/wide.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(orlix::win::Narrow(argv[i]));
  return orlix::svc::RunCommand(args);
}
#else
int main(int argc, char** argv) { return orlix::svc::RunCommand(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
