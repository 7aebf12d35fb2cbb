#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/detached.h"
#include "common/log.h"
#include "service/svc/stop.h"

namespace orlix::svc {
namespace {

// A signal handler gets no context, so the one pipe it writes to is reached
// through this; it is made once, before any handler can run.
int g_stop_pipe[2] = {-1, -1};

void OnStopSignal(int sig) {
  const int saved = errno;
  char c = static_cast<char>(sig);
  (void)!::write(g_stop_pipe[1], &c, 1);
  errno = saved;
}

int NextSignal() {
  if (g_stop_pipe[0] < 0) {
    for (;;) ::pause();  // no way to hear the signals: they end the process as they would anyway
  }
  char c = 0;
  while (::read(g_stop_pipe[0], &c, 1) < 0 && errno == EINTR) {
  }
  return c;
}

}  // namespace

// A handler rather than a blocked signal mask: programs the service starts
// inherit a mask but not a handler, so they keep the usual signals.
StopSignals::StopSignals() {
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

void StopSignals::Wait() {
  int first = NextSignal();
  log::Printf("SIG%s: stopping", sigabbrev_np(first));
  RunDetached([] {
    int again = NextSignal();
    log::Printf("SIG%s during the stop: ending at once", sigabbrev_np(again));
    // Ended by the signal itself, as a service manager expects to see it.
    ::signal(again, SIG_DFL);
    ::raise(again);
  });
}

}  // namespace orlix::svc
