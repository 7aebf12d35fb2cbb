/*
 * Pins down how errors are classed and which message a set of classes yields. Both tests run a
 * table: the first feeds netReason errors that differ in kind, system code, wording or wrapped
 * cause, the second feeds netError lists of classes and compares the complete text.
 */
#include "app/netfix/reason.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/format.h"

namespace orlix::netfix {
namespace {

Error Kinded(std::string text, std::string kind) { return Error(std::move(text)).WithKind(std::move(kind)); }

TEST(NetReason, ClassifiesByKindCodeAndWording) {
  struct Case {
    const char* name;
    Error err;
    std::string_view want;
  };
  // The texts are chosen to test one route at a time: "connection broke" has none of the reset
  // words and matches by its kind, and the wsa rows match by code alone. The expired row does
  // contain "certificate", which shows that the clock rule runs before the wording check.
  const std::vector<Case> cases = {
      {"expired", Kinded("tls: certificate has expired", "tls.expired"), "clock"},
      {"not yet valid", Kinded("tls: not yet valid", "tls.not-yet-valid"), "clock"},
      {"unknown authority", Kinded("tls: unknown authority", "tls.unknown-authority"), "mitm"},
      {"name mismatch", Kinded("tls: wrong name", "tls.name-mismatch"), "mitm"},
      {"other certificate", Kinded("tls: bad leaf", "tls.certificate"), "mitm"},
      {"x509 wording", Error("X509: something odd"), "mitm"},
      {"certificate wording", Error("remote sent a bad Certificate"), "mitm"},
      {"resolution", Kinded("lookup api.example: no such host", "dns"), "dns"},
      {"doh prefix", Error("doh: no A records"), "dns"},
      {"time-out", Kinded("i/o timeout", "timeout"), "timeout"},
      {"reset kind", Kinded("connection broke", "reset"), "reset"},
      {"wsa reset", Error("wsarecv: An existing connection was closed", 10054), "reset"},
      {"wsa refused", Error("connectex: No connection could be made", 10061), "reset"},
      {"wsa aborted", Error("wsasend: software caused abort", 10053), "reset"},
      {"refused wording", Error("dial tcp: connection refused"), "reset"},
      {"forcibly closed wording", Error("was forcibly closed by the remote host"), "reset"},
      {"canceled", Kinded("request canceled", "canceled"), "other"},
      {"anything else", Error("EOF"), "other"},
      // Causes count, and an earlier rule beats a later one anywhere in the chain.
      {"wrapped expiry", Errorf("api: %w", Kinded("tls: expired", "tls.expired")), "clock"},
      {"expiry under reset", Errorf("reset while %w", Kinded("tls: expired", "tls.expired")), "clock"},
      {"doh wrapping time-out", Errorf("doh: %w", Kinded("i/o timeout", "timeout")), "dns"},
      {"wrapped wsa code", Errorf("dial: %w", Error("x", 10061)), "reset"},
  };
  for (const auto& c : cases) EXPECT_EQ(netReason(c.err), c.want) << c.name;
}

TEST(NetError, EarlierRuleWinsOverMixedAttempts) {
  // The messages are spelled out again here, so a change of wording in netError has to be made in
  // both places.
  const std::string clock = "Нет связи с сервером ORLIX.net: проверьте дату и время на компьютере";
  const std::string mitm =
      "Нет связи с сервером ORLIX.net: защищённое соединение подменяется (антивирус с проверкой HTTPS или сеть). "
      "Отключите проверку HTTPS в антивирусе или попробуйте другую сеть";
  const std::string dns = "Нет связи с сервером ORLIX.net: не удаётся найти адрес сайта. Проверьте интернет или DNS";
  const std::string general = "Нет связи с сервером ORLIX.net. Проверьте интернет и попробуйте ещё раз";
  struct Case {
    std::vector<std::string> classes;
    // A reference, so it must be bound to one of the strings above, which outlive the table; a
    // literal would leave it pointing at a dead temporary.
    const std::string& want;
  };
  // One clock or mitm is enough wherever it stands, while dns needs the entire list: dns with
  // timeout gives the general text, and so does the empty list.
  const std::vector<Case> cases = {
      {{"reset", "timeout", "clock", "mitm"}, clock},
      {{"dns", "dns", "dns", "clock"}, clock},
      {{"mitm", "timeout"}, mitm},
      {{"dns", "mitm", "dns"}, mitm},
      {{"dns", "dns"}, dns},
      {{"dns"}, dns},
      {{"dns", "timeout"}, general},
      {{"reset", "other"}, general},
      {{}, general},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(netError(c.classes).Text(), c.want) << ::testing::PrintToString(c.classes);
  }
}

}  // namespace
}  // namespace orlix::netfix
