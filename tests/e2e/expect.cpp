#include "expect.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace e2e {

const char* const kLines[12] = {
    "2D objekt na souradnicich [1, 1].\r\n",   "Skryvam 2D objekt na souradnicich [1, 1].\r\n",
    "2D objekt na souradnicich [11, 11].\r\n", "Skryvam 2D objekt na souradnicich [11, 11].\r\n",
    "2D objekt na souradnicich [10, 10].\r\n", "Skryvam 2D objekt na souradnicich [10, 10].\r\n",
    "2D objekt na souradnicich [2, 2].\r\n",   "Skryvam 2D objekt na souradnicich [2, 2].\r\n",
    "2D objekt na souradnicich [20, 20].\r\n", "Skryvam 2D objekt na souradnicich [20, 20].\r\n",
    "2D objekt na souradnicich [10, 10].\r\n", "Skryvam 2D objekt na souradnicich [10, 10].\r\n",
};

std::string LinesBeforePause(int pause) {
  std::string text;
  for (int line = 0; line < 4 * (pause < 3 ? pause : 3); ++line) text += kLines[line];
  return text;
}

std::string Transcript() { return LinesBeforePause(4); }

std::string BaseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string ExpectReport(const std::string& err, const std::string& module,
                         const std::string& class_name, const std::string& message_pattern) {
  const std::regex form("Exception " + class_name + " in module " + module +
                        " at ([0-9A-F]{8})\\.\r\n" + message_pattern + "\r\n\r\n");
  std::smatch match;
  EXPECT_TRUE(std::regex_match(err, match, form)) << "report: " << err;
  return match.size() > 1 ? match[1].str() : "";
}

TempDir::TempDir() {
  char name[] = "/tmp/objects2d-test-XXXXXX";
  path_ = mkdtemp(name);
}

TempDir::~TempDir() { std::filesystem::remove_all(path_); }

std::string TempDir::File(const std::string& name, const std::string& contents) const {
  std::string path = path_ + "/" + name;
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace e2e
