#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

extern char** environ;

namespace zrv::platform {
namespace {

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

void PrintAddress(const std::string& address) {
  std::string line = "Open this address: " + address + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Starts xdg-open from a short-lived intermediate child, so the handler is
// adopted by init and never stays a zombie of the host, however long it runs.
bool StartXdgOpen(const std::string& address) {
  // Everything the intermediate child needs is prepared here: after fork in a
  // threaded host it must not allocate.
  std::string program = "xdg-open";
  std::string argument = address;
  char* argv[] = {program.data(), argument.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  // The host may stream video on standard output; the handler must not write there.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  sigset_t none, reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  sigaddset(&reset, SIGPIPE);
  sigaddset(&reset, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &reset);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  bool started = false;
  pid_t middle = fork();
  if (middle == 0) {
    pid_t handler;
    int rc = posix_spawnp(&handler, program.c_str(), &actions, &attr, argv, environ);
    _exit(rc == 0 ? 0 : 127);
  }
  if (middle > 0) {
    int status = 0;
    pid_t r;
    do r = waitpid(middle, &status, 0);
    while (r < 0 && errno == EINTR);
    // A host that ignores SIGCHLD has its children reaped for it (ECHILD);
    // the outcome is then unknown and taken as started.
    started = r < 0 ? errno == ECHILD : WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

}  // namespace

void OpenAddress(const std::string& address) {
  if (HasDisplay() && StartXdgOpen(address)) return;
  PrintAddress(address);
}

}  // namespace zrv::platform
