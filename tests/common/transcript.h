#pragma once

#include <string>
#include <vector>

// The program's transcript as the tests expect it, read from tests/transcript.txt: the one copy
// that every test reads.
namespace transcript {

// All twelve lines: 484 bytes.
const std::string& Text();
// The twelve lines, each with its CR LF.
const std::vector<std::string>& Lines();
// The lines written before pause `pause` (1 to 4) waits.
std::string LinesBeforePause(int pause);
// The eighteen output statements, in order: each line, with each hide line cut into its prefix
// "Skryvam " (a statement ended by a flush) and the position line after it.
const std::vector<std::string>& Statements();

}  // namespace transcript
