// The contract's streams on Windows: handles put in place of the standard input
// and error.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "fixture.h"
#include "module_name_child.h"
#include "temporary_file.h"

namespace contract {
namespace {

// The fixture keeps a handle as the number it is.
HANDLE AsHandle(OsHandle end) {
  return reinterpret_cast<HANDLE>(end);  // NOLINT(performance-no-int-to-ptr)
}
OsHandle AsEnd(HANDLE handle) { return reinterpret_cast<OsHandle>(handle); }

// The module handle is the address where the image is loaded, and the DOS header there gives the
// offset of the NT headers. Both lie in the running image, so the reference holds as long as the
// program runs.
const IMAGE_OPTIONAL_HEADER& ImageHeader() {
  const auto* const image = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(
             image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew)
      ->OptionalHeader;
}

}  // namespace

void StreamTest::SetUp() {}

void StreamTest::TearDown() {
  for (OsHandle end : opened_) CloseHandle(AsHandle(end));
}

void StreamTest::Use(os::Stream stream, OsHandle end) {
  ASSERT_TRUE(KeptStandardStreams::Use(stream, end)) << GetLastError();
}

void StreamTest::UseMissing(os::Stream stream) { KeptStandardStreams::UseMissing(stream); }

// The handle is forgotten, not closed as on POSIX: closing the stream closes this very handle, and
// TearDown must not close it again.
void StreamTest::HandOver(os::Stream stream, OsHandle end) {
  Use(stream, end);
  opened_.erase(std::find(opened_.begin(), opened_.end(), end));
}

Pipe StreamTest::MakePipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 0)) << GetLastError();
  opened_.push_back(AsEnd(read));
  opened_.push_back(AsEnd(write));
  return {AsEnd(read), AsEnd(write)};
}

// A named pipe in PIPE_NOWAIT mode, the mode that a pipe made by another
// program may have.
Pipe StreamTest::MakeNonBlockingPipe(std::size_t room) {
  // The process id keeps apart test programs that run at once, and the counter keeps apart the
  // pipes of one run.
  static std::atomic<int> made{0};
  const std::string name = "\\\\.\\pipe\\objects2d-contract-" +
                           std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made);
  const DWORD size = static_cast<DWORD>(room);
  const HANDLE read = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND,
                                       PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, size, size, 0, nullptr);
  EXPECT_NE(read, INVALID_HANDLE_VALUE) << GetLastError();
  // Opening the client's end connects the pair. The two attribute rights are there for the calls
  // that set and query the mode, which GENERIC_WRITE alone does not allow on a write-only end.
  const HANDLE write =
      CreateFileA(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(write, INVALID_HANDLE_VALUE) << GetLastError();
  // The mode belongs to each end by itself: the server's was set at creation, while the client's
  // opens in waiting mode.
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  EXPECT_TRUE(SetNamedPipeHandleState(write, &mode, nullptr, nullptr)) << GetLastError();
  opened_.push_back(AsEnd(read));
  opened_.push_back(AsEnd(write));
  return {AsEnd(read), AsEnd(write)};
}

// A query that fails counts as an end that has lost its mode.
bool StreamTest::StillNonBlocking(OsHandle end) {
  DWORD state = 0;
  return GetNamedPipeHandleStateA(AsHandle(end), &state, nullptr, nullptr, nullptr, nullptr, 0) &&
         (state & PIPE_NOWAIT) != 0;
}

OsHandle StreamTest::File(const std::string& contents) {
  const HANDLE file = TemporaryFile(GENERIC_READ | GENERIC_WRITE, false);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  opened_.push_back(AsEnd(file));
  Put(AsEnd(file), contents);
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  return AsEnd(file);
}

std::string StreamTest::Contents(OsHandle file) {
  // This moves the file's own pointer, unlike pread on POSIX, so a later read or write through the
  // same handle goes on from behind the bytes read here.
  SetFilePointer(AsHandle(file), 0, nullptr, FILE_BEGIN);
  std::string contents(1 << 16, '\0');
  DWORD count = 0;
  if (!ReadFile(AsHandle(file), contents.data(), static_cast<DWORD>(contents.size()), &count,
                nullptr)) {
    count = 0;
  }
  contents.resize(count);
  return contents;
}

OsHandle StreamTest::CharacterDevice() {
  const HANDLE nul =
      CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(nul, INVALID_HANDLE_VALUE) << GetLastError();
  opened_.push_back(AsEnd(nul));
  return AsEnd(nul);
}

// Windows has no such device; Wine passes the host's /dev/full through its
// drive Z:.
OsHandle StreamTest::FullDevice() {
  const HANDLE full = CreateFileA("Z:\\dev\\full", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (full == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no full device (Z:\\dev\\full): " << GetLastError();
    // The null handle is not put into opened_, so TearDown has nothing to close for it.
    return AsEnd(nullptr);
  }
  opened_.push_back(AsEnd(full));
  return AsEnd(full);
}

void StreamTest::Close(OsHandle end) {
  CloseHandle(AsHandle(end));
  opened_.erase(std::find(opened_.begin(), opened_.end(), end));
}

// Unlike the POSIX version, this one waits when a PIPE_NOWAIT pipe is full, so a reader on another
// thread has to make room or the loop does not end.
void StreamTest::Put(OsHandle end, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(AsHandle(end), bytes.data() + done,
                          static_cast<DWORD>(bytes.size() - done), &count, nullptr))
        << GetLastError();
    // A PIPE_NOWAIT pipe without room takes nothing: the reader makes room.
    if (count == 0) Sleep(1);
    done += count;
  }
}

