// web_check.h - the conformance report of "korvane check" for the page.
//
// The checker is another command of this same program.  When it is there,
// RunCheck runs it as a child process: the program's own path
// (/proc/self/exe), the fixed arguments "check --json URL", no shell, no
// standard input, KORVANE_LOG_DIR set to this process's log directory; URL
// is a device location from the device list (the caller makes sure) and
// must be an http:// URL without spaces or control characters.  Its output
// (standard output and error together, at most 4 MiB, within 180 s; then it
// is killed) is read as JSON lines; other lines are kept as text.
#ifndef KORVANE_CLI_WEB_CHECK_H
#define KORVANE_CLI_WEB_CHECK_H

#include <string>

#include "output.h"

namespace korvane_cli {

// True when url may be handed to the checker.
bool CheckableUrl(const std::string &url);

// {ok, exit_code, lines: [objects], text: [lines that are not JSON]} or
// {ok: false, message}.  program is the checker's program, this one's own
// path when empty.
Json RunCheck(const std::string &url, const std::string &logDirectory,
              const std::string &program = std::string());

}  // namespace korvane_cli

#endif  // KORVANE_CLI_WEB_CHECK_H
