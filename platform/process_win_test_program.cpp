// A program for the Windows process tests: once the file that DXQ_STARTED_RELEASE names exists,
// writes its arguments, one a line, to the file that DXQ_STARTED_MARKER names (a temporary name
// first, so that the file appears whole).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const char* marker = std::getenv("DXQ_STARTED_MARKER");
  const char* release = std::getenv("DXQ_STARTED_RELEASE");
  if (marker == nullptr || release == nullptr) return 2;
  for (int i = 0; i < 1000 && !std::filesystem::exists(release); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string temporary = std::string(marker) + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return 3;
  for (int i = 1; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
  std::fclose(file);
  return std::rename(temporary.c_str(), marker) == 0 ? 0 : 4;
}
