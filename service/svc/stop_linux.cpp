#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <thread>

#include "common/log.h"
#include "service/svc/stop.h"

namespace orlix::svc {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

int NextSignal(const sigset_t& set) {
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

}  // namespace

// Threads inherit the mask, so the signals stay pending until Wait takes
// them instead of ending the process wherever they land.
StopSignals::StopSignals() {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopSignals::Wait() {
  const sigset_t set = StopSet();
  int first = NextSignal(set);
  log::Printf("SIG%s: stopping", sigabbrev_np(first));
  std::thread([set] {
    int again = NextSignal(set);
    log::Printf("SIG%s during the stop: ending at once", sigabbrev_np(again));
    // Ended by the signal itself, as a service manager expects to see it.
    ::signal(again, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, again);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(again);
  }).detach();
}

}  // namespace orlix::svc
