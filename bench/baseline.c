/* The least a program can do to make the same system calls as objects2d: ignore SIGPIPE and
 * SIGXFSZ, look at standard output, write the same eighteen statements with the same buffering
 * (one write per statement on a character device, 128-byte blocks elsewhere), read the four
 * pauses from standard input in blocks of 128, and close standard output at the end. */
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char buffer[128];
static size_t used;
static int console;

static void put(const char* text) {
  size_t size = strlen(text);
  while (size > 0) {
    size_t count = sizeof buffer - used < size ? sizeof buffer - used : size;
    memcpy(buffer + used, text, count);
    used += count;
    text += count;
    size -= count;
    if (used == sizeof buffer) {
      if (write(1, buffer, used) != (ssize_t)used) _exit(1);
      used = 0;
    }
  }
}

static void end_statement(void) {
  if (console && used > 0) {
    if (write(1, buffer, used) != (ssize_t)used) _exit(1);
    used = 0;
  }
}

static char input[128];
static size_t position, filled;
static int input_opened, at_end;

static int peek(void) {
  if (at_end) return -1;
  if (position == filled) {
    if (!input_opened) {
      struct stat status;
      if (fstat(0, &status) != 0) _exit(1);
      input_opened = 1;
    }
    ssize_t count = read(0, input, sizeof input);
    if (count <= 0) {
      at_end = 1;
      return -1;
    }
    position = 0;
    filled = (size_t)count;
  }
  if (input[position] == 26) {
    at_end = 1;
    return -1;
  }
  return (unsigned char)input[position];
}

static void pause_for_enter(void) {
  for (int byte = peek(); byte != -1; byte = peek()) {
    ++position;
    if (byte == '\n') return;
    if (byte == '\r') {
      int next = peek();
      if (next == -1) return;
      if (next == '\n') {
        ++position;
        return;
      }
    }
  }
}

static void line(const char* position_text) {
  put("2D objekt na souradnicich [");
  put(position_text);
  put("].\r\n");
  end_statement();
}

static void hide(const char* position_text) {
  put("Skryvam ");
  end_statement();
  line(position_text);
}

int main(void) {
  static const char* const moves[3][2] = {
      {"1, 1", "11, 11"}, {"10, 10", "2, 2"}, {"20, 20", "10, 10"}};
  struct stat status;
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  if (fstat(1, &status) != 0) return 1;
  console = S_ISCHR(status.st_mode);
  for (int object = 0; object < 3; ++object) {
    line(moves[object][0]);
    hide(moves[object][0]);
    line(moves[object][1]);
    hide(moves[object][1]);
    pause_for_enter();
  }
  pause_for_enter();
  if (used > 0 && write(1, buffer, used) != (ssize_t)used) return 1;
  return close(1) == 0 ? 0 : 1;
}
