#pragma once

#include <string>

// What a run of the program must produce, and small helpers for the tests that check it.
namespace e2e {

// The twelve lines of the transcript, each with its CR LF.
extern const char* const kLines[12];

// The lines written before pause `pause` (1 to 4) waits.
std::string LinesBeforePause(int pause);
// The whole transcript: 484 bytes.
std::string Transcript();

std::string BaseName(const std::string& path);

// Expects `err` to be exactly one failure report and returns its address (8 hex digits).
std::string ExpectReport(const std::string& err, const std::string& module,
                         const std::string& class_name, const std::string& message_pattern);

// A directory of the test's own, removed with it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Writes a file in the directory and returns its path.
  std::string File(const std::string& name, const std::string& contents = "") const;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string Slurp(const std::string& path);

}  // namespace e2e
