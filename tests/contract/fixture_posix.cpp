// The contract's streams on POSIX: descriptors put in place of 0 and 2.
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_output.h"
#include "fixture.h"
#include "module_name_child.h"

namespace contract {
namespace {

int Checked(int fd) {
  EXPECT_GE(fd, 0) << "errno " << errno;
  return fd;
}

}  // namespace

void StreamTest::SetUp() { os::StartConsoleRun(); }

// Closes only what is still listed: Close takes an end off the list, since closing it twice could
// hit an unrelated descriptor that has been given the same number.
void StreamTest::TearDown() {
  for (OsHandle end : opened_) close(static_cast<int>(end));
}

void StreamTest::Use(os::Stream stream, OsHandle end) {
  ASSERT_TRUE(KeptStandardStreams::Use(stream, end)) << "errno " << errno;
}

void StreamTest::UseMissing(os::Stream stream) { KeptStandardStreams::UseMissing(stream); }

// The order matters: `end` must still be open when Use puts it in place, and closing it afterwards
// leaves the stream as the one holder.
void StreamTest::HandOver(os::Stream stream, OsHandle end) {
  Use(stream, end);
  Close(end);
}

Pipe StreamTest::MakePipe() {
  int ends[2];
  EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
  opened_.push_back(ends[0]);
  opened_.push_back(ends[1]);
  return {ends[0], ends[1]};
}

Pipe StreamTest::MakeNonBlockingPipe(std::size_t room) {
  const Pipe pipe = MakePipe();
  // The flag belongs to the open pipe end, not to the descriptor number, so a duplicate shares it
  // and StillNonBlocking sees a change made through the stream.
  for (OsHandle end : {pipe.read, pipe.write}) {
    const int fd = static_cast<int>(end);
    EXPECT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
  }
  // The kernel rounds the size up to at least a page and returns what it set, so a `room` of 1
  // gives 4096 bytes where pages are 4 KiB.
  EXPECT_GE(fcntl(static_cast<int>(pipe.write), F_SETPIPE_SZ, static_cast<int>(room)), 0);
  return pipe;
}

bool StreamTest::StillNonBlocking(OsHandle end) {
  return (fcntl(static_cast<int>(end), F_GETFL) & O_NONBLOCK) != 0;
}

OsHandle StreamTest::File(const std::string& contents) {
  char path[] = "/tmp/objects2d-contract-XXXXXX";
  const int fd = Checked(mkstemp(path));
  // The file loses its name at once but lives until its last descriptor closes, so nothing is left
  // in /tmp even if the test crashes.
  unlink(path);
  opened_.push_back(fd);
  Put(fd, contents);
  // Put leaves the offset after `contents`, and duplicates share that offset: without the rewind a
  // read through the stream would find the end of the file.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string StreamTest::Contents(OsHandle file) {
  std::string contents(1 << 16, '\0');
  // pread leaves the shared offset alone, so looking at the file does not disturb the stream. It
  // sees at most the first 65536 bytes.
  const ssize_t count = pread(static_cast<int>(file), contents.data(), contents.size(), 0);
  contents.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  return contents;
}

OsHandle StreamTest::CharacterDevice() {
  const int fd = Checked(open("/dev/null", O_RDWR | O_CLOEXEC));
  opened_.push_back(fd);
  return fd;
}

OsHandle StreamTest::FullDevice() {
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "no /dev/full: errno " << errno;
    return -1;
  }
  opened_.push_back(fd);
  return fd;
}

// `end` must come from this fixture and not be closed yet: erase needs an element that find has
// found.
void StreamTest::Close(OsHandle end) {
  close(static_cast<int>(end));
  opened_.erase(std::find(opened_.begin(), opened_.end(), end));
}

void StreamTest::Put(OsHandle end, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t count = write(static_cast<int>(end), bytes.data() + done, bytes.size() - done);
    ASSERT_GT(count, 0) << "errno " << errno;
    done += static_cast<std::size_t>(count);
  }
}

