#include "service/tgws/component.h"

#include "service/tgws/proxy.h"

namespace orlix::tgws {

namespace {

class TelegramComponent final : public server::TelegramProxy {
 public:
  explicit TelegramComponent(server::TelegramSettings s) : proxy_(s.secret, s.port) {
    proxy_.OnPort = std::move(s.on_port);
  }

  Result<void> Start() override { return proxy_.Start(); }
  void Stop() override { proxy_.Stop(); }
  bool Running() override { return proxy_.Running(); }
  std::string Link() override { return proxy_.Link(); }

 private:
  Proxy proxy_;
};

}  // namespace

std::unique_ptr<server::TelegramProxy> NewTelegramProxy(server::TelegramSettings settings) {
  return std::make_unique<TelegramComponent>(std::move(settings));
}

}  // namespace orlix::tgws
