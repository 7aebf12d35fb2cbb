#pragma once
// What the updater's system tests need from the platform itself.

#include <filesystem>
#include <string>

namespace orlix::update {

// The folder of the running test program (the stand-in installer is built
// next to it).
std::filesystem::path TestProgramDir();
// Sets a variable in this process's environment, inherited by children.
void SetEnvironment(const std::string& name, const std::string& value);
// The file name of a program on this platform.
std::string ProgramFile(const std::string& name);

}  // namespace orlix::update
