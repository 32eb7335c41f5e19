#include "platform/media/output_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vw {

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::open(const std::string& path) {
  abandon();
  error_.clear();
  path_ = path;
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
    file_ = std::fopen(target.c_str(), "wb");
    if (!file_) {
      error_ = path + ": " + std::strerror(errno);
      return false;
    }
    direct_ = true;
    return true;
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
    if (std::fclose(file_) != 0 && ok) {
      ok = false;
      err = errno;
    }
    file_ = nullptr;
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
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

}  // namespace vw
