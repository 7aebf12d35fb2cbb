// Signing in and out, the Telegram bot login and the account refresh.
#include "app/app/core.h"
#include "common/strings.h"

namespace orlix::app {
namespace {

Error MissingFields() { return Error("Заполните все поля"); }
Error NotSignedIn() { return Error("not signed in"); }

}  // namespace

// Call with mu held. A request still running keeps its own pointer to the login, so it stays valid
// after the reset; the request is told to stop and later sees that tg no longer equals its login.
void App::Core::cancelLoginLocked() {
  if (!tg) return;
  tg->stop.request_stop();
  tg.reset();
}

// Call with mu held. A new session object is made even for the same account, so an Account call
// still under way sees another pointer and drops its answer. The old servers go because they
// belong to the previous session. A failed save is only logged, and the sign-in stands.
void App::Core::setSessionLocked(const api::Session& s) {
  cancelLoginLocked();
  session = std::make_shared<const api::Session>(s);
  servers.clear();
  if (auto r = system::saveSession(s); !r) system::appLog("save session: %v", r.error());
  // The task gets its own copies, as it runs after mu is released. Its result is ignored, so a
  // failed device registration does not undo the sign-in.
  background.Spawn([api = api, s, hwid = hwid, model = model, osv = osv] {
    (void)api->RegisterDevice(s, hwid, model, osv);
  });
}

Result<api::Session> App::Core::sess() {
  std::lock_guard lock(mu);
  if (!session) return Fail(NotSignedIn());
  // Returns a copy with the token still in it, unlike what Login and TGPoll return.
  return *session;
}

Result<api::Session> App::Core::Login(const std::string& login, const std::string& password) {
  // A login of blanks counts as empty; a password of blanks does not.
  if (TrimSpace(login).empty() || password.empty()) return Fail(MissingFields());
  // The request runs without mu, so a slow server does not hold up the other operations.
  auto s = api->Login(login, password);
  if (!s) return Fail(s.error());
  std::lock_guard lock(mu);
  setSessionLocked(*s);
  return withoutToken(*s);
}

Result<api::Session> App::Core::Register(const std::string& siteName, const std::string& tgUsername,
                                         const std::string& password) {
  const std::string site(TrimSpace(siteName));
  if (site.empty() || password.empty()) return Fail(MissingFields());
  std::string_view tgName = TrimSpace(tgUsername);
  if (auto r = api->Register(site, tgName.empty() ? "-" : tgName, password); !r) return Fail(r.error());
  // Login takes mu itself, so it must not be held here.
  return Login(site, password);
}

Result<app::TGStart> App::Core::TGStart() {
  std::shared_ptr<TelegramLogin> login;
  {
    std::lock_guard lock(mu);
    cancelLoginLocked();
    // The login is stored before the request starts, so CancelTGLogin or a second TGStart can
    // already stop it.
    login = std::make_shared<TelegramLogin>(life.get_token());
    tg = login;
  }
  auto started = api->TGCreate(login->stop.get_token());
  {
    std::lock_guard lock(mu);
    // Checked before the error: a replaced login reports that it was cancelled, and must not
    // cancel the newer one below.
    if (tg != login) return Fail(canceled());
    if (!started) {
      cancelLoginLocked();
      return Fail(started.error());
    }
    // From here on TGPoll can match the id.
    tg->id = started->sessionId;
  }
  OpenURL(started->botUrl);
  system::appLog("tg login started (telegram desktop: %v)", system::tgInstalled());
  return app::TGStart{started->sessionId, started->botUrl};
}

Result<std::optional<api::Session>> App::Core::TGPoll(const std::string& id) {
  std::shared_ptr<TelegramLogin> login;
  {
    std::lock_guard lock(mu);
    // An old or unknown id is answered with nothing rather than an error. The empty id is refused
    // by itself, so it cannot match a login that has no id yet.
    if (!tg || id.empty() || id != tg->id) return std::nullopt;
    login = tg;
  }
  auto checked = api->TGCheck(login->stop.get_token(), id);
  std::lock_guard lock(mu);
  // A login replaced or cancelled meanwhile answers nothing, not even its error.
  if (tg != login) return std::nullopt;
  if (!checked) {
    system::appLog("tg login check: %v", checked.error());
    return Fail(checked.error());
  }
  if (!checked->confirmed) return std::nullopt;
  system::appLog("tg login confirmed");
  // This also ends the login, so another poll with the same id finds nothing.
  setSessionLocked(checked->session);
  return withoutToken(checked->session);
}

void App::Core::CancelTGLogin() {
  std::lock_guard lock(mu);
  cancelLoginLocked();
}

// Local state is cleared first, under mu; the disconnect and the service call follow without it
// and run even when nobody was signed in. The old session is kept aside because the device is
// unregistered with it.
void App::Core::Logout() {
  std::shared_ptr<const api::Session> old;
  {
    std::lock_guard lock(mu);
    cancelLoginLocked();
    old = std::move(session);
    session.reset();
    servers.clear();
    (void)system::saveSession(std::nullopt);
  }
  (void)Disconnect();
  ipc::BypassStatus ignored;
  (void)svc->Call("bypass", ipc::BypassParams{false, false}, ignored);
  if (old) {
    background.Spawn([api = api, s = *old, hwid = hwid] { api->UnregisterDevice(s, hwid); });
  }
}

Result<app::Account> App::Core::Account() {
  std::shared_ptr<const api::Session> started;
  {
    std::lock_guard lock(mu);
    // Holding the pointer keeps the old object alive, so a new session cannot take its address and
    // pass the comparison below.
    started = session;
  }
  if (!started) return Fail(NotSignedIn());
  auto hs = api->Handshake(*started, hwid, version, model, osv);
  if (!hs) return Fail(hs.error());

  std::lock_guard lock(mu);
  // A sign-in or sign-out meanwhile: this answer belongs to another session.
  if (session != started) return Fail(canceled());
  app::Account account;
  account.username = started->username;
  account.via = started->via;
  account.motd = hs->appConfig.motd;
  // A missing authentication counts only when the server requires one. The session itself stays;
  // only the servers are dropped.
  if (hs->kicked || (!hs->authenticated && hs->requiresAuth)) {
    servers.clear();
    account.kicked = true;
    return account;
  }
  // Comes after the return above, so a refused session does not change the API hosts.
  api->SetHosts(hs->appConfig.apiHosts);
  if (hs->user) {
    account.status = hs->user->status;
    account.expireAt = hs->user->expireAt;
    account.deviceLimit = hs->user->deviceLimit;
    account.activeDevices = hs->user->activeDevices;
    account.usedBytes = hs->user->usedTrafficBytes;
    account.limitBytes = hs->user->trafficLimitBytes;
  }
  // The page's list and the lookup map come from the same handshake, so every id the page is shown
  // can be found in servers until they are next cleared or replaced.
  ServerTable table = serverTable(hs->servers);
  account.servers = std::move(table.list);
  servers = std::move(table.byId);
  return account;
}

}  // namespace orlix::app
