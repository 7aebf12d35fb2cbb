// The bot's page: a stand-in for the Telegram bot's chat, where the user
// presses "Запустить" to confirm a bot login. Served over HTTPS with the
// backend, as the app opens only https links.
#include <algorithm>

#include "testing/devbackend/backend.h"
#include "testing/devbackend/request.h"

namespace orlix::devbackend {
namespace {

constexpr const char* kTitle = "Бот ORLIX.net";

// Bot-login start values are "login_" and hex digits: safe to put in a page.
bool PlainStart(const std::string& start) {
  return start.starts_with("login_") && start.size() <= 64 &&
         std::all_of(start.begin(), start.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

}  // namespace

Reply Backend::botPage(const Received& r, const std::string& query) {
  if (r.method == "POST") {
    const std::string start = QueryValue(r.body, "start");
    if (!PlainStart(start) || !ConfirmBot(start))
      return Html(404, kTitle, "<p>Этот вход уже завершён или устарел: начните вход в приложении заново.</p>");
    return Html(200, kTitle, "<p>Вход подтверждён. Вернитесь в приложение: оно войдёт само.</p>");
  }
  const std::string start = QueryValue(query, "start");
  if (!PlainStart(start))
    return Html(400, kTitle, "<p>Ссылка входа повреждена: откройте бота из приложения ещё раз.</p>");
  return Html(200, kTitle,
              "<p>Это бот сервера разработки вместо настоящего чата в Telegram.</p>"
              "<p>Нажмите «Запустить», и приложение войдёт в демо-аккаунт. "
              "Можно и ничего не нажимать: через несколько проверок вход подтвердится сам.</p>"
              "<form method=\"post\" action=\"/bot\"><input type=\"hidden\" name=\"start\" value=\"" + start +
                  "\"><button style=\"font-size:18px;padding:10px 24px\">Запустить</button></form>");
}

}  // namespace orlix::devbackend
