// web_check.h - the conformance report of "korvane check" for the page.
//
// The checker is another command of this same program.  When it is there,
// RunCheck runs it as a child process: the program's own path
// (/proc/self/exe), the fixed arguments "check --json URL", no shell, no
// standard input; URL is a device location from the device list (the caller
// makes sure) and must be an http:// URL without spaces or control
// characters.  Its standard output (at most 4 MiB, within 180 s; then it is
// killed) is read as JSON lines.
#ifndef KORVANE_CLI_WEB_CHECK_H
#define KORVANE_CLI_WEB_CHECK_H

#include <string>

#include "output.h"

namespace korvane_cli {

// True when url may be handed to the checker.
bool CheckableUrl(const std::string &url);

// {ok, exit_code, lines: [objects], text: [lines that are not JSON]} or
// {ok: false, message}.
Json RunCheck(const std::string &url, const std::string &logDirectory);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_WEB_CHECK_H
