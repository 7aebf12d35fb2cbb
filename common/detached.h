#pragma once
// A thread that nobody waits for: a name lookup that cannot be interrupted,
// a timer, a task that may outlive its caller.

#include <functional>

namespace orlix {

// Runs `fn` on a thread of its own and returns at once. The thread is never
// detached: a reaper thread joins it once it has ended. Detaching a thread
// that may end at the same moment (MinGW's threads) now and then damaged
// memory or hung the program under Wine.
void RunDetached(std::function<void()> fn);

}  // namespace orlix
