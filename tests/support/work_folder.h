// A folder of a test's own under the system's temporary folder: made when the object is, removed
// with everything in it when it goes. Entered, it is also the working folder meanwhile (the run's
// files land in the working folder), and the previous one is back afterwards.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace testing_support {

class WorkFolder {
 public:
  enum class Enter { kNo, kYes };

  explicit WorkFolder(Enter enter = Enter::kNo) {
    // A new folder of a random name; one that exists already is somebody else's.
    std::random_device random;
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    for (int attempt = 0; attempt < 100 && path_.empty() && !error; ++attempt) {
      const std::filesystem::path candidate = temporary / ("dxq_test_" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
    }
    if (enter == Enter::kYes && !path_.empty()) {
      previous_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~WorkFolder() {
    std::error_code ignored;
    if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // Empty when the folder could not be made.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;  // the working folder before, when entered
};

}  // namespace testing_support
