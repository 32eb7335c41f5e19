#include "platform/media/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

namespace vw {

std::string outputName(const std::string& path) { return path == "-" ? "standard output" : path; }

OutputFile::~OutputFile() { abandon(); }

namespace {

// The temporary files being written, for a signal that ends the process:
// the handler can only unlink, so it finds their names here.
std::atomic<const char*> tempFiles[64];

// The signals that end the run, blocked while the list changes.
class EndSignalsBlocked {
 public:
  EndSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~EndSignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

void onEndSignal(int signal) {
  for (auto& slot : tempFiles)
    if (const char* name = slot.load()) unlink(name);
  // Ended by the signal itself, so that the caller sees how the run ended.
  std::signal(signal, SIG_DFL);
  raise(signal);
}

// Why a link may not be followed: another user's link in a folder that
// anyone may write to and whose entries only their owners may remove (a
// sticky /tmp), unless the folder's owner made it. Empty when it may.
std::string untrustedLink(const std::string& path, const struct stat& link) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat dir {};
  if (stat(folder.c_str(), &dir) != 0) return std::strerror(errno);
  const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
  if (!shared || link.st_uid == geteuid() || link.st_uid == dir.st_uid) return {};
  return "a symbolic link of another user in a shared folder; not followed, nothing written";
}

// Everything of `in` from its start to the descriptor `fd`.
bool copyAll(std::FILE* in, int fd) {
  if (std::fseek(in, 0, SEEK_SET) != 0) return false;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t w = write(fd, buffer + done, n - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<std::size_t>(w);
    }
  }
  return !std::ferror(in);
}
}  // namespace

void removePartialFilesOnSignal() {
  for (const int s : {SIGTERM, SIGHUP, SIGINT}) {
    struct sigaction previous {};
    sigaction(s, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;  // a caller's choice, kept
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    for (const int other : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&action.sa_mask, other);
    sigaction(s, &action, nullptr);
  }
}

void OutputFile::setTemp(const std::string& name) {
  const EndSignalsBlocked blocked;
  if (!temp_.empty()) unlink(temp_.c_str());
  forgetTemp();
  if (name.empty()) return;
  temp_ = name;
  for (auto& slot : tempFiles) {
    const char* none = nullptr;
    if (slot.compare_exchange_strong(none, temp_.c_str())) break;
  }
}

void OutputFile::forgetTemp() {
  const EndSignalsBlocked blocked;
  if (temp_.empty()) return;
  for (auto& slot : tempFiles) {
    const char* mine = temp_.c_str();
    if (slot.compare_exchange_strong(mine, nullptr)) break;
  }
  temp_.clear();
}

bool OutputFile::open(const std::string& path, bool seekable) {
  abandon();
  error_.clear();
  truncateTarget_ = false;
  keepMode_ = false;
  path_ = outputName(path);
  // Standard output, or a device or pipe, written as it is; a writer that
  // seeks writes to a spool file first.
  auto openDirect = [&](int fd, bool spool) {
    direct_ = true;
    if (spool) {
      spoolTarget_ = fd;
      file_ = std::tmpfile();
    } else {
      file_ = fdopen(fd, "wb");
    }
    if (!file_) {
      error_ = path_ + ": " + std::strerror(errno);
      close(fd);
      spoolTarget_ = -1;
      return false;
    }
    return true;
  };
  if (path == "-") {
    const int fd = dup(STDOUT_FILENO);
    if (fd < 0) {
      error_ = path_ + ": " + std::strerror(errno);
      return false;
    }
    return openDirect(fd, seekable);
  }
  struct stat st {};
  const bool exists = lstat(path.c_str(), &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    // A link is written through, as a shell's redirection would: the system
    // follows it, never this program, so that nothing can swap what it names
    // between a look and a write. Another user's link in a shared sticky
    // folder such as /tmp is refused first, as the system's protected-link
    // rule does (which may be off): it is the classic trap for a run as root.
    if (const std::string why = untrustedLink(path, st); !why.empty()) {
      error_ = path + ": " + why;
      return false;
    }
    // A file it names is written in place at commit, from a spool, so the
    // target keeps its mode and owner and the link stays a link; a device or
    // a pipe (/dev/stdout) as it comes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      error_ = path + ": " + std::strerror(errno);
      return false;
    }
    struct stat target {};
    if (fstat(fd, &target) != 0 || S_ISDIR(target.st_mode)) {
      error_ = path + ": " + std::strerror(S_ISDIR(target.st_mode) ? EISDIR : errno);
      close(fd);
      return false;
    }
    truncateTarget_ = S_ISREG(target.st_mode);
    return openDirect(fd, seekable || truncateTarget_);
  }
  // A device or a pipe (/dev/null, a FIFO) is written as it is: there is
  // nothing to replace, and renaming over it would destroy it.
  if (exists && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      error_ = path + ": " + std::strerror(EISDIR);
      return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      error_ = path + ": " + std::strerror(errno);
      return false;
    }
    return openDirect(fd, seekable);
  }
  // A regular file or a new one: a temporary file in the same folder, renamed
  // over the name on commit (which replaces whatever stands there then, never
  // what it might point to). An existing file keeps its mode.
  keepMode_ = exists;
  keptMode_ = st.st_mode & 01777;  // never set-user or set-group ID on new contents
  keptOwner_ = st.st_uid;
  keptGroup_ = st.st_gid;
  direct_ = false;
  target_ = path;
  std::string temp = path + ".partXXXXXX";
  int fd = -1;
  {
    // Known to the signal handler from the moment it exists.
    const EndSignalsBlocked blocked;
    fd = mkstemp(temp.data());
    if (fd >= 0) setTemp(temp);
  }
  if (fd < 0) {
    error_ = path + ": " + std::strerror(errno);
    return false;
  }
  file_ = fdopen(fd, "wb");
  if (!file_) {
    error_ = path + ": " + std::strerror(errno);
    close(fd);
    setTemp({});
    return false;
  }
  return true;
}

