/*
 * Implements the events as named auto-reset kernel events, which other processes open by name to
 * set. Waiting covers all of them plus one unnamed stop event that closing sets. The kernel keeps
 * a set event set until a wait takes it, so repeated signals merge without any bookkeeping here.
 */
#include <windows.h>

#include "app/namedevent/named_event.h"
#include "common/format.h"
#include "common/win/error.h"
#include "common/win/handle.h"
#include "common/win/wide.h"

namespace orlix::namedevent {

namespace {

class KernelEvents final : public Events {
 public:
  KernelEvents(std::vector<win::Handle> events, win::Handle stop) : events_(std::move(events)), stop_(std::move(stop)) {}

  Result<size_t> Wait() override {
    std::vector<HANDLE> h;
    for (const auto& e : events_) h.push_back(e.get());
    // stop_ goes last so that the other positions match the order of names. The call takes at most
    // 64 handles, which leaves room for 63 events.
    h.push_back(stop_.get());
    DWORD r = WaitForMultipleObjects(static_cast<DWORD>(h.size()), h.data(), FALSE, INFINITE);
    // With two events, offsets 0 and 1 are events and 2 is stop_. The wait itself resets the
    // auto-reset event it reports.
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + events_.size()) return static_cast<size_t>(r - WAIT_OBJECT_0);
    if (r == WAIT_OBJECT_0 + events_.size()) return Fail("named events: closed");
    return Fail(win::LastError("named events: wait"));
  }

  void Close() override { SetEvent(stop_.get()); }

 private:
  std::vector<win::Handle> events_;
  win::Handle stop_;
};

}  // namespace

Result<std::unique_ptr<Events>> Create(const std::vector<std::string>& names, IfExists if_exists) {
  std::vector<win::Handle> events;
  for (const auto& name : names) {
    win::Handle h(CreateEventW(nullptr, FALSE, FALSE, win::Wide(name).c_str()));
    if (!h) return Fail(win::LastError(Sprintf("named events: create %s", name)));
    // For an existing name CreateEventW still returns a handle, and only the last error tells. It
    // must be read before another call can change it.
    if (GetLastError() == ERROR_ALREADY_EXISTS && if_exists == IfExists::kFail)
      return Fail(Error(Sprintf("named events: %s exists", name)).WithKind(kExists));
    events.push_back(std::move(h));
  }
  // Manual reset (TRUE) keeps it set after Close, so it ends later waits too, not just one.
  win::Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop) return Fail(win::LastError("named events: create"));
  return std::make_unique<KernelEvents>(std::move(events), std::move(stop));
}

Result<bool> Signal(std::string_view name) {
  win::Handle h(OpenEventW(EVENT_MODIFY_STATE, FALSE, win::Wide(name).c_str()));
  if (!h) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return false;
    return Fail(win::CodeError(Sprintf("named events: open %s", name), e));
  }
  if (!SetEvent(h.get())) return Fail(win::LastError(Sprintf("named events: set %s", name)));
  return true;
}

}  // namespace orlix::namedevent
