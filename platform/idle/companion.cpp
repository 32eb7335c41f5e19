/*
 * Starts the saver when the session goes idle and ends it again when it must go. Companion takes
 * events from one idle source (GNOME over the session bus, a Wayland compositor or an X server)
 * and from the bus's locks and inhibitions, hands them to Policy, and carries out the Action that
 * comes back in apply(). run() blocks its signals first, then chooses the source, then loops on
 * poll(), where the child's end, a request to stop and the grace deadline are handled too.
 */
#include "platform/idle/companion.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/idle/policy.hpp"
#include "platform/idle/session_bus.hpp"
#include "platform/idle/wayland_idle.hpp"
#include "platform/idle/x11_idle.hpp"

namespace vw::idle {
namespace {

constexpr int defaultTimeoutSeconds = 600;
constexpr int endWaitMs = 5000;

// Monotonic, so setting the wall clock moves no deadline. Rounded down to whole milliseconds: 12 s
// and 345,678,901 ns give 12,345.
std::int64_t nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1'000'000;
}

bool executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

void say(const std::string& text) { std::fprintf(stderr, "voltwing-idle: %s\n", text.c_str()); }

// XDG_CURRENT_DESKTOP is a colon-separated list. Colons around both sides make only whole entries
// match: "ubuntu:GNOME" becomes ":ubuntu:GNOME:" and holds ":GNOME:", while "GNOME-Classic" alone
// does not.
bool desktopIs(const char* name) {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (!desktops) return false;
  std::string all = std::string(":") + desktops + ":";
  return all.find(std::string(":") + name + ":") != std::string::npos;
}

class Companion {
 public:
  Companion(const Options& options, std::string saver)
      : options_(options), saver_(std::move(saver)), policy_(std::int64_t{options.graceSeconds} * 1000) {}
  int run();

 private:
  void log(const std::string& text) {
    if (options_.verbose) say(text);
  }
  void apply(Action action);
  void onIdle(bool idle);
  void checkOtherDaemon();
  void startSaver();
  void reap();
  bool chooseSource();
  void stopSaverAndWait();

  Options options_;
  std::string saver_;
  Policy policy_;
  // Above 0 only while a child is unreaped. The -1 must not reach kill(), where it means every
  // process that may be signalled.
  pid_t saverPid_ = -1;
  int signals_ = -1;
  std::unique_ptr<SessionBus> bus_;
  std::unique_ptr<WaylandIdle> wayland_;
  std::unique_ptr<X11Idle> x11_;
  // At most one of gnome_, wayland_ and x11_ is set: the source that feeds onIdle().
  bool gnome_ = false;
  std::string otherSaid_;
};

// A stop is only asked for here: saverPid_ stays set until reap() finds the child gone and tells
// Policy.
void Companion::apply(Action action) {
  if (action == Action::startSaver) {
    startSaver();
  } else if (action == Action::stopSaver && saverPid_ > 0) {
    log("ending the saver (pid " + std::to_string(saverPid_) + ")");
    kill(saverPid_, SIGTERM);
  }
}

// Policy already counts the saver as running at this point, so a failed fork is reported back as
// an ended saver. The start has used up this idle stretch, so saverEnded() asks for no second try
// and its result can be dropped.
void Companion::startSaver() {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    say(std::string("could not start the saver: ") + std::strerror(errno));
    policy_.saverEnded();
    return;
  }
  if (pid == 0) {
    // The saver goes with the companion, whatever ends it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the companion died between fork() and prctl(), no death signal would come any more; a
    // changed parent shows that.
    if (getppid() != parent) _exit(0);
    // The mask set in run() survives fork and exec. Left in place, it would keep the SIGTERM of
    // apply() from reaching the saver.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Standard input the null device: a pipe there would be read as keys.
    const int null = open("/dev/null", O_RDONLY);
    // open() returns 0 itself when standard input was closed; then it is already in place and must
    // stay open.
    if (null >= 0 && null != STDIN_FILENO) {
      dup2(null, STDIN_FILENO);
      close(null);
    }
    close_range(3, ~0U, 0);
    char* const argv[] = {const_cast<char*>(saver_.c_str()), nullptr};
    execv(saver_.c_str(), argv);
    std::fprintf(stderr, "voltwing-idle: could not run %s: %s\n", saver_.c_str(), std::strerror(errno));
    // _exit() skips the exit handlers and buffers copied from the companion. reap() sees status
    // 127 as an ordinary end.
    _exit(127);
  }
  saverPid_ = pid;
  log("saver started (pid " + std::to_string(pid) + ")");
  if (x11_) x11_->saverStarted();
}

void Companion::reap() {
  if (saverPid_ <= 0) return;
  int status = 0;
  const pid_t done = waitpid(saverPid_, &status, WNOHANG);
  // 0 means the saver still runs; the pid is then kept for the next call.
  if (done != saverPid_) return;
  log("saver ended (" +
      (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                         : "signal " + std::to_string(WTERMSIG(status))) +
      ")");
  // Cleared before apply(), which may start the next saver at once and store its pid here.
  saverPid_ = -1;
  if (x11_) x11_->saverGone();
  apply(policy_.saverEnded());
}

