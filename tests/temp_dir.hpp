/*
 * Ties a folder on disk to one object: the constructor creates it, file() only builds a path
 * inside it, and the destructor deletes the tree.
 */
#pragma once
// A fresh folder for a test's files, removed with everything in it afterwards.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace vw::test {

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the real name over the six X's in place, so it needs a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "voltwing-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the test under /tmp");
    path_ = pattern;
  }
  ~TempDir() {
    // With an error_code a failed removal is dropped instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // The names in the folder, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

}  // namespace vw::test
