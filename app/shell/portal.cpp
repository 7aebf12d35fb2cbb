/*
 * Turns a file dialog into D-Bus messages for the desktop portal and reads the answer back,
 * without touching a bus itself. A caller passes one token to both RequestPath and
 * FileChooserCall, and subscribes with ResponseRule before sending the call so that an early
 * answer is not missed. The Response signal then goes through DialogAnswer, which hands the first
 * URI to FilePathFromUri.
 */
#include "app/shell/portal.h"

#include <algorithm>
#include <vector>

#include "app/shell/dbus_address.h"

#include "common/format.h"
#include "common/strings.h"

namespace orlix::shell::portal {

namespace {

// "*.json;*.txt" as the portal's glob list: a(us) with kind 0.
dbus::Value Globs(std::string_view pattern) {
  std::vector<dbus::Value> globs;
  while (!pattern.empty()) {
    std::string_view one = pattern.substr(0, pattern.find(';'));
    // The last piece may have no ';' after it, so the step is capped at what is left. "*.json;
    // *.txt;" gives "*.json", then " *.txt", and then nothing remains.
    pattern.remove_prefix(std::min(pattern.size(), one.size() + 1));
    one = TrimSpace(one);
    if (!one.empty()) globs.push_back(dbus::Struct({dbus::Uint32(0), dbus::String(std::string(one))}));
  }
  return dbus::Array("(us)", std::move(globs));
}

dbus::Value Filter(const FileFilter& f) { return dbus::Struct({dbus::String(f.name), Globs(f.pattern)}); }

}  // namespace

std::string RequestPath(std::string_view unique_name, std::string_view handle_token) {
  std::string sender(unique_name.starts_with(':') ? unique_name.substr(1) : unique_name);
  // An object path element may hold letters, digits and underscores, but no dots.
  for (char& c : sender)
    if (c == '.') c = '_';
  return Sprintf("%s/request/%s/%s", kPath, sender, handle_token);
}

dbus::Message FileChooserCall(const FileDialog& dialog, bool save, std::string_view handle_token) {
  std::vector<std::pair<std::string, dbus::Value>> options;
  options.emplace_back("handle_token", dbus::String(std::string(handle_token)));
  options.emplace_back("modal", dbus::Bool(true));
  if (!dialog.filters.empty()) {
    std::vector<dbus::Value> filters;
    for (const auto& f : dialog.filters) filters.push_back(Filter(f));
    options.emplace_back("filters", dbus::Array("(sa(us))", std::move(filters)));
    // The preselected filter is sent as a full copy of the first one, not as an index.
    options.emplace_back("current_filter", Filter(dialog.filters.front()));
  }
  if (save && !dialog.defaultName.empty()) options.emplace_back("current_name", dbus::String(dialog.defaultName));

  dbus::Message m;
  m.destination = kName;
  m.path = kPath;
  m.interface = kFileChooser;
  m.member = save ? "SaveFile" : "OpenFile";
  // No parent window: the browser's window has no handle we could name.
  m.body = {dbus::String(""), dbus::String(dialog.title), dbus::Dict(std::move(options))};
  return m;
}

std::string ResponseRule(std::string_view request_path) {
  return Sprintf("type='signal',sender='%s',interface='%s',member='Response',path='%s'", kName, kRequest,
                 request_path);
}

Result<std::string> DialogAnswer(const dbus::Message& response) {
  // The signature check comes first because it is what makes body[0] and body[1] below exist with
  // the expected types.
  if (response.Signature() != "ua{sv}")
    return Fail(Sprintf("file dialog: the desktop portal answered with %q", response.Signature()));
  uint64_t code = response.body[0].number;
  // Cancelling is a success with an empty path, so it must be told apart before other non-zero
  // codes become errors.
  if (code == 1) return std::string();
  if (code != 0) return Fail(Sprintf("file dialog: the desktop portal ended the dialog with %d", code));
  const dbus::Value* uris = response.body[1].Find("uris");
  if (uris == nullptr || uris->type != "as" || uris->items.empty())
    return Fail("file dialog: the desktop portal named no file");
  auto path = FilePathFromUri(uris->items[0].text);
  if (!path) return Fail(Errorf("file dialog: %w", path.error()));
  return path;
}

Result<std::string> FilePathFromUri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() || ToLower(uri.substr(0, kScheme.size())) != kScheme)
    return Fail(Sprintf("%q is not a local file", std::string(uri)));
  std::string_view rest = uri.substr(kScheme.size());
  std::string_view host = rest.substr(0, rest.find('/'));
  if (!host.empty() && ToLower(host) != "localhost")
    return Fail(Sprintf("%q is a file of another machine", std::string(uri)));
  rest.remove_prefix(host.size());
  if (rest.empty()) return Fail(Sprintf("%q names no file", std::string(uri)));
  // Cut before decoding, so that an escaped '#' stays part of the name: "/a%23b?query#part"
  // becomes "/a%23b", then "/a#b".
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto path = dbus::PercentDecode(rest);
  if (!path) return Fail(Sprintf("%q has a broken %%-escape", std::string(uri)));
  // "%00" decodes to a NUL, at which system calls taking C strings would end the path early.
  if (path->find('\0') != std::string::npos) return Fail(Sprintf("%q names no file", std::string(uri)));
  return *path;
}

}  // namespace orlix::shell::portal