// Asks the X server first, then the bus. otherSaid_ keeps the same daemon from being announced at
// each idle stretch; it empties when the daemon goes, so a return is announced again.
void Companion::checkOtherDaemon() {
  std::string other = x11_ ? x11_->otherDaemon() : "";
  if (other.empty() && bus_) other = bus_->otherDaemon();
  if (!other.empty() && other != otherSaid_) say(other + " is running: leaving the screen to it");
  otherSaid_ = other;
  apply(policy_.otherDaemon(!other.empty()));
}

// The other daemon is looked up before sessionIdle(), or a saver could start beside it. Turning
// active only sets Policy's deadline; the stop itself comes later from timeReached().
void Companion::onIdle(bool idle) {
  log(idle ? "session idle" : "session active");
  if (idle) {
    checkOtherDaemon();
    apply(policy_.sessionIdle());
  } else {
    apply(policy_.sessionActive(nowMs()));
  }
}

// Tries GNOME, then Wayland, then X11, and returns false when the one it settles on cannot serve.
// With WAYLAND_DISPLAY set, X11 is not tried even if DISPLAY is set too. followGnomePresence() may
// call onIdle() before it returns, so the saver can start in here, before the main loop.
bool Companion::chooseSource() {
  SessionBus::Events events;
  events.presence = [this](bool idle) { onIdle(idle); };
  events.locked = [this](bool locked) {
    log(locked ? "session locked" : "session unlocked");
    apply(policy_.locked(locked));
  };
  events.inhibited = [this](bool on) {
    log(on ? "inhibited" : "no longer inhibited");
    apply(policy_.inhibited(on));
  };
  bus_ = SessionBus::connect(events);
  const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
  const bool onWayland = waylandDisplay && *waylandDisplay;
  // The default serves Wayland only; X11 gets the bare option, so that it can tell "not given"
  // from a number.
  const int timeout = options_.timeoutSeconds.value_or(defaultTimeoutSeconds);
  if (bus_ && bus_->followGnomePresence()) {
    gnome_ = true;
    log("following GNOME's session presence (idle-delay and inhibitors)");
  } else if (onWayland) {
    wayland_ = WaylandIdle::connect([this](bool idle) { onIdle(idle); });
    if (!wayland_ || !wayland_->offersIdle() || !wayland_->follow(static_cast<std::uint32_t>(timeout) * 1000)) {
      say(wayland_ ? "this Wayland compositor offers no idle signal (neither ext_idle_notifier_v1 nor "
                     "org_kde_kwin_idle) and no GNOME session manager runs: nothing tells when the session is idle"
                   : "no Wayland compositor answers on WAYLAND_DISPLAY");
      return false;
    }
    log("following the compositor's " + wayland_->protocol() + ", " + std::to_string(timeout) + " s");
  } else {
    x11_ = X11Idle::connect([this](bool idle) { onIdle(idle); });
    if (!x11_) {
      const char* display = std::getenv("DISPLAY");
      say(display && *display
              ? "this X server has no screen-saver extension (MIT-SCREEN-SAVER): nothing tells when "
                "the session is idle"
              : "no session to follow: neither GNOME's session manager, nor WAYLAND_DISPLAY, nor DISPLAY");
      return false;
    }
    const int seconds = x11_->timeoutSeconds(options_.timeoutSeconds);
    if (seconds <= 0) {
      say("the X server's screen saver is off (xset s off): turn it on with `xset s SECONDS`, or give --timeout");
      return false;
    }
    log("following the X server's screen saver, " + std::to_string(seconds) + " s");
  }
  if (bus_) {
    // GNOME's own service takes players' inhibitions to its session manager;
    // elsewhere nobody may be listening, and then the companion does.
    if (!gnome_ && !desktopIs("GNOME") && bus_->serveScreenSaver())
      log("serving org.freedesktop.ScreenSaver inhibitions");
    // Comes after serveScreenSaver(), because it asks the owner of that name for its lock state
    // only when the companion is not the owner.
    bus_->followLocksAndInhibitions();
  }
  return true;
}

// Used once the main loop has ended, so the child is waited for here and Policy is not told. After
// 5 s SIGKILL follows, which no process can block, and the last waitpid() may therefore wait
// without a limit.
void Companion::stopSaverAndWait() {
  if (saverPid_ <= 0) return;
  kill(saverPid_, SIGTERM);
  const std::int64_t until = nowMs() + endWaitMs;
  while (saverPid_ > 0 && nowMs() < until) {
    pollfd p{signals_, POLLIN, 0};
    poll(&p, 1, static_cast<int>(until - nowMs()));
    signalfd_siginfo info;
    // Emptied so that poll() sleeps again; a further SIGTERM during the wait is swallowed here
    // too.
    while (read(signals_, &info, sizeof info) == sizeof info) {
    }
    int status = 0;
    if (waitpid(saverPid_, &status, WNOHANG) == saverPid_) saverPid_ = -1;
  }
  if (saverPid_ > 0) {
    kill(saverPid_, SIGKILL);
    waitpid(saverPid_, nullptr, 0);
    saverPid_ = -1;
  }
}

