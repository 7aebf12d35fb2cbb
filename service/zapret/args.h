#pragma once
// The bypass program's command line: two templates of exclusions and four
// profiles (QUIC and TLS/HTTP to listed domains, Discord voice and media).

#include <filesystem>
#include <string>
#include <vector>

namespace orlix::zapret {

// The Discord media servers' domain unless a setting names another.
inline constexpr char kDefaultMediaDomain[] = "discord.media";

// The arguments after the program path, in order. `luaDir` and `listsDir`
// are full paths; each gets the platform's separator appended.
std::vector<std::string> CommandArgs(const std::filesystem::path& luaDir, const std::filesystem::path& listsDir,
                                     const std::string& mediaDomain);

// The user lists that are created empty before every start if missing.
inline constexpr const char* kUserLists[] = {"ipset-exclude-user.txt", "list-exclude-user.txt",
                                             "list-general-user.txt"};

}  // namespace orlix::zapret
