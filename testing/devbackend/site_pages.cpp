// The demo site's pages: what a browser or curl finds behind the VPN and the
// connectivity check.
#include "testing/devbackend/request.h"
#include "testing/devbackend/site_server.h"

namespace orlix::devbackend {

using testing::Reply;

// The handler keeps no state and answers from the request alone. Paths match exactly, and whatever
// is left falls to the 404, a POST to / included.
SiteServer::Handler DemoSite() {
  return [](const SiteRequest& r) -> Reply {
    const size_t q = r.target.find('?');
    // Without a query q is npos and substr keeps the whole target; "/ip?x=1" gives "/ip".
    const std::string path = r.target.substr(0, q);
    // HEAD goes the way of GET: the server drops the body but keeps its length.
    const bool get = r.method == "GET" || r.method == "HEAD";
    if (get && path == "/generate_204") return Reply{.status = 204, .contentType = "text/plain"};
    if (get && path == "/ip") return Reply{.status = 200, .body = r.peer + "\n", .contentType = "text/plain"};
    if (get && path == "/")
      return Html(200, "ORLIX.net · демо-страница",
                  "<p>Эта страница стоит за демо-сервером VPN. Её видно через туннель ORLIX.net "
                  "(в режиме прокси: через 127.0.0.1:10809).</p><p>Соединение пришло с адреса <b>" + r.peer +
                      "</b>.</p>");
    return Reply{.status = 404, .body = "not found\n", .contentType = "text/plain"};
  };
}

}  // namespace orlix::devbackend
