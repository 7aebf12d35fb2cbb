#pragma once
// The engine as a child process of a benchmark, so that its CPU time and
// memory can be read from /proc: it reads a configuration on stdin and
// serves until SIGTERM, with the geo files the build made beside it.

#include <signal.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "common/fs.h"
#include "engine/config/config.h"
#include "engine/instance.h"

namespace orlix::bench {

// `who` names the role in error lines. Returns the process's exit status.
inline int ServeEngine(const char* who) {
  std::string text((std::istreambuf_iterator<char>(std::cin)), {});
  auto config = engine::Parse(text);
  if (!config) return std::fprintf(stderr, "%s: %s\n", who, config.error().Text().c_str()), 1;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);  // before the workers exist, so they inherit it
  auto program = fs::ProgramPath();
  if (!program) return std::fprintf(stderr, "%s: %s\n", who, program.error().Text().c_str()), 1;
  auto instance = engine::Instance::Create(*config, {.asset_dir = fs::ToUtf8(program->parent_path())});
  if (!instance) return std::fprintf(stderr, "%s: %s\n", who, instance.error().Text().c_str()), 1;
  if (auto started = (*instance)->Start(); !started)
    return std::fprintf(stderr, "%s: %s\n", who, started.error().Text().c_str()), 1;
  int sig;
  sigwait(&set, &sig);
  (*instance)->Close();
  return 0;
}

}  // namespace orlix::bench
