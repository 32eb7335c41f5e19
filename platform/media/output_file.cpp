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
  path_ = path;
  temp_ = path + ".partXXXXXX";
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
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_) && fsync(fileno(file_)) == 0;
  int err = errno;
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
  if (ok && std::rename(temp_.c_str(), path_.c_str()) != 0) {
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
