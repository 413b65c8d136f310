#include "base/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/settings.h"
#include "base/fatal.h"

int messages_to_stderr = 0;
int status_line_length = 0;
int console_is_terminal = 1;
void (*fatal_error_hook)() = nullptr;

void reset_messages()
{
  status_line_length = 0;
  messages_to_stderr = 0;
  console_is_terminal = 1;
}

// A status line left standing keeps its text; the message starts below it.
static void end_status_line()
{
  if (status_line_length > 0) {
    putchar('\n');
    status_line_length = 0;
  }
}

static void append_to_log(const char *prefix, const char *text)
{
  FILE *log = fopen(log_file, "a");
  if (log == nullptr) {
    end_status_line();
    printf("WARNING: could not open log file `%s'\n", log_file);
    return;
  }
  char stamp[32];
  time_t now = time(nullptr);
  struct tm *local = localtime(&now);
  // The C locale's %c carries the full year.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
  if (local != nullptr && strftime(stamp, sizeof stamp, "%c ", local) > 0)
    fputs(stamp, log);
#pragma GCC diagnostic pop
  fprintf(log, "%s%s\n", prefix, text);
  fclose(log);
}

static void write_message(int console, const char *prefix, const char *text)
{
  if (console)
    end_status_line();
  if (log_file != nullptr)
    append_to_log(prefix, text);
  if (console)
    printf("%s%s\n", prefix, text);
}

void print_line(int newline, const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  int width;
  if (newline) {
    width = vprintf(fmt, args);
  } else {
    char text[80];
    vsnprintf(text, sizeof text, fmt, args);
    fputs(text, stdout);
    width = static_cast<int>(strlen(text));
    newline = !console_is_terminal;
  }
  va_end(args);

  // Blank what is left of a longer status line.
  while (width < status_line_length) {
    putchar(' ');
    status_line_length--;
  }
  if (newline) {
    putchar('\n');
    status_line_length = 0;
  } else {
    putchar('\r');
    fflush(stdout);
    status_line_length = width;
  }
}

void log_printf(int console, const char *fmt, ...)
{
  char text[200];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  write_message(console, "", text);
}

// A warning or an error: the log and the console, and standard error where
// messages go there too.
KELVARIN_PRINTF(2, 0) static void write_alert(const char *prefix, const char *fmt, va_list args)
{
  char text[200];
  vsnprintf(text, sizeof text, fmt, args);
  write_message(1, prefix, text);
  if (messages_to_stderr)
    fprintf(stderr, "%s%s\n", prefix, text);
}

void warning(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  write_alert("WARNING: ", fmt, args);
  va_end(args);
}

void error(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  write_alert("ERROR: ", fmt, args);
  va_end(args);
  if (fatal_error_hook != nullptr)
    fatal_error_hook();
  exit(1);
}

// The bottom layer's fatal path is this one.
const fatal_routine fatal_error = error;
