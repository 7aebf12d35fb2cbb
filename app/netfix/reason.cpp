/*
 * Sorts connection errors into classes and turns the classes of a call's failed attempts into one
 * user message. netReason tries its rules in a fixed order, and each rule looks through the whole
 * chain of causes before the next is tried. netError then ranks the collected classes. The class
 * strings link the two, so a renamed class must change in both.
 */
#include "app/netfix/reason.h"

#include <algorithm>
#include <functional>

#include "common/strings.h"

namespace orlix::netfix {
namespace {

// Windows socket errors: connection reset, refused, aborted.
constexpr long kWsaConnReset = 10054;
constexpr long kWsaConnRefused = 10061;
constexpr long kWsaConnAborted = 10053;

bool AnyInChain(const Error& err, const std::function<bool(const Error&)>& test) {
  for (const Error* cur = &err; cur != nullptr; cur = cur->Cause()) {
    if (test(*cur)) return true;
  }
  return false;
}

bool KindIs(const Error& e, std::initializer_list<std::string_view> kinds) {
  return std::find(kinds.begin(), kinds.end(), e.Kind()) != kinds.end();
}

// The text is lowered but the words are not, so they must be given in lower case.
bool TextHas(const Error& e, std::initializer_list<std::string_view> words) {
  const std::string lower = ToLower(e.Text());
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

}  // namespace

std::string_view netReason(const Error& err) {
  // Comes before the certificate wording: "tls: certificate has expired" of kind tls.expired would
  // otherwise be classed as mitm.
  if (AnyInChain(err, [](const Error& e) { return KindIs(e, {"tls.expired", "tls.not-yet-valid"}); })) return "clock";
  if (AnyInChain(err, [](const Error& e) {
        return KindIs(e, {"tls.unknown-authority", "tls.name-mismatch", "tls.certificate"}) ||
               TextHas(e, {"certificate", "x509"});
      })) {
    return "mitm";
  }
  // Ahead of the time-out rule, so a "doh:" error that wraps a time-out counts as dns.
  if (AnyInChain(err, [](const Error& e) { return KindIs(e, {"dns"}) || ToLower(e.Text()).starts_with("doh:"); })) {
    return "dns";
  }
  if (AnyInChain(err, [](const Error& e) { return KindIs(e, {"timeout"}); })) return "timeout";
  if (AnyInChain(err, [](const Error& e) {
        return KindIs(e, {"reset"}) || e.SysCode() == kWsaConnReset || e.SysCode() == kWsaConnRefused ||
               e.SysCode() == kWsaConnAborted || TextHas(e, {"reset", "refused", "forcibly closed"});
      })) {
    return "reset";
  }
  return "other";
}

Error netError(std::span<const std::string> classes) {
  auto any = [&](std::string_view c) { return std::find(classes.begin(), classes.end(), c) != classes.end(); };
  if (any("clock")) return Error("Нет связи с сервером ORLIX.net: проверьте дату и время на компьютере");
  if (any("mitm")) {
    return Error(
        "Нет связи с сервером ORLIX.net: защищённое соединение подменяется (антивирус с проверкой HTTPS или сеть). "
        "Отключите проверку HTTPS в антивирусе или попробуйте другую сеть");
  }
  // Needs all attempts to agree: dns with timeout falls through to the general message. all_of is
  // true for an empty list, hence the first test.
  if (!classes.empty() && std::all_of(classes.begin(), classes.end(), [](const std::string& c) { return c == "dns"; })) {
    return Error("Нет связи с сервером ORLIX.net: не удаётся найти адрес сайта. Проверьте интернет или DNS");
  }
  return Error("Нет связи с сервером ORLIX.net. Проверьте интернет и попробуйте ещё раз");
}

}  // namespace orlix::netfix
