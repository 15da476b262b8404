// output.h - where the tool's own output goes, and how it looks.
//
// The tool writes to a duplicate of the standard output it was started with,
// taken before the library is touched (see library_output.h): the library of
// the debug build prints received HTTP messages on standard output, and those
// must never mix into a table or a JSON stream.  Text output aligns columns
// and, on a terminal, may use bold headers; --json writes one JSON object per
// line and never colour or progress.  The live progress of waiting commands
// goes to standard error, and only when that is a terminal.
//
// Everything printed from a device (names, values, URLs) is outside input:
// Printable() turns control characters into visible escapes so that a device
// cannot drive the user's terminal.
#ifndef KORVANE_CLI_OUTPUT_H
#define KORVANE_CLI_OUTPUT_H

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane_cli {

using Json = nlohmann::ordered_json;

class Output {
 public:
  // Writes to fd (owned from now on); json selects the JSON form.
  Output(int fd, bool json);
  ~Output();
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  bool json() const { return json_; }
  // True when colour may be used (a terminal, no NO_COLOR, no --json).
  bool colour() const { return colour_; }

  // One line of text (a newline is added).  False when the output is gone
  // (a closed pipe).
  bool Line(const std::string &text);
  // One JSON object on its own line.
  bool Object(const Json &object);
  // A table: the header row (bold on a colour terminal) and the rows, with
  // every column but the last padded to its widest cell.
  bool Table(const std::vector<std::string> &header,
             const std::vector<std::vector<std::string>> &rows);
  // Bold text when colour is on.
  std::string Bold(const std::string &text) const;

  // Live progress on standard error (a terminal only, never with --json):
  // the line is rewritten in place; ClearProgress() erases it.
  void Progress(const std::string &text);
  void ClearProgress();

 private:
  bool Write(const std::string &text);

  std::FILE *file_ = nullptr;
  bool json_;
  bool colour_ = false;
  bool progress_ = false;
  bool progress_shown_ = false;
};

// text with every control character (and DEL) written as \n, \t, \r or
// \xNN, the C1 controls (U+0080 to U+009F) and the bidirectional
// overrides and isolates (U+202A to U+202E, U+2066 to U+2069) as \uNNNN,
// and a byte that belongs to no UTF-8 character as \xNN, so that it
// prints on one line, in order, and cannot send terminal commands.
std::string Printable(const std::string &text);

// Prints an error message on standard error ("korvane: ..." and the detail
// lines indented), in red on a colour terminal.
void PrintError(const std::string &message, const std::vector<std::string> &details = {});
// Prints a warning on standard error ("korvane: warning: ...").
void PrintWarning(const std::string &message);
// Prints a note on standard error ("korvane: ...").
void PrintNote(const std::string &message);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_OUTPUT_H
