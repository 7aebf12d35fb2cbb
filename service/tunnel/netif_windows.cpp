/*
 * Reads and changes the system's interfaces, addresses, routes and DNS settings through the
 * Windows IP helper API. Calls name an interface by its LUID, which InterfaceId carries as a plain
 * number; helpers turn ids, addresses and prefixes into the API's records and back. Reads copy a
 * system table into vectors and free it, while writes build or re-read a row, change it and hand
 * it back. Windows return codes pass through Check into a Result. Route changes arrive on a system
 * thread through a Subscription, whose destruction ends them.
 */
#include "service/tunnel/netif_windows.h"

// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <cstring>

#include "common/crypto/hash.h"
#include "common/format.h"
#include "common/win/error.h"
#include "common/win/wide.h"
#include "service/tunnel/iphelper_error.h"

namespace orlix::tunnel {
namespace {

// SetInterfaceDnsSettings and its settings record, which mingw-w64 does not
// declare (documented in netioapi.h of the Windows SDK, version 1).
struct DnsInterfaceSettings {
  // Field order and types must stay exactly as they are, because the system reads this memory by
  // offset. Fields whose flag is not set in Flags are ignored, so a zeroed record needs only the
  // fields to be changed.
  ULONG Version;
  ULONG64 Flags;
  PWSTR Domain;
  PWSTR NameServer;
  PWSTR SearchList;
  ULONG RegistrationEnabled;
  ULONG RegisterAdapterName;
  ULONG EnableLLMNR;
  ULONG QueryAdapterName;
  PWSTR ProfileNameServer;
};
using SetInterfaceDnsSettingsFn = DWORD(WINAPI*)(GUID, const DnsInterfaceSettings*);
constexpr ULONG kDnsInterfaceSettingsVersion1 = 1;
constexpr ULONG64 kDnsSettingIpv6 = 0x1;
constexpr ULONG64 kDnsSettingNameServer = 0x2;
constexpr ULONG64 kDnsSettingSearchList = 0x4;

// Functions some implementations of the API lack (Wine among them) are
// looked up at the call, so that their absence is an error rather than a
// process that cannot start or aborts.
template <class F>
Result<F> Bound(const char* name) {
  // GetModuleHandleW does not load anything. The library is already in the process because other
  // functions of it are called directly in this file.
  HMODULE m = GetModuleHandleW(L"iphlpapi.dll");
  FARPROC p = m != nullptr ? GetProcAddress(m, name) : nullptr;
  if (p == nullptr)
    return Fail(IpHelperError(Sprintf("iphlpapi.dll: %s is not available", name), ERROR_PROC_NOT_FOUND));
  // The detour through void* avoids the compiler's warning about casting between unrelated
  // function pointer types.
  return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}
// Declares var in the caller's scope and returns from the caller when the function is absent, so
// it works only as a statement in a function returning a Result. The function name appears only
// inside decltype and as text, which leaves no import that would have to resolve at process start.
// The pointer is called as (*var)(...).
#define ORLIX_BOUND(var, fn)                                 \
  auto var = Bound<decltype(&fn)>(#fn);                      \
  if (!var) return Fail(var.error())

Error SysError(DWORD code) { return IpHelperError(win::SystemMessage(code), static_cast<long>(code)); }

// The IP helper calls used here return their error code directly, so GetLastError is not
// consulted.
Result<void> Check(DWORD rc) {
  if (rc != NO_ERROR) return Fail(SysError(rc));
  return {};
}

ADDRESS_FAMILY Af(net::Family f) { return f == net::Family::kV4 ? AF_INET : AF_INET6; }
// No family means AF_UNSPEC, for which the table calls return IPv4 and IPv6 entries together.
ADDRESS_FAMILY Af(std::optional<net::Family> f) { return f ? Af(*f) : AF_UNSPEC; }

NET_LUID ToLuid(InterfaceId id) {
  NET_LUID l;
  l.Value = id.value;
  return l;
}

// Address bytes are copied unchanged, as both sides hold them in network order. Port and scope id
// stay zero; the rows name the interface by LUID instead.
SOCKADDR_INET ToSockaddr(const net::IpAddr& a) {
  SOCKADDR_INET s{};
  if (a.Is4()) {
    s.Ipv4.sin_family = AF_INET;
    std::memcpy(&s.Ipv4.sin_addr, a.data(), 4);
  } else {
    s.Ipv6.sin6_family = AF_INET6;
    std::memcpy(&s.Ipv6.sin6_addr, a.data(), 16);
  }
  return s;
}

net::IpAddr FromSockaddr(const SOCKADDR_INET& s) {
  if (s.si_family == AF_INET) {
    std::array<uint8_t, 4> b;
    std::memcpy(b.data(), &s.Ipv4.sin_addr, 4);
    return net::IpAddr::V4(b);
  }
  // Everything that is not AF_INET is read as IPv6, so callers must pass an address that has been
  // filled in.
  std::array<uint8_t, 16> b;
  std::memcpy(b.data(), &s.Ipv6.sin6_addr, 16);
  return net::IpAddr::V6(b);
}

IP_ADDRESS_PREFIX ToPrefix(const net::Prefix& p) {
  IP_ADDRESS_PREFIX out{};
  out.Prefix = ToSockaddr(p.addr);
  out.PrefixLength = static_cast<UINT8>(p.bits);
  return out;
}

// Returns the whole system row, not just the fields of IpInterface, because SetIpInterface writes
// it back with a few fields changed.
Result<MIB_IPINTERFACE_ROW> ReadRow(net::Family family, InterfaceId id) {
  // The lookup needs only the family and the LUID; zeroing instead of
  // InitializeIpInterfaceEntry keeps this read working where that is missing.
  MIB_IPINTERFACE_ROW row{};
  row.Family = Af(family);
  row.InterfaceLuid = ToLuid(id);
  ORLIX_BOUND(get, GetIpInterfaceEntry);
  if (auto r = Check((*get)(&row)); !r) return Fail(r.error());
  return row;
}

// Shared by adding and deleting. The system's initialiser has to run first: it fills fields not
// set here, such as the lifetimes, with usable defaults, and would overwrite anything set before
// it.
Result<MIB_IPFORWARD_ROW2> RouteRow(const Route& route) {
  ORLIX_BOUND(init, InitializeIpForwardEntry);
  MIB_IPFORWARD_ROW2 row;
  (*init)(&row);
  row.InterfaceLuid = ToLuid(route.interface_id);
  row.DestinationPrefix = ToPrefix(route.destination);
  row.NextHop = ToSockaddr(route.next_hop);
  // Windows adds this to the interface's metric when it compares routes. With a route metric of 5
  // on an interface of metric 25 the route counts as 30.
  row.Metric = route.metric;
  return row;
}

Result<MIB_UNICASTIPADDRESS_ROW> AddressRow(InterfaceId id, const net::Prefix& address) {
  ORLIX_BOUND(init, InitializeUnicastIpAddressEntry);
  MIB_UNICASTIPADDRESS_ROW row;
  (*init)(&row);
  row.InterfaceLuid = ToLuid(id);
  row.Address = ToSockaddr(address.addr);
  row.OnLinkPrefixLength = static_cast<UINT8>(address.bits);
  return row;
}

Route FromRouteRow(const MIB_IPFORWARD_ROW2& row) {
  Route r;
  r.interface_id = InterfaceId{row.InterfaceLuid.Value};
  r.destination = net::Prefix{FromSockaddr(row.DestinationPrefix.Prefix), row.DestinationPrefix.PrefixLength};
  r.next_hop = FromSockaddr(row.NextHop);
  r.metric = row.Metric;
  return r;
}

// Gives the comma-separated form the DNS settings take: two items "a" and "b" become "a,b". An
// empty list becomes an empty string.
std::wstring Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ",") + s;
  return win::Wide(out);
}

class Subscription final : public RouteSubscription {
 public:
  explicit Subscription(std::function<void(const RouteNotification&)> fn) : fn_(std::move(fn)) {}
  ~Subscription() override {
    // Waits for a callback in progress to return.
    if (handle_ != nullptr) CancelMibChangeNotify2(handle_);
  }
  // Called on a system thread, so the function behind fn_ must do its own locking. The context is
  // the Subscription itself, which therefore has to stay at the same address while registered.
  static void WINAPI Callback(PVOID context, PMIB_IPFORWARD_ROW2 row, MIB_NOTIFICATION_TYPE type) {
    auto* self = static_cast<Subscription*>(context);
    // An initial notification reports no change and comes without a row, so there is nothing to
    // pass on.
    if (row == nullptr || type == MibInitialNotification) return;
    RouteNotification n;
    n.change = type == MibAddInstance      ? RouteChange::kAdded
               : type == MibDeleteInstance ? RouteChange::kDeleted
                                           : RouteChange::kChanged;
    n.route = FromRouteRow(*row);
    self->fn_(n);
  }
  HANDLE handle_ = nullptr;

