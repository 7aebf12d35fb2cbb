// The bound operations by name: each reads its arguments, runs, and turns
// its result into the JSON the page receives.
#include <exception>
#include <functional>
#include <map>

#include "app/app/args.h"
#include "app/app/core.h"

namespace orlix::app {
namespace {

using Core = App::Core;
using Operation = std::function<shell::Answer(Core&, Args&)>;

// Only the error's text reaches the page; its code is dropped.
shell::Answer Rejected(const Error& e) { return std::unexpected(e.Text()); }

// Overload resolution prefers this one for a Result, being more specialized than the plain Out
// below. A failed Result becomes a rejection, a successful one its encoded value.
template <class T>
shell::Answer Out(Result<T> r) {
  if (!r) return Rejected(r.error());
  // A Result<void> holds nothing to encode, so success is answered with a JSON null.
  if constexpr (std::is_void_v<T>) {
    return json::Value();
  } else {
    return json::Encode(*r);
  }
}

// For operations that return a plain value, such as Disconnect, Status and Info. They are not
// rejected here: a failed Disconnect reaches the page as a status with its error text filled in.
template <class T>
shell::Answer Out(T v) {
  return json::Encode(v);
}

// The answer of operations that return void: a JSON null, the same as a successful Result<void>.
shell::Answer Nothing() { return json::Value(); }

// Returns from the enclosing lambda, so the operation does not run with bad arguments. It must
// stand after the last read, because problem() takes the number of reads as the number of
// arguments expected; placed earlier, it would turn down a correct call.
#define ORLIX_ARGS_OK(a)                                           \
  if (auto problem = (a).problem()) return std::unexpected(*problem)

// The one table behind both Call and Methods, so a name that is listed can also be called. It is
// built on first use and does not change afterwards. std::less<> lets find() take a string_view
// without making a string.
const std::map<std::string, Operation, std::less<>>& Operations() {
  static const std::map<std::string, Operation, std::less<>> table = {
      {"Account", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.Account()); }},
      {"AdCheck", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.AdCheck()); }},
      {"Bypass", [](Core& c, Args& a) -> shell::Answer {
         // Each argument is read in a statement of its own, here and below, because C++ leaves the
         // order in which a call's arguments are evaluated open, and the reads must follow the
         // page's order.
         auto discord = a.flagOrNull("discord");
         auto tg = a.flagOrNull("tg");
         ORLIX_ARGS_OK(a);
         return Out(c.Bypass(discord, tg));
       }},
      {"CancelTGLogin", [](Core& c, Args& a) -> shell::Answer {
         ORLIX_ARGS_OK(a);
         c.CancelTGLogin();
         return Nothing();
       }},
      {"CasinoSpin", [](Core& c, Args& a) -> shell::Answer {
         auto stake = a.integer("stake");
         ORLIX_ARGS_OK(a);
         return Out(c.CasinoSpin(stake));
       }},
      {"CasinoState", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.CasinoState()); }},
      {"CatArt", [](Core& c, Args& a) -> shell::Answer {
         auto id = a.text("id", kShortText);
         auto version = a.text("version", kShortText);
         ORLIX_ARGS_OK(a);
         return Out(c.CatArt(id, version));
       }},
      {"CatMarket", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.CatMarket()); }},
      {"CatShop", [](Core& c, Args& a) -> shell::Answer {
         // All four arguments must be present even where null is allowed: an action followed by
         // two nulls gives "CatShop: takes 4 arguments, got 3". With a third null added, skin, box
         // and hours arrive as empty optionals.
         auto action = a.text("action", kShortText);
         auto skin = a.textOrNull("skin", kShortText);
         auto box = a.textOrNull("box", kShortText);
         auto hours = a.integerOrNull("hours");
         ORLIX_ARGS_OK(a);
         return Out(c.CatShop(action, skin, box, hours));
       }},
      {"Close", [](Core& c, Args& a) -> shell::Answer {
         auto toTray = a.flag("toTray");
         ORLIX_ARGS_OK(a);
         c.Close(toTray);
         return Nothing();
       }},
      {"CollectLogs", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.CollectLogs()); }},
      {"Connect", [](Core& c, Args& a) -> shell::Answer {
         auto id = a.text("id", kShortText);
         // One limit covers every text in the record, so it is the one for program paths, 32768
         // bytes, rather than the shorter one used for names. Lists inside the record may have up
         // to kMaxListItems entries.
         auto opts = a.record<ConnectOpts>("options", kPathText);
         ORLIX_ARGS_OK(a);
         return Out(c.Connect(id, opts));
       }},
      {"CopyText", [](Core& c, Args& a) -> shell::Answer {
         // The limit is 1 << 20, that is 1048576 bytes; a text of exactly that size still passes.
         auto text = a.text("text", kLongText);
         ORLIX_ARGS_OK(a);
         return Out(c.CopyText(text));
       }},
      {"Disconnect", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.Disconnect()); }},
      {"ExportSettings", [](Core& c, Args& a) -> shell::Answer {
         auto text = a.text("settings", kLongText);
         ORLIX_ARGS_OK(a);
         return Out(c.ExportSettings(text));
       }},
      {"ImportSettings", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.ImportSettings()); }},
      {"Info", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.Info()); }},
      {"InstalledApps", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.InstalledApps()); }},
      {"Login", [](Core& c, Args& a) -> shell::Answer {
         auto login = a.text("login", kShortText);
         auto password = a.text("password", kShortText);
         ORLIX_ARGS_OK(a);
         return Out(c.Login(login, password));
       }},
      {"Logout", [](Core& c, Args& a) -> shell::Answer {
         ORLIX_ARGS_OK(a);
         c.Logout();
         return Nothing();
       }},
      {"Minimize", [](Core& c, Args& a) -> shell::Answer {
         ORLIX_ARGS_OK(a);
         c.Minimize();
         return Nothing();
       }},
      {"OpenInBrowser", [](Core& c, Args& a) -> shell::Answer {
         auto url = a.text("url", kUrlText);
         ORLIX_ARGS_OK(a);
         c.OpenInBrowser(url);
         return Nothing();
       }},
      {"OpenURL", [](Core& c, Args& a) -> shell::Answer {
         auto url = a.text("url", kUrlText);
         ORLIX_ARGS_OK(a);
         c.OpenURL(url);
         return Nothing();
       }},
      {"PickExe", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.PickExe()); }},
      {"Ping", [](Core& c, Args& a) -> shell::Answer {
         // The first limit is for the list, the second for each id. A list of 4097 ids gives
         // "Ping: argument 1 (ids): more than 4096 items" and no ping is started.
         auto ids = a.texts("ids", kMaxListItems, kShortText);
         ORLIX_ARGS_OK(a);
         return Out(c.Ping(ids));
       }},
      {"Quit", [](Core& c, Args& a) -> shell::Answer {
         ORLIX_ARGS_OK(a);
         // Quit and QuitAll are Close with its flag fixed, true here and false there, so a change
         // to Close affects all three names.
         c.Close(true);
         return Nothing();
       }},
      {"QuitAll", [](Core& c, Args& a) -> shell::Answer {
         ORLIX_ARGS_OK(a);
         c.Close(false);
         return Nothing();
       }},
      {"Register", [](Core& c, Args& a) -> shell::Answer {
         // The quoted names serve the error messages only. Arguments are matched by position, so
         // swapping two of these reads would swap the values without any error.
         auto site = a.text("siteName", kShortText);
         auto tg = a.text("tgUsername", kShortText);
         auto password = a.text("password", kShortText);
         ORLIX_ARGS_OK(a);
         return Out(c.Register(site, tg, password));
       }},
      {"RestartDiscord", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.RestartDiscord()); }},
      {"RestartService", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.RestartService()); }},
      {"SaveSettings", [](Core& c, Args& a) -> shell::Answer {
         // The settings arrive as one text, not as a record; only the type and the length are
         // checked at this point.
         auto text = a.text("settings", kLongText);
         ORLIX_ARGS_OK(a);
         return Out(c.SaveSettings(text));
       }},
      {"SetAutostart", [](Core& c, Args& a) -> shell::Answer {
         auto on = a.flag("on");
         ORLIX_ARGS_OK(a);
         return Out(c.SetAutostart(on));
       }},
      {"Show", [](Core& c, Args& a) -> shell::Answer {
         ORLIX_ARGS_OK(a);
         c.Show();
         return Nothing();
       }},
      {"SpeedTest", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.SpeedTest()); }},
      {"Status", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.Status()); }},
      {"TGPoll", [](Core& c, Args& a) -> shell::Answer {
         auto id = a.text("sessionId", kShortText);
         ORLIX_ARGS_OK(a);
         return Out(c.TGPoll(id));
       }},
      {"TGStart", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.TGStart()); }},
      {"ToggleMaximize", [](Core& c, Args& a) -> shell::Answer {
         ORLIX_ARGS_OK(a);
         c.ToggleMaximize();
         return Nothing();
       }},
      {"UpdateAuto", [](Core& c, Args& a) -> shell::Answer {
         auto on = a.flag("on");
         ORLIX_ARGS_OK(a);
         return Out(c.UpdateAuto(on));
       }},
      {"UpdateCheck", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.UpdateCall("update.check")); }},
      {"UpdateInstall", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.UpdateCall("update.install")); }},
      {"UpdateState", [](Core& c, Args& a) -> shell::Answer { ORLIX_ARGS_OK(a); return Out(c.UpdateCall("update.state")); }},
  };
  return table;
}

#undef ORLIX_ARGS_OK

}  // namespace

// An unknown name is answered as an error like any other. A known one gets a fresh Args, since its
// read counter and kept problem belong to a single call.
shell::Answer App::Call(std::string_view method, const json::Value& args) {
  const auto& ops = Operations();
  auto it = ops.find(method);
  if (it == ops.end()) return std::unexpected("no method " + std::string(method));
  // Holds a reference to args, which is enough because the operation finishes before this function
  // returns.
  Args a(method, args);
  // Nothing that goes wrong inside one call may end the window process.
  try {
    return it->second(*core_, a);
  } catch (const std::exception& e) {
    // The method's name is put in front so that the page's error tells which call threw.
    return std::unexpected(std::string(method) + ": internal error: " + e.what());
  }
}

// The names come out in the map's sorted order. The list is built once, and the returned reference
// stays valid until the program ends.
const std::vector<std::string>& App::Methods() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& [name, op] : Operations()) out.push_back(name);
    return out;
  }();
  return names;
}

}  // namespace orlix::app
