#pragma once
// An output file written in full or not at all: data goes to a temporary file
// beside the target, which replaces the target only on commit. A target that
// is a device or a pipe is written directly, and "-" is standard output. A
// writer that seeks (the WAV header is completed last) gets, for those, an
// anonymous spool file that commit copies to the target.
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
  std::FILE* file_ = nullptr;
  std::string path_, target_, temp_, error_;
  bool direct_ = false;
  int spoolTarget_ = -1;  // where a spooled file goes on commit
};

// "-" is standard output; the name messages use for an output path.
std::string outputName(const std::string& path);

}  // namespace vw