int Companion::run() {
  sigset_t mask;
  sigemptyset(&mask);
  // Blocked before anything can start a child: a signal left unblocked would take its default
  // action instead of arriving at the descriptor.
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, s);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  signals_ = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals_ < 0) {
    say(std::string("no signal descriptor: ") + std::strerror(errno));
    return 1;
  }
  if (!chooseSource()) {
    close(signals_);
    return 1;
  }
  checkOtherDaemon();
  bool quit = false;
  while (!quit) {
    // Messages a library has already read into its own queue no longer wake poll(), so the queues
    // are emptied before sleeping.
    if (x11_) x11_->dispatch();
    if (bus_) bus_->dispatch();
    std::vector<pollfd> fds{{signals_, POLLIN, 0}};
    const int busAt = bus_ ? static_cast<int>(fds.size()) : -1;
    if (bus_) fds.push_back({bus_->fd(), POLLIN, 0});
    const int waylandAt = wayland_ ? static_cast<int>(fds.size()) : -1;
    if (wayland_) {
      if (!wayland_->prepare()) break;
      fds.push_back({wayland_->fd(), POLLIN, 0});
    }
    if (x11_) fds.push_back({x11_->fd(), POLLIN, 0});
    // No timer while nothing happens: a deadline only while the saver is up.
    int timeoutMs = -1;
    // Example: active at 50,000 ms with 10 s of grace gives a deadline of 60,000; at 53,000 poll()
    // waits 7,000 ms. A deadline already past gives 0, not a negative number, which would wait for
    // ever.
    if (const auto deadline = policy_.deadline())
      timeoutMs = static_cast<int>(std::max<std::int64_t>(0, *deadline - nowMs()));
    // A negative pollMs() sets no limit; otherwise the shorter wait wins.
    if (x11_ && x11_->pollMs() >= 0 && (timeoutMs < 0 || x11_->pollMs() < timeoutMs)) timeoutMs = x11_->pollMs();
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    // An interrupted poll() goes on through the loop: revents are still the zeros set above, so no
    // descriptor counts as ready.
    if (ready < 0 && errno != EINTR) {
      if (wayland_) wayland_->afterPoll(false);
      break;
    }
    if (wayland_ && !wayland_->afterPoll(ready > 0 && (fds[waylandAt].revents & POLLIN))) {
      log("the compositor has gone");
      break;
    }
    // dispatch() reads what is left and tells whether the connection still stands. Under GNOME the
    // bus is the idle source, so its loss ends the loop; elsewhere the companion goes on without
    // it.
    if (busAt >= 0 && (fds[busAt].revents & (POLLHUP | POLLERR)) && !bus_->dispatch()) {
      if (gnome_) {
        log("the session bus has gone");
        break;
      }
      bus_.reset();
    }
    signalfd_siginfo info;
    while (read(signals_, &info, sizeof info) == sizeof info) {
      if (info.ssi_signo == SIGCHLD) {
        reap();
      } else {
        log(std::string("ending on ") + strsignal(static_cast<int>(info.ssi_signo)));
        quit = true;
      }
    }
    reap();
    if (x11_) x11_->check();
    apply(policy_.timeReached(nowMs()));
  }
  stopSaverAndWait();
  close(signals_);
  return 0;
}

}  // namespace

// A given path is final: when it is not executable, nothing else is searched. Otherwise
// "/opt/v/voltwing-idle" looks for "/opt/v/voltwing" before PATH.
std::string findSaver(const std::string& given, const std::string& selfPath, const char* path) {
  if (!given.empty()) return executable(given) ? given : "";
  if (const auto slash = selfPath.rfind('/'); slash != std::string::npos) {
    const std::string beside = selfPath.substr(0, slash + 1) + "voltwing";
    if (executable(beside)) return beside;
  }
  std::string dirs = path ? path : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    // Without a further colon the rest is the last entry, and start then passes the size and ends
    // the loop. In "/usr/bin::bin" the empty and the relative entry are skipped, so the working
    // directory is never searched.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/' && executable(dir + "/voltwing")) return dir + "/voltwing";
    start = end + 1;
  }
  return "";
}

int runCompanion(const Options& options, const std::string& selfPath) {
  const std::string saver = findSaver(options.saver, selfPath, std::getenv("PATH"));
  if (saver.empty()) {
    say(options.saver.empty() ? "the saver (voltwing) is neither beside voltwing-idle nor on PATH"
                              : options.saver + " is not an executable program");
    return 1;
  }
  Companion companion(options, saver);
  return companion.run();
}

}  // namespace vw::idle
