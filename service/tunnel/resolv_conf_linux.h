#pragma once
// The system resolver's settings on a Linux machine without systemd-resolved.
// While the tunnel is up they name only the tunnel's resolver: through
// resolvconf where it is installed, else by replacing the settings file
// after keeping its original in the service's data folder. A program's
// queries to a resolver on the local network would otherwise leave outside
// the tunnel (the local route is more specific than the tunnel's) or, with
// the kill switch on, not be answered at all.
//
// What was changed is written down before the change is made, and that note
// is all Restore needs, so the machine gets its own settings back on
// disconnect, on stop and, after a crash, at the service's next start.

#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/net/ip.h"

namespace orlix::tunnel {

class ResolvConf {
 public:
  struct Paths {
    std::filesystem::path file = "/etc/resolv.conf";
    std::filesystem::path state_dir;  // where the notes and the original are kept
    std::string resolvconf;           // the resolvconf program; empty when it is not installed
  };

  // The resolvconf on the system's program path, or "" when there is none.
  static std::string FindResolvconf();

  explicit ResolvConf(Paths paths);

  // Makes `servers` the system's only resolvers. Repeating it keeps the
  // original that the first call saved.
  Result<void> Point(const std::vector<net::IpAddr>& servers);

  // Puts back what Point changed, if anything; a file that another program
  // rewrote in the meantime is left as that program wrote it. Failures are
  // logged and the note stays for the next try.
  void Restore();

 private:
  bool pointThroughResolvconf(const std::string& text);
  Result<void> pointFile(const std::string& text);
  void restoreFile();

  Paths paths_;
};

}  // namespace orlix::tunnel