// ERROR_NO_DATA is tried again at the same position, since `count` stays 0. Another error, such as
// the broken pipe left by a writer that has gone, ends the loop, and the bytes read so far are
// returned.
std::string StreamTest::Take(OsHandle end, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    DWORD count = 0;
    if (!ReadFile(AsHandle(end), bytes.data() + done, static_cast<DWORD>(size - done), &count,
                  nullptr)) {
      // A PIPE_NOWAIT pipe with nothing in it: the writer is late.
      if (GetLastError() != ERROR_NO_DATA) break;
      Sleep(1);
    }
    done += count;
  }
  bytes.resize(done);
  return bytes;
}

// Windows says ERROR_NO_DATA for a pipe whose reader has gone, Wine
// ERROR_PIPE_NOT_CONNECTED.
std::vector<int> BrokenPipeNumbers() { return {ERROR_NO_DATA, ERROR_PIPE_NOT_CONNECTED}; }
int NotOpenNumber() { return ERROR_INVALID_HANDLE; }
int WrongDirectionNumber() { return ERROR_ACCESS_DENIED; }
int FullNumber() { return ERROR_DISK_FULL; }
int CloseAgainNumber() { return 0; }
std::vector<int> TableNumbers() {
  return {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_TOO_MANY_OPEN_FILES,
          ERROR_ACCESS_DENIED};
}

std::string ExecutableName() { return "os_contract_tests.exe"; }

// BaseOfCode is already relative to the image's base, so nothing is subtracted. The end is
// exclusive: a base of 0x1000 and a size of 0x5200 give 0x6200.
std::uint64_t CodeBegin() { return ImageHeader().BaseOfCode; }
std::uint64_t CodeEnd() { return ImageHeader().BaseOfCode + ImageHeader().SizeOfCode; }

std::optional<std::string> ModuleNameFromPathLongerThan(std::size_t length) {
  wchar_t self[32768];
  const DWORD self_length = GetModuleFileNameW(nullptr, self, 32768);
  EXPECT_GT(self_length, 0U);
  const std::wstring self_path(self, self_length);
  // The leading backslash stays in `file`, so it can be appended to a directory as it is.
  const std::wstring file = self_path.substr(self_path.rfind(L'\\'));
  std::wstring root = L"\\\\?\\" + self_path.substr(0, self_path.rfind(L'\\')) + L"\\long-" +
                      std::to_wstring(GetCurrentProcessId());
  // Parents stand before their children, which the removal at the end relies on.
  std::vector<std::wstring> directories{root};
  CreateDirectoryW(root.c_str(), nullptr);
  while (directories.back().size() <= length) {
    // Each level adds 101 characters: from a root of 60, a length of 600 takes six levels and
    // gives 666.
    directories.push_back(directories.back() + L"\\" + std::wstring(100, L'd'));
    EXPECT_TRUE(CreateDirectoryW(directories.back().c_str(), nullptr)) << GetLastError();
  }
  const std::wstring copy = directories.back() + file;
  EXPECT_TRUE(CopyFileW((L"\\\\?\\" + self_path).c_str(), copy.c_str(), FALSE)) << GetLastError();

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  EXPECT_TRUE(CreatePipe(&read, &write, &inherited, 0));
  // Both ends were created inheritable; the child needs only the write end.
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  // STARTF_USESTDHANDLES takes all three streams from this structure, so input and error have to
  // be filled in as well.
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // The first word stands as the child's argv[0]; the program itself is named separately.
  // CreateProcessW may write into this buffer, so it must be a modifiable string.
  std::wstring command = L"child ";
  for (const char* option = module_name_child::kOption; *option != '\0'; ++option) {
    command += static_cast<wchar_t>(*option);
  }
  std::optional<std::string> name;
  // The system takes the program's name without the prefix that lifts the limit
  // on paths.
  const std::wstring program = copy.substr(4);
  if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &process)) {
    // With this copy of the write end open, ReadFile would wait on after the child has exited.
    CloseHandle(write);
    char buffer[512];
    DWORD count = 0;
    // From here on an empty string means that the child ran and printed nothing, while no value
    // means that it did not start.
    name.emplace();
    while (ReadFile(read, buffer, sizeof buffer, &count, nullptr) && count > 0) {
      name->append(buffer, count);
    }
    // Waiting comes after reading, so a child cannot hang on a full pipe that nobody empties.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    EXPECT_EQ(status, 0U);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    // Without the system's support for long paths, which Wine lacks, no program starts there:
    // Wine 8 finds no such file, Wine 10 takes the name for an invalid one.
    const DWORD error = GetLastError();
    EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_NAME) << error;
    CloseHandle(write);
  }
  CloseHandle(read);
  DeleteFileW(copy.c_str());
  // A directory can be removed only when empty, so the deepest goes first, after the copy in it,
  // which can be deleted only once its process has ended.
  for (auto directory = directories.rbegin(); directory != directories.rend(); ++directory) {
    RemoveDirectoryW(directory->c_str());
  }
  return name;
}

}  // namespace contract
