/*
 * Loads the expected transcript once and derives views of it: Text feeds Lines, and Lines feeds
 * Statements and LinesBeforePause. Each cached value is built at its first use and stays for the
 * whole run, so the references returned remain valid.
 */
#include "transcript.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace transcript {

const std::string& Text() {
  static const std::string text = [] {
    std::ifstream file(OBJECTS2D_TRANSCRIPT, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " OBJECTS2D_TRANSCRIPT);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }();
  return text;
}

const std::vector<std::string>& Lines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> split;
    const std::string& text = Text();
    for (std::size_t start = 0; start < text.size();) {
      // Each line keeps its CR LF, so joining the lines gives the text back.
      const std::size_t end = text.find("\r\n", start) + 2;
      split.push_back(text.substr(start, end - start));
      start = end;
    }
    return split;
  }();
  return lines;
}

std::string LinesBeforePause(int pause) {
  std::string text;
  // Four lines come before each of the first three pauses: pause 2 gives 8 lines, pause 3 and
  // later 12.
  for (int line = 0; line < 4 * (pause < 3 ? pause : 3); ++line) text += Lines()[line];
  return text;
}

const std::vector<std::string>& Statements() {
  static const std::vector<std::string> statements = [] {
    const std::string prefix = "Skryvam ";
    std::vector<std::string> split;
    for (const std::string& line : Lines()) {
      // A line with the prefix counts as two statements, the prefix without a line end and then
      // the rest.
      if (line.rfind(prefix, 0) == 0) {
        split.push_back(prefix);
        split.push_back(line.substr(prefix.size()));
      } else {
        split.push_back(line);
      }
    }
    return split;
  }();
  return statements;
}

}  // namespace transcript
