/*
 * Builds two JSON documents from the same DemoNetwork, so that both ends of the demo connection
 * agree. DemoServers gives the handshake entries, whose outbound definitions carry the host, ports
 * and client ids; DemoServerConfig gives the v2ray configuration whose inbounds listen on those
 * ports and accept those ids. Nothing is kept between calls, so a changed port or id needs both
 * documents built again from the same values.
 */
#include "testing/devbackend/demo_network.h"

namespace orlix::devbackend {
namespace {

using json::Value;

Value VlessOutbound(const DemoNetwork& n) {
  return {{"protocol", "vless"},
          {"settings",
           {{"vnext", Value::array({{{"address", n.host},
                                     {"port", n.vlessPort},
                                     {"users", Value::array({{{"id", n.vlessId}, {"encryption", "none"}}})}}})}}},
          {"streamSettings", {{"network", "tcp"}}}};
}

Value VmessOutbound(const DemoNetwork& n) {
  return {{"protocol", "vmess"},
          {"settings",
           {{"vnext", Value::array({{{"address", n.host},
                                     {"port", n.vmessPort},
                                     {"users", Value::array({{{"id", n.vmessId}, {"alterId", 0}, {"security", "auto"}}})}}})}}},
          {"streamSettings", {{"network", "tcp"}}}};
}

Value Server(const char* id, const char* name, Value outbound, Value tabs) {
  return {{"id", id}, {"name", name}, {"outboundConfig", std::move(outbound)}, {"tabs", std::move(tabs)}};
}

Value Tabs(bool ai, bool games) { return {{"ai", ai}, {"games", games}}; }

}  // namespace

Value DemoServers(const DemoNetwork& n) {
  return Value::array({
      Server("de-fra", "🇩🇪 Германия · Франкфурт", VlessOutbound(n), Tabs(true, false)),
      Server("nl-ams", "🇳🇱 Нидерланды", VmessOutbound(n), Tabs(false, true)),
      Server("fi-hel", "🇫🇮 Финляндия", VlessOutbound(n), Tabs(true, true)),
      Server("ru-lte", "🇷🇺 Россия LTE · обход белых списков", VmessOutbound(n), nullptr),
  });
}

Value DemoServerConfig(const DemoNetwork& n) {
  Value ips = Value::array(), names = Value::array();
  for (const auto& r : n.reachable) {
    if (r.find_first_of(".:") == std::string::npos) names.push_back("full:" + r);
    else ips.push_back(r);
  }
  // v2ray takes the first rule that matches, so the allowed destinations come before the
  // catch-all. An empty list adds no rule.
  Value rules = Value::array();
  if (!ips.empty()) rules.push_back({{"type", "field"}, {"ip", ips}, {"outboundTag", "out"}});
  if (!names.empty()) rules.push_back({{"type", "field"}, {"domain", names}, {"outboundTag", "out"}});
  // Must stay last. Without it, unmatched traffic would take the first outbound, "out", and leave
  // the machine.
  rules.push_back({{"type", "field"}, {"network", "tcp,udp"}, {"outboundTag", "drop"}});
  return {
      {"log", {{"loglevel", "warning"}}},
      {"inbounds",
       Value::array({
           {{"tag", "vless"},
            {"listen", n.host},
            {"port", n.vlessPort},
            {"protocol", "vless"},
            {"settings", {{"clients", Value::array({{{"id", n.vlessId}}})}, {"decryption", "none"}}}},
           {{"tag", "vmess"},
            {"listen", n.host},
            {"port", n.vmessPort},
            {"protocol", "vmess"},
            {"settings", {{"clients", Value::array({{{"id", n.vmessId}, {"alterId", 0}}})}}}},
       })},
      {"outbounds", Value::array({{{"tag", "out"}, {"protocol", "freedom"}}, {{"tag", "drop"}, {"protocol", "blackhole"}}})},
      {"routing", {{"domainStrategy", "AsIs"}, {"rules", rules}}},
  };
}

}  // namespace orlix::devbackend