std::string StreamTest::Take(OsHandle end, std::size_t size) {
  const int fd = static_cast<int>(end);
  const int flags = fcntl(fd, F_GETFL);
  // Made blocking for the loop, so that an empty pipe is waited for rather than taken as its end;
  // the old flags go back afterwards, which keeps StillNonBlocking truthful.
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = read(fd, bytes.data() + done, size - done);
    if (count <= 0) break;
    done += static_cast<std::size_t>(count);
  }
  fcntl(fd, F_SETFL, flags);
  bytes.resize(done);
  return bytes;
}

std::vector<int> BrokenPipeNumbers() { return {EPIPE}; }
int NotOpenNumber() { return EBADF; }
int WrongDirectionNumber() { return EBADF; }
int FullNumber() { return ENOSPC; }
int CloseAgainNumber() { return EBADF; }
// No errno means what the table says: every one reads "I/O error N".
std::vector<int> TableNumbers() { return {}; }

std::string ExecutableName() { return "os_contract_tests"; }

// The executable's code, as its program headers place it: the segment that may be executed,
// as offsets from the image's first byte.
struct CodeSegment {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

CodeSegment ImageCode() {
  struct Image {
    std::uint64_t start = UINT64_MAX;  // of the first segment, as the image is linked
    CodeSegment code;
  } image;
  // The first object is the executable itself.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        Image& found = *static_cast<Image*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          // Address less file offset is where the image's first byte is linked. Linked at 0x400000
          // with code at 0x401000 and offset 0x1000, start is 0x400000 and the code begins at
          // 0x1000. The minimum passes over later segments whose address runs further ahead of
          // their offset.
          found.start = std::min<std::uint64_t>(found.start, segment.p_vaddr - segment.p_offset);
          if ((segment.p_flags & PF_X) != 0) {
            found.code = {segment.p_vaddr, segment.p_vaddr + segment.p_memsz};
          }
        }
        // A nonzero result ends the walk, so no shared library's segments replace the
        // executable's.
        return 1;
      },
      &image);
  EXPECT_LT(image.code.begin, image.code.end);
  return {image.code.begin - image.start, image.code.end - image.start};
}

std::uint64_t CodeBegin() { return ImageCode().begin; }
std::uint64_t CodeEnd() { return ImageCode().end; }

std::optional<std::string> ModuleNameFromPathLongerThan(std::size_t length) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  char pattern[] = "/tmp/objects2d-contract-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  // Grows by 101 bytes a step, as one name may not be that long: from a root of 30 bytes, a
  // `length` of 300 gives 131, 232, then 333.
  std::filesystem::path directory = root;
  while (directory.native().size() <= length) directory /= std::string(100, 'd');
  std::filesystem::create_directories(directory);
  const std::filesystem::path copy = directory / self.filename();
  std::filesystem::copy_file(self, copy);

  // Another machine's executable, which this system refuses (ENOEXEC) without binfmt_misc,
  // starts under the emulator that the tests run under (OBJECTS2D_EMULATOR: qemu-user, as a
  // cross build's ctest names it).
  std::vector<std::string> command;
  if (const char* emulator = std::getenv("OBJECTS2D_EMULATOR")) {
    std::istringstream words(emulator);
    for (std::string word; words >> word;) command.push_back(word);
  }
  command.push_back(copy.native());
  command.emplace_back(module_name_child::kOption);
  // One element more than the command: the last stays null, which ends the list for execv. The
  // pointers lead into the strings of `command`, which must stay unchanged until then.
  std::vector<char*> argv(command.size() + 1, nullptr);
  // A const string's data() is const, which execv's arguments are not.
  std::transform(command.begin(), command.end(), argv.begin(),
                 // cppcheck-suppress constParameterReference
                 [](std::string& word) { return word.data(); });
  // Set apart from 127, so that only a refused format gives no value; another failed start fails
  // the expectation below.
  constexpr int kNotExecutable = 126;
  const ChildOutput child = RunChild([&argv](int out) {
    // The duplicate does not inherit close-on-exec, so descriptor 1 outlives execv while `out`
    // itself closes there.
    dup2(out, 1);
    execv(argv[0], argv.data());
    _exit(errno == ENOEXEC ? kNotExecutable : 127);
  });
  std::filesystem::remove_all(root);
  if (WIFEXITED(child.status) && WEXITSTATUS(child.status) == kNotExecutable) return std::nullopt;
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  return child.output;
}

}  // namespace contract
