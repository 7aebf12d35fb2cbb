#pragma once
// One Windows command line from a program and its arguments, quoted so that
// the C runtime's parser (CommandLineToArgvW) gives back the same list.

#include <string>
#include <string_view>
#include <vector>

namespace orlix::win {

std::string QuoteArg(std::string_view arg);
std::string QuoteCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace orlix::win
