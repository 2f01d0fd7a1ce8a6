#pragma once

#include <string>

// What a run of the program must produce, and small helpers for the tests that check it.
namespace e2e {

std::string BaseName(const std::string& path);

// Expects `err` to be exactly one failure report and returns its address (8 hex digits).
std::string ExpectReport(const std::string& err, const std::string& module,
                         const std::string& class_name, const std::string& message_pattern);

// The function of `program` whose code holds `address`, an offset from the start of its image as
// the report gives it, named as `nm -C` names it; empty when no function does. Expects the
// address to lie in the image's code, as its program headers give the image and the code.
std::string FunctionAt(const std::string& program, const std::string& address);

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

// The file's contents, or its first 16 MiB.
std::string Slurp(const std::string& path);

}  // namespace e2e