 private:
  std::function<void(const RouteNotification&)> fn_;
};

}  // namespace

std::array<uint8_t, 16> AdapterGuid(std::string_view name) { return crypto::Md5(name); }

// The adapter is found by the GUID derived from its name, not by its alias. The hash is copied
// byte for byte into the GUID, without swapping the integer fields, and must match the GUID the
// adapter was created with.
Result<InterfaceId> WindowsNetIf::AdapterNamed(const std::string& name) {
  const auto guid = AdapterGuid(name);
  GUID g;
  static_assert(sizeof g == guid.size());
  std::memcpy(&g, guid.data(), sizeof g);
  NET_LUID luid;
  if (auto r = Check(ConvertInterfaceGuidToLuid(&g, &luid)); !r) return Fail(r.error());
  return InterfaceId{luid.Value};
}

Result<std::string> WindowsNetIf::Alias(InterfaceId id) {
  NET_LUID l = ToLuid(id);
  wchar_t buf[IF_MAX_STRING_SIZE + 1] = {};
  // The length is counted in characters, not bytes, and includes the terminator.
  if (auto r = Check(ConvertInterfaceLuidToAlias(&l, buf, IF_MAX_STRING_SIZE + 1)); !r) return Fail(r.error());
  return win::Narrow(buf);
}

