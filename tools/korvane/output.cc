// output.cc - the tool's output stream, tables, JSON lines, progress.
#include "output.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace korvane_cli {
namespace {

// Carries the tool's text and JSON to one owned descriptor and its messages and progress to
// standard error. Line, Object and Table all end in Write, which erases a shown progress line
// first and then flushes, so a failed write is reported by the call that made it. Table measures
// cells by code points and pads them before adding bold. Printable is separate: callers must pass
// device text through it themselves, since the writing methods here escape no control characters.
bool ColourWanted(int fd) {
  if (!isatty(fd)) return false;
  const char *noColour = std::getenv("NO_COLOR");
  if (noColour != nullptr && *noColour != '\0') return false;
  const char *term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

// Columns a text takes: one per UTF-8 code point.
size_t Width(const std::string &text) {
  // Continuation bytes (10xxxxxx) are skipped, so the two bytes of "é" count as one column.
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

Output::Output(int fd, bool json) : json_(json) {
  file_ = fdopen(fd, "w");
  // The descriptor is owned even when no stream can be made for it, so it is closed here; file_
  // stays null and every later Write returns false.
  if (file_ == nullptr) {
    close(fd);
  } else {
    // Events and advertisements must show as they come, also in a pipe.
    std::setvbuf(file_, nullptr, _IOLBF, 0);
  }
  colour_ = !json && file_ != nullptr && ColourWanted(fd);
  progress_ = !json && isatty(STDERR_FILENO);
}

Output::~Output() {
  ClearProgress();
  if (file_ != nullptr) std::fclose(file_);
}

bool Output::Write(const std::string &text) {
  if (file_ == nullptr) return false;
  ClearProgress();
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) return false;
  return std::fflush(file_) == 0;
}

bool Output::Line(const std::string &text) { return Write(text + "\n"); }

bool Output::Object(const Json &object) {
  // Texts from devices need not be valid UTF-8: bad bytes become U+FFFD
  // instead of failing the whole line.
  return Write(object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

std::string Output::Bold(const std::string &text) const {
  return colour_ ? "\033[1m" + text + "\033[0m" : text;
}

bool Output::Table(const std::vector<std::string> &header,
                   const std::vector<std::vector<std::string>> &rows) {
  // Only columns with a header get a width; surplus cells in a longer row are printed unpadded.
  std::vector<size_t> widths(header.size(), 0);
  for (size_t i = 0; i < header.size(); ++i) widths[i] = Width(header[i]);
  for (const auto &row : rows)
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths[i], Width(row[i]));
  auto format = [&](const std::vector<std::string> &cells, bool bold) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      const bool last = i + 1 == cells.size();
      std::string cell = cells[i];
      // With the header "Name" over a widest cell "Lamp 1", the width is 6 and the header gets 6 -
      // 4 + 2 = 4 spaces. The unsigned subtraction cannot wrap, because the width is the maximum
      // over the same cells.
      if (!last && i < widths.size()) cell.append(widths[i] - Width(cells[i]) + 2, ' ');
      line += cell;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Bold goes on last: escape bytes added earlier would be counted as columns, and the reset
    // sequence would hide the trailing spaces from the trimming.
    return bold ? Bold(line) : line;
  };
  bool ok = Line(format(header, true));
  // Line stands before "&& ok" so that the remaining rows are still attempted after one has
  // failed.
  for (const auto &row : rows) ok = Line(format(row, false)) && ok;
  return ok;
}

void Output::Progress(const std::string &text) {
  if (!progress_) return;
  // Return to column 0 and erase to the end of the line; with no newline added, the next text
  // replaces this one.
  const std::string line = "\r\033[K" + text;
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) return;
  progress_shown_ = true;
}

void Output::ClearProgress() {
  if (!progress_shown_) return;
  progress_shown_ = false;
  static const char kErase[] = "\r\033[K";
  if (write(STDERR_FILENO, kErase, sizeof kErase - 1) < 0) return;
}

namespace {

// The length of the valid UTF-8 sequence at text[i] and its code point; 0
// for a byte that starts none.
size_t Utf8At(const std::string &text, size_t i, unsigned *codePoint) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  // The lead byte's top bits give the length: 110 means 2, 1110 means 3, 11110 means 4. ASCII and
  // stray continuation bytes give 0.
  const size_t length = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  // The shift keeps the lead byte's payload bits. For E2 80 AE the mask is 0x0F, and cp runs 0x2,
  // 0x80, 0x202E, which Hidden() then catches.
  unsigned cp = c & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const unsigned char b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Smallest code point each length may encode. C0 AF decodes to 0x2F, below 0x80, so this
  // overlong form is refused, as are surrogates and values past U+10FFFF.
  static const unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *codePoint = cp;
  return length;
}

// C1 controls (a terminal may take U+009B as CSI, U+009D as OSC) and the
// bidirectional embeddings, overrides and isolates (they reorder what
// follows on the line).
bool Hidden(unsigned cp) {
  return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string Printable(const std::string &text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      unsigned cp = 0;
      // On failure only one byte is consumed, so a valid character right after a broken sequence
      // is still recognised.
      const size_t length = Utf8At(text, i, &cp);
      if (length == 0) {
        // A byte of no character: shown, never passed to the terminal.
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        ++i;
      } else if (Hidden(cp)) {
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", cp);
        out += escaped;
        i += length;
      } else {
        out.append(text, i, length);
        i += length;
      }
      continue;
    }
    if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    ++i;
  }
  return out;
}

void PrintError(const std::string &message, const std::vector<std::string> &details) {
  const bool colour = ColourWanted(STDERR_FILENO);
  // Message and details are joined and sent with one write(), past stdio, so nothing waits in a
  // buffer.
  std::string text =
      colour ? "\033[31mkorvane: " + message + "\033[0m\n" : "korvane: " + message + "\n";
  for (const std::string &d : details) text += "  " + d + "\n";
  if (write(STDERR_FILENO, text.data(), text.size()) < 0) return;
}

void PrintWarning(const std::string &message) {
  const std::string text = "korvane: warning: " + message + "\n";
  if (write(STDERR_FILENO, text.data(), text.size()) < 0) return;
}

void PrintNote(const std::string &message) {
  const std::string text = "korvane: " + message + "\n";
  if (write(STDERR_FILENO, text.data(), text.size()) < 0) return;
}

}  // namespace korvane_cli
