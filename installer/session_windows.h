#pragma once
// Starting a program for the signed-in user from the service's session.

#include <string>
#include <vector>

namespace orlix::installer {

// Started by the updater, the installer runs as LocalSystem in session 0,
// where nothing it starts is seen. This starts `program` with `args` in the
// active console session as that session's user, with the user's own
// environment. Where no such user token is to be had (no console session,
// or the installer is not LocalSystem) the desktop shell starts `program`
// instead, without the arguments. Failures are silent.
void LaunchInUserSession(const std::string& program, const std::vector<std::string>& args);

}  // namespace orlix::installer