Result<InterfaceInfo> WindowsNetIf::Interface(InterfaceId id) {
  MIB_IF_ROW2 row{};
  row.InterfaceLuid = ToLuid(id);
  if (auto r = Check(GetIfEntry2(&row)); !r) return Fail(r.error());
  // IF_OPER_STATUS, NET_IF_ADMIN_STATUS and NET_IF_MEDIA_CONNECT_STATE number
  // their states as InterfaceInfo does.
  return InterfaceInfo{static_cast<int>(row.OperStatus), static_cast<int>(row.AdminStatus),
                       static_cast<int>(row.MediaConnectState), win::Narrow(row.Alias)};
}

Result<IpInterface> WindowsNetIf::GetIpInterface(net::Family family, InterfaceId id) {
  auto row = ReadRow(family, id);
  if (!row) return Fail(row.error());
  return IpInterface{row->Connected != FALSE, row->Metric, row->NlMtu};
}

// Reads the current row first so that settings not covered by IpInterface keep their values. The
// connected flag in the wanted row is ignored, being a state and not a setting.
Result<void> WindowsNetIf::SetIpInterface(net::Family family, InterfaceId id, const IpInterface& want) {
  auto row = ReadRow(family, id);
  if (!row) return Fail(row.error());
  // Has to be off for the metric to hold; otherwise the system goes on computing its own from the
  // link.
  row->UseAutomaticMetric = FALSE;
  row->Metric = want.metric;
  row->NlMtu = want.mtu;
  // Writing an IPv4 row back with the site prefix length it was read with
  // is refused as an invalid parameter.
  if (family == net::Family::kV4) row->SitePrefixLength = 0;
  ORLIX_BOUND(set, SetIpInterfaceEntry);
  return Check((*set)(&*row));
}

Result<std::vector<UnicastAddress>> WindowsNetIf::UnicastAddresses(std::optional<net::Family> family) {
  PMIB_UNICASTIPADDRESS_TABLE table = nullptr;
  if (auto r = Check(GetUnicastIpAddressTable(Af(family), &table)); !r) return Fail(r.error());
  std::vector<UnicastAddress> out;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const auto& row = table->Table[i];
    // NL_DAD_STATE numbers its states as DadState does.
    out.push_back(UnicastAddress{InterfaceId{row.InterfaceLuid.Value},
                                 net::Prefix{FromSockaddr(row.Address), row.OnLinkPrefixLength},
                                 static_cast<int>(row.DadState)});
  }
  // The system allocated the table, so it goes back through FreeMibTable, and only after the last
  // row has been copied. A return added to the loop would leak it.
  FreeMibTable(table);
  return out;
}

Result<void> WindowsNetIf::AddAddress(InterfaceId id, const net::Prefix& address) {
  auto row = AddressRow(id, address);
  if (!row) return Fail(row.error());
  // Asks for the address in the preferred state, the one in which it can be used without waiting
  // for duplicate address detection.
  row->DadState = IpDadStatePreferred;
  ORLIX_BOUND(create, CreateUnicastIpAddressEntry);
  return Check((*create)(&*row));
}