bool OutputFile::commit() {
  if (!file_) {
    if (error_.empty()) error_ = path_ + ": not open";
    return false;
  }
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_) && (direct_ || fsync(fileno(file_)) == 0);
  int err = errno;
  if (direct_) {
    if (ok && truncateTarget_ && ftruncate(spoolTarget_, 0) != 0) {
      ok = false;
      err = errno;
    }
    if (ok && spoolTarget_ >= 0 && !copyAll(file_, spoolTarget_)) {
      ok = false;
      err = errno != 0 ? errno : EIO;
    }
    if (std::fclose(file_) != 0 && ok) {
      ok = false;
      err = errno;
    }
    file_ = nullptr;
    if (spoolTarget_ >= 0 && close(spoolTarget_) != 0 && ok) {
      ok = false;
      err = errno;
    }
    spoolTarget_ = -1;
    if (!ok) error_ = path_ + ": " + std::strerror(err);
    return ok;
  }
  if (std::fclose(file_) != 0 && ok) {
    ok = false;
    err = errno;
  }
  file_ = nullptr;
  // mkstemp makes the file 0600: it gets the mode (and, where allowed, the
  // owner) of the file it replaces, or the usual mode of a new file.
  mode_t mode = keptMode_;
  if (!keepMode_) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  } else {
    // Where the system allows it; otherwise the file is the writer's, as a
    // new one would be.
    [[maybe_unused]] const int given = lchown(temp_.c_str(), keptOwner_, keptGroup_);
  }
  if (ok && chmod(temp_.c_str(), mode) != 0) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    error_ = path_ + ": " + std::strerror(err);
    setTemp({});
    return false;
  }
  forgetTemp();
  return true;
}

void OutputFile::abandon() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (spoolTarget_ >= 0) {
    close(spoolTarget_);
    spoolTarget_ = -1;
  }
  setTemp({});
}

}  // namespace vw
