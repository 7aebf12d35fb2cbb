/*
 * Checks the portal's messages and answers without a bus or a desktop. The outgoing side covers
 * the request path and the call, which is marshalled and read back so that its types are tested as
 * they travel. The incoming side covers URI decoding alone and then whole Response bodies, built
 * by hand.
 */
#include "app/shell/portal.h"

#include <gtest/gtest.h>

namespace orlix::shell::portal {
namespace {

TEST(Portal, TheRequestPathFollowsTheSenderAndToken) {
  EXPECT_EQ(RequestPath(":1.42", "orlix7_1"), "/org/freedesktop/portal/desktop/request/1_42/orlix7_1");
  // Each dot is replaced, not just the first.
  EXPECT_EQ(RequestPath(":12.3.4", "t"), "/org/freedesktop/portal/desktop/request/12_3_4/t");
}

TEST(Portal, TheDialogsFiltersAndNameReachTheCall) {
  // The second pattern has a blank after its ';' and another ';' at its end, to show that neither
  // leaks into a glob or makes an empty one.
  FileDialog d{"Сохранить", "orlix.json", {{"Настройки (*.json)", "*.json"}, {"Всё", "*.json; *.txt;"}}};
  auto call = dbus::Unmarshal(dbus::Marshal([&] {
    auto m = FileChooserCall(d, true, "tok");
    // D-Bus does not allow a serial of zero, and FileChooserCall leaves the field for the sender
    // to fill.
    m.serial = 1;
    return m;
  }()));
  ASSERT_TRUE(call) << call.error().Text();
  EXPECT_EQ(call->member, "SaveFile");
  ASSERT_EQ(call->Signature(), "ssa{sv}");
  EXPECT_EQ(call->body[1].text, "Сохранить");
  const dbus::Value& options = call->body[2];
  EXPECT_EQ(options.Find("handle_token")->text, "tok");
  EXPECT_EQ(options.Find("current_name")->text, "orlix.json");
  const dbus::Value* filters = options.Find("filters");
  ASSERT_NE(filters, nullptr);
  ASSERT_EQ(filters->type, "a(sa(us))");
  ASSERT_EQ(filters->items.size(), 2u);
  // Second filter, then the second field of its (sa(us)) struct, which is the glob list.
  const auto& globs = filters->items[1].items[1].items;
  ASSERT_EQ(globs.size(), 2u) << "one glob per pattern, blanks dropped";
  EXPECT_EQ(globs[0].items[1].text, "*.json");
  EXPECT_EQ(globs[1].items[1].text, "*.txt");
  EXPECT_EQ(options.Find("current_filter")->items[0].text, "Настройки (*.json)");

  // An open dialog drops the proposed name even when one is given, and an empty filter list leaves
  // the option out altogether.
  auto open = FileChooserCall({"Открыть", "ignored", {}}, false, "t2");
  EXPECT_EQ(open.member, "OpenFile");
  EXPECT_EQ(open.body[2].Find("current_name"), nullptr);
  EXPECT_EQ(open.body[2].Find("filters"), nullptr);
}

// Escapes are decoded once and after the query is cut off. Broken escapes, an embedded NUL, a
// foreign host and other schemes are errors, as is a plain path without a scheme.
TEST(Portal, FileUrisBecomeLocalPaths) {
  struct Case {
    const char* uri;
    const char* path;  // null: an error
  } cases[] = {
      {"file:///tmp/a%20b.json", "/tmp/a b.json"},
      {"file:///home/u/%D0%BD%D0%B0%D1%81%D1%82%D1%80%D0%BE%D0%B9%D0%BA%D0%B8.json", "/home/u/настройки.json"},
      {"file:///home/u/настройки", "/home/u/настройки"},
      {"FILE://localhost/x%2fy", "/x/y"},
      {"file:///a%23b?query#part", "/a#b"},
      {"file:///a%2", nullptr},
      {"file:///a%zz", nullptr},
      {"file:///a%00b", nullptr},
      {"file://", nullptr},
      {"file://server/share/x", nullptr},
      {"https://example.org/x.json", nullptr},
      {"/tmp/x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto r = FilePathFromUri(c.uri);
    if (c.path == nullptr) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, c.path);
  }
}

TEST(Portal, TheResponseSaysChosenCancelledOrFailed) {
  // DialogAnswer reads the body and its signature, so sender, path and member can stay unset here.
  auto response = [](std::vector<dbus::Value> body) {
    dbus::Message m;
    m.type = dbus::Type::kSignal;
    m.body = std::move(body);
    return m;
  };
  auto uris = [](std::vector<std::string> v) { return dbus::Dict({{"uris", dbus::Strings(v)}}); };
  // A null path means failure, while an empty one means cancelled. The row with code 7 carries a
  // valid URI to show that the code decides before the files are looked at, and the first row
  // shows that the first of several URIs wins.
  struct Case {
    const char* name;
    dbus::Message m;
    const char* path;  // null: an error with `error` in it
    const char* error;
  } cases[] = {
      {"chosen", response({dbus::Uint32(0), uris({"file:///tmp/x%20y", "file:///tmp/z"})}), "/tmp/x y", ""},
      {"cancelled", response({dbus::Uint32(1), dbus::Dict({})}), "", ""},
      {"failed", response({dbus::Uint32(2), dbus::Dict({})}), nullptr, "ended the dialog with 2"},
      {"unknown code", response({dbus::Uint32(7), uris({"file:///x"})}), nullptr, "with 7"},
      {"no uris", response({dbus::Uint32(0), dbus::Dict({})}), nullptr, "named no file"},
      {"empty uris", response({dbus::Uint32(0), uris({})}), nullptr, "named no file"},
      {"uris of another type", response({dbus::Uint32(0), dbus::Dict({{"uris", dbus::String("file:///x")}})}),
       nullptr, "named no file"},
      {"not a file", response({dbus::Uint32(0), uris({"sftp://h/x"})}), nullptr, "not a local file"},
      {"other body", response({dbus::String("0")}), nullptr, "answered with \"s\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = DialogAnswer(c.m);
    if (c.path == nullptr) {
      // Asserted because error() is read on the next line.
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().Text().find(c.error), std::string::npos) << r.error().Text();
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, c.path);
  }
}

}  // namespace
}  // namespace orlix::shell::portal
