/*
 * Checks the failure reports that runs leave on standard error and turns the address in one into a
 * function name. ExpectReport extracts the address, FunctionAt rebases it with the load address
 * that ImageOf reads from the ELF headers, then looks it up among the symbols that nm lists.
 * Mismatches are recorded with EXPECT macros, so the helpers carry on and hand back an empty
 * string instead of ending the test. TempDir and Slurp supply the files that runs read and write.
 */
#include "expect.h"

#include <elf.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <system_error>
#include <vector>

namespace e2e {

std::string BaseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string ExpectReport(const std::string& err, const std::string& module,
                         const std::string& class_name, const std::string& message_pattern) {
  // The module's name is matched as it is, whatever characters it has.
  const std::string literal_module =
      std::regex_replace(module, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  // The class name and message go in as regex text, so callers escape their own dots. The address
  // must stay the first capture group, and regex_match spans all of `err`, so a second report
  // fails.
  const std::regex form("Exception " + class_name + " in module " + literal_module +
                        " at ([0-9A-F]{8})\\.\r\n" + message_pattern + "\r\n\r\n");
  std::smatch match;
  EXPECT_TRUE(std::regex_match(err, match, form)) << "report: " << err;
  return match.size() > 1 ? match[1].str() : "";
}

namespace {

// Where the image of an ELF executable starts (its first byte, which CodeOffset counts from)
// and where its code lies, as its program headers say; nothing when `program` is no 64-bit
// ELF file.
struct Image {
  unsigned long long start = 0;
  unsigned long long code_start = 0;
  // Exclusive: the first address past the code.
  unsigned long long code_end = 0;
};

std::optional<Image> ImageOf(const std::string& program) {
  std::ifstream file(program, std::ios::binary);
  Elf64_Ehdr header{};
  if (!file.read(reinterpret_cast<char*>(&header), sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    return std::nullopt;
  }
  std::optional<Image> image;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
    if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment)) return std::nullopt;
    if (segment.p_type != PT_LOAD) continue;
    // Undoing the file offset gives the address of byte 0 of the file: a segment at 0x401000 with
    // offset 0x1000 gives 0x400000.
    if (!image) image = Image{segment.p_vaddr - segment.p_offset, 0, 0};
    if ((segment.p_flags & PF_X) != 0) {
      image->code_start = segment.p_vaddr;
      image->code_end = segment.p_vaddr + segment.p_memsz;
    }
  }
  return image;
}

}  // namespace

std::string FunctionAt(const std::string& program, const std::string& address) {
  const std::optional<Image> image = ImageOf(program);
  EXPECT_TRUE(image) << program << " has no program headers";
  if (!image) return "";
  // nm prints the same link-time addresses, so with a start of 0x400000 the report's 00001234 is
  // looked up as 0x401234.
  const unsigned long long code = image->start + std::stoull(address, nullptr, 16);
  EXPECT_GE(code, image->code_start) << address << " lies before the code of " << program;
  EXPECT_LT(code, image->code_end) << address << " lies after the code of " << program;
  FILE* const listing = popen(("nm -C --defined-only -S '" + program + "'").c_str(), "r");
  if (listing == nullptr) return "";
  struct Symbol {
    unsigned long long start, size;
    std::string name;
  };
  std::vector<Symbol> functions;
  char line[4096];
  while (std::fgets(line, sizeof line, listing) != nullptr) {
    std::istringstream fields(line);
    std::string start;
    std::string size;
    std::string type;
    fields >> start >> size >> type;
    // Skipping here also keeps stoull below from throwing on a type letter read as the size.
    if (type != "t" && type != "T") continue;  // a symbol without a size has its type second
    std::string name;
    // Demangled names contain spaces, as in "GrObject::MoveTo(int, int)", so the rest of the line
    // is taken.
    std::getline(fields >> std::ws, name);
    functions.push_back({std::stoull(start, nullptr, 16), std::stoull(size, nullptr, 16), name});
  }
  pclose(listing);
  const auto holder = std::find_if(functions.begin(), functions.end(), [code](const Symbol& f) {
    return code >= f.start && code < f.start + f.size;
  });
  return holder == functions.end() ? "" : holder->name;
}

TempDir::TempDir() {
  // TMPDIR, or /tmp where it is not set.
  std::string name = (std::filesystem::temp_directory_path() / "objects2d-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so `name` then holds the real path.
  if (mkdtemp(name.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + name);
  }
  path_ = name;
}

TempDir::~TempDir() { std::filesystem::remove_all(path_); }

std::string TempDir::File(const std::string& name, const std::string& contents) const {
  std::string path = path_ + "/" + name;
  // The temporary stream closes at the end of this statement, so the contents are written out
  // before the path is returned.
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

std::string Slurp(const std::string& path) {
  // Far more than any run writes: a program that writes without end fails the test, not the
  // machine.
  std::string text(16 << 20, '\0');
  std::ifstream file(path, std::ios::binary);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A shorter file ends the read early; gcount then trims the buffer to what arrived, which is
  // nothing for a file that did not open.
  text.resize(static_cast<std::size_t>(file.gcount()));
  return text;
}

}  // namespace e2e
