#pragma once
// An output file written in full or not at all: data goes to a temporary file
// beside the target, which replaces the target (keeping its mode) only on
// commit. A target that is a device or a pipe is written directly, and "-" is
// standard output. A symbolic link is opened through the system, never
// resolved here (another user's link in a shared sticky folder is refused);
// the regular file it names is written in place on commit. A writer that
// seeks (the WAV header is completed last), and a file behind a link, get an
// anonymous spool file that commit copies to the target.
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace vw {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // an uncommitted file is removed

  // Creates the temporary file; false with error() set when it cannot.
  bool open(const std::string& path, bool seekable = false);
  std::FILE* stream() const { return file_; }
  const std::string& tempPath() const { return temp_; }
  // The name for messages: the path, or "standard output" for "-".
  const std::string& path() const { return path_; }
  // Flushes, closes and renames into place; false with error() set on failure.
  bool commit();
  void abandon();
  const std::string& error() const { return error_; }

 private:
  // The temporary file: the old one removed, the new one listed for a signal.
  void setTemp(const std::string& name);
  void forgetTemp();  // renamed into place: no longer to remove

  std::FILE* file_ = nullptr;
  std::string path_, target_, temp_, error_;
  bool direct_ = false;
  int spoolTarget_ = -1;         // where a spooled file goes on commit
  bool truncateTarget_ = false;  // a regular file behind a link, emptied on commit
  bool keepMode_ = false;        // the file replaced: its mode and owner
  mode_t keptMode_ = 0;
  uid_t keptOwner_ = 0;
  gid_t keptGroup_ = 0;
};

// SIGTERM, SIGHUP and SIGINT remove every temporary file still being written,
// then end the process by that signal (left alone where they were ignored).
void removePartialFilesOnSignal();

// "-" is standard output; the name messages use for an output path.
std::string outputName(const std::string& path);

}  // namespace vw
