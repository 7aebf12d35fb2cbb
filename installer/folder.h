#pragma once
// The install folder: where it goes by default, what a choice in the folder
// dialog becomes, and which folder the uninstaller may remove whole. Install
// folders are Windows paths; these rules work on their text, so they hold
// the same wherever they run.

#include <string>
#include <string_view>

namespace orlix::installer {

// `program_w6432` (the 64-bit Program Files folder), else `program_files`,
// joined with the product's folder name.
std::string DefaultDir(std::string_view program_w6432, std::string_view program_files);

// The folder a choice in the folder dialog installs into: the choice itself
// when its last element is the product's name (any case), else the product's
// folder inside it.
std::string ChosenDir(std::string_view chosen);

// The folder that holds `dir` (where the folder dialog starts); a root stays.
std::string ParentDir(std::string_view dir);

// "\" between the two, unless `dir` already ends in one.
std::string JoinDir(std::string_view dir, std::string_view name);

// One separator ("\"), no empty, "." or ".." elements, no trailing separator
// except after a drive root.
std::string CleanPath(std::string_view path);

// Whether two paths name the same file: compared cleaned, ignoring case.
bool SamePath(std::string_view a, std::string_view b);

// Whether the uninstaller may remove `dir` with everything in it: a full
// path (drive or network share) whose last element is the product's name,
// and nothing a command line would read as more than a name (quotes, "%").
bool MayRemove(std::string_view dir);

// MayRemove, and the folder holds the product: its uninstaller or its
// service program.
bool IsProductFolder(const std::string& dir);

}  // namespace orlix::installer