Result<void> WindowsNetIf::DeleteAddress(InterfaceId id, const net::Prefix& address) {
  auto row = AddressRow(id, address);
  if (!row) return Fail(row.error());
  ORLIX_BOUND(remove, DeleteUnicastIpAddressEntry);
  return Check((*remove)(&*row));
}

Result<std::vector<Route>> WindowsNetIf::Routes(std::optional<net::Family> family) {
  PMIB_IPFORWARD_TABLE2 table = nullptr;
  if (auto r = Check(GetIpForwardTable2(Af(family), &table)); !r) return Fail(r.error());
  std::vector<Route> out;
  for (ULONG i = 0; i < table->NumEntries; ++i) out.push_back(FromRouteRow(table->Table[i]));
  FreeMibTable(table);
  return out;
}

Result<void> WindowsNetIf::AddRoute(const Route& route) {
  auto row = RouteRow(route);
  if (!row) return Fail(row.error());
  ORLIX_BOUND(create, CreateIpForwardEntry2);
  return Check((*create)(&*row));
}

// The system finds the route by interface, destination and next hop. The metric in the row does
// not take part, so callers need not know it.
Result<void> WindowsNetIf::DeleteRoute(const Route& route) {
  auto row = RouteRow(route);
  if (!row) return Fail(row.error());
  ORLIX_BOUND(remove, DeleteIpForwardEntry2);
  return Check((*remove)(&*row));
}

Result<void> WindowsNetIf::SetDns(net::Family family, InterfaceId id, const std::vector<net::IpAddr>& servers,
                                  const std::vector<std::string>& domains) {
  NET_LUID l = ToLuid(id);
  GUID guid;
  // DNS settings are kept per interface GUID, both in the API call and in the registry, so the
  // LUID is converted first.
  if (auto r = Check(ConvertInterfaceLuidToGuid(&l, &guid)); !r) return Fail(r.error());
  std::vector<std::string> texts;
  for (const net::IpAddr& s : servers) texts.push_back(s.String());
  std::wstring name_servers = Join(texts), search_list = Join(domains);

  // Only the function's absence leads to the registry path below. When it exists and fails, its
  // code is returned and nothing else is tried.
  if (auto set = Bound<SetInterfaceDnsSettingsFn>("SetInterfaceDnsSettings")) {
    DnsInterfaceSettings s{};
    s.Version = kDnsInterfaceSettingsVersion1;
    // Both values are always flagged, so empty lists replace earlier settings instead of leaving
    // them. The flags come to 0x6 for IPv4 and 0x7 for IPv6.
    s.Flags = kDnsSettingNameServer | kDnsSettingSearchList | (family == net::Family::kV6 ? kDnsSettingIpv6 : 0);
    // The record only borrows these buffers; both strings live until the call has returned.
    s.NameServer = name_servers.data();
    s.SearchList = search_list.data();
    return Check((*set)(guid, &s));
  }

  // Older systems read the servers from the interface's TCP/IP parameters.
  wchar_t guid_text[40] = {};
  // The text form has 38 characters with its braces, 39 with the terminator, so 40 is enough. The
  // braces belong to the registry key's name.
  StringFromGUID2(guid, guid_text, 40);
  std::wstring key = std::wstring(family == net::Family::kV4
                                      ? L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\"
                                      : L"SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters\\Interfaces\\") +
                     guid_text;
  // The size is in bytes and includes the terminator: a text of 11 characters gives (11 + 1) * 2 =
  // 24.
  LSTATUS rc = RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"NameServer", REG_SZ, name_servers.c_str(),
                               static_cast<DWORD>((name_servers.size() + 1) * sizeof(wchar_t)));
  return Check(static_cast<DWORD>(rc));
}

Result<std::unique_ptr<RouteSubscription>> WindowsNetIf::NotifyRouteChanges(
    std::function<void(const RouteNotification&)> callback) {
  auto sub = std::make_unique<Subscription>(std::move(callback));
  HANDLE handle = nullptr;
  // Callbacks can start before this call returns and before handle_ is set, which is fine because
  // Callback never reads handle_. FALSE asks for no initial notification. On failure the
  // Subscription is destroyed with a null handle and cancels nothing.
  if (auto r = Check(NotifyRouteChange2(AF_UNSPEC, &Subscription::Callback, sub.get(), FALSE, &handle)); !r)
    return Fail(r.error());
  sub->handle_ = handle;
  // Moving the unique_ptr does not move the object, so the context pointer given to the system
  // stays valid.
  return std::unique_ptr<RouteSubscription>(std::move(sub));
}

#undef ORLIX_BOUND

}  // namespace orlix::tunnel
