/*
 * Closes the server first, so "stopped" is logged after the teardown.
 */
#include "service/svc/stop.h"

#include "common/log.h"

namespace orlix::svc {

void StopServer(server::Server& server) {
  server.Close();
  log::Line("stopped");
}

}  // namespace orlix::svc
