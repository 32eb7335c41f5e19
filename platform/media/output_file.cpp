#include "platform/media/output_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vw {

std::string outputName(const std::string& path) { return path == "-" ? "standard output" : path; }

OutputFile::~OutputFile() { abandon(); }

namespace {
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

bool OutputFile::open(const std::string& path, bool seekable) {
  abandon();
  error_.clear();
  path_ = outputName(path);
  // Standard output, or a device or pipe, written as it is; a writer that
  // seeks writes to a spool file first.
  auto openDirect = [&](int fd) {
    direct_ = true;
    if (seekable) {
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
    return openDirect(fd);
  }
  // A link is followed, so that the link stays and its target is written.
  std::string target = path;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    } else {
      // A link to a file that does not exist yet: the file it names.
      std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
      const ssize_t n = readlink(path.c_str(), link.data(), link.size());
      if (n > 0 && static_cast<std::size_t>(n) < link.size()) {
        link.resize(static_cast<std::size_t>(n));
        const auto slash = path.rfind('/');
        target = (link[0] == '/' || slash == std::string::npos) ? link : path.substr(0, slash + 1) + link;
      }
    }
  }
  // A device or a pipe (/dev/stdout, a FIFO) is written as it is: there is
  // nothing to replace, and renaming over it would destroy it.
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      error_ = path + ": " + std::strerror(EISDIR);
      return false;
    }
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      error_ = path + ": " + std::strerror(errno);
      return false;
    }
    return openDirect(fd);
  }
  direct_ = false;
  target_ = target;
  temp_ = target + ".partXXXXXX";
  int fd = mkstemp(temp_.data());
  if (fd < 0) {
    error_ = path + ": " + std::strerror(errno);
    temp_.clear();
    return false;
  }
  file_ = fdopen(fd, "wb");
  if (!file_) {
    error_ = path + ": " + std::strerror(errno);
    close(fd);
    unlink(temp_.c_str());
    temp_.clear();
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
  // mkstemp makes the file 0600; give it the usual mode of a new file.
  mode_t mask = umask(0);
  umask(mask);
  if (ok && chmod(temp_.c_str(), 0666 & ~mask) != 0) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    error_ = path_ + ": " + std::strerror(err);
    unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  temp_.clear();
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
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

}  // namespace vw
