// The demo site's pages: what a browser or curl finds behind the VPN, the
// connectivity check, and a stand-in for the Telegram bot's chat.
#include <algorithm>

#include "testing/devbackend/request.h"
#include "testing/devbackend/site_server.h"

namespace orlix::devbackend {
namespace {

using testing::Reply;

Reply Html(int status, const std::string& title, const std::string& inner) {
  return Reply{.status = status,
               .body = "<!doctype html><html lang=\"ru\"><meta charset=\"utf-8\"><title>" + title +
                       "</title><body style=\"font-family:sans-serif;background:#0c0a12;color:#eee;padding:40px;"
                       "max-width:640px\"><h1>" + title + "</h1>" + inner + "</body></html>",
               .contentType = "text/html; charset=utf-8"};
}

// Bot-login start values are "login_" and hex digits: safe to put in a page.
bool PlainStart(const std::string& start) {
  return start.starts_with("login_") && start.size() <= 64 &&
         std::all_of(start.begin(), start.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

Reply BotPage(const std::string& start) {
  if (!PlainStart(start)) return Html(400, "Бот ORLIX.net", "<p>Ссылка входа повреждена: откройте бота из приложения ещё раз.</p>");
  return Html(200, "Бот ORLIX.net",
              "<p>Это бот сервера разработки вместо настоящего чата в Telegram.</p>"
              "<p>Нажмите «Запустить», и приложение войдёт в демо-аккаунт. "
              "Можно и ничего не нажимать: через несколько проверок вход подтвердится сам.</p>"
              "<form method=\"post\" action=\"/bot\"><input type=\"hidden\" name=\"start\" value=\"" + start +
                  "\"><button style=\"font-size:18px;padding:10px 24px\">Запустить</button></form>");
}

}  // namespace

SiteServer::Handler DemoSite(std::function<bool(const std::string& start)> confirmBot) {
  return [confirmBot = std::move(confirmBot)](const SiteRequest& r) -> Reply {
    const size_t q = r.target.find('?');
    const std::string path = r.target.substr(0, q);
    const std::string query = q == std::string::npos ? "" : r.target.substr(q + 1);
    const bool get = r.method == "GET" || r.method == "HEAD";
    if (get && path == "/generate_204") return Reply{.status = 204, .contentType = "text/plain"};
    if (get && path == "/ip") return Reply{.status = 200, .body = r.peer + "\n", .contentType = "text/plain"};
    if (get && path == "/")
      return Html(200, "ORLIX.net · демо-страница",
                  "<p>Эта страница стоит за демо-сервером VPN. Её видно через туннель ORLIX.net "
                  "(в режиме прокси: через 127.0.0.1:10809).</p><p>Соединение пришло с адреса <b>" + r.peer +
                      "</b>.</p>");
    if (confirmBot && path == "/bot" && get) return BotPage(QueryValue(query, "start"));
    if (confirmBot && path == "/bot" && r.method == "POST") {
      const std::string start = QueryValue(r.body, "start");
      if (!PlainStart(start) || !confirmBot(start))
        return Html(404, "Бот ORLIX.net", "<p>Этот вход уже завершён или устарел: начните вход в приложении заново.</p>");
      return Html(200, "Бот ORLIX.net", "<p>Вход подтверждён. Вернитесь в приложение: оно войдёт само.</p>");
    }
    return Reply{.status = 404, .body = "not found\n", .contentType = "text/plain"};
  };
}

}  // namespace orlix::devbackend
