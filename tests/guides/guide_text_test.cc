// The guides against what they describe: every C and XML code block of a
// guide is quoted from one of the program files the guide names (in lines
// "<!-- program: PATH -->"), so the text cannot drift from the programs that
// the other tests build and run; and every relative link of the
// documentation leads to a file that exists.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string SourceDir() {
  const char *source = std::getenv("KORVANE_SOURCE_DIR");
  return source != nullptr ? source : ".";
}

bool ReadFile(const std::string &path, std::string *text) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

struct CodeBlock {
  std::string language;
  std::string text;  // the lines between the fences, each with its newline
  int line;          // of the opening fence
};

// The fenced blocks of a Markdown text ("```lang" up to "```").
std::vector<CodeBlock> CodeBlocks(const std::string &markdown) {
  std::vector<CodeBlock> blocks;
  std::istringstream in(markdown);
  std::string line;
  int number = 0;
  bool inside = false;
  CodeBlock block;
  while (std::getline(in, line)) {
    ++number;
    if (line.rfind("```", 0) == 0) {
      if (!inside) {
        block = CodeBlock{line.substr(3), "", number};
        inside = true;
      } else {
        blocks.push_back(block);
        inside = false;
      }
      continue;
    }
    if (inside) block.text += line + "\n";
  }
  return blocks;
}

// The paths of the "<!-- program: PATH -->" lines.
std::vector<std::string> ProgramFiles(const std::string &markdown) {
  static const std::string kOpen = "<!-- program: ";
  std::vector<std::string> files;
  std::istringstream in(markdown);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(kOpen, 0) != 0) continue;
    const size_t end = line.find(" -->", kOpen.size());
    if (end != std::string::npos) files.push_back(line.substr(kOpen.size(), end - kOpen.size()));
  }
  return files;
}

TEST(GuideText, EveryCodeBlockIsQuotedFromTheProgram) {
  const struct {
    const char *guide;
    size_t leastBlocks;  // a guide that lost its quotes is a fault too
  } guides[] = {
      {"docs/device-guide.md", 10}, {"docs/control-point-guide.md", 10}, {"docs/cpp-guide.md", 8}};
  for (const auto &g : guides) {
    std::string guide;
    ASSERT_TRUE(ReadFile(SourceDir() + "/" + g.guide, &guide)) << g.guide;
    const std::vector<std::string> files = ProgramFiles(guide);
    ASSERT_FALSE(files.empty()) << g.guide << " names no program";
    std::vector<std::string> programs;
    for (const std::string &f : files) {
      std::string text;
      ASSERT_TRUE(ReadFile(SourceDir() + "/" + f, &text)) << g.guide << " names " << f;
      programs.push_back(text);
    }
    size_t quoted = 0;
    for (const CodeBlock &block : CodeBlocks(guide)) {
      if (block.language != "c" && block.language != "cpp" && block.language != "xml") continue;
      ++quoted;
      bool found = false;
      for (const std::string &program : programs)
        found = found || program.find(block.text) != std::string::npos;
      EXPECT_TRUE(found) << g.guide << ":" << block.line << ": this " << block.language
                         << " block is not in the program files:\n"
                         << block.text;
    }
    EXPECT_GE(quoted, g.leastBlocks) << g.guide;
  }
}

// markdown without its fenced code blocks (code such as a lambda's
// "[capture](arguments)" is no link).
std::string WithoutCode(const std::string &markdown) {
  std::string out;
  std::istringstream in(markdown);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) {
      inside = !inside;
      continue;
    }
    if (!inside) out += line + "\n";
  }
  return out;
}

// Relative link targets of a Markdown text: "](target)" with no scheme,
// outside code blocks.
std::vector<std::string> RelativeLinks(const std::string &text) {
  const std::string markdown = WithoutCode(text);
  std::vector<std::string> links;
  for (size_t at = markdown.find("]("); at != std::string::npos; at = markdown.find("](", at + 2)) {
    const size_t end = markdown.find(')', at + 2);
    if (end == std::string::npos) break;
    std::string target = markdown.substr(at + 2, end - at - 2);
    const size_t hash = target.find('#');
    if (hash != std::string::npos) target.erase(hash);
    if (target.empty() || target.find("://") != std::string::npos ||
        target.rfind("mailto:", 0) == 0)
      continue;
    links.push_back(target);
  }
  return links;
}

TEST(GuideText, RelativeLinksLeadToFiles) {
  for (const char *page :
       {"README.md", "docs/device-guide.md", "docs/control-point-guide.md", "docs/cpp-guide.md",
        "docs/events.md", "docs/threads-and-locks.md", "docs/safe-forms.md"}) {
    std::string text;
    ASSERT_TRUE(ReadFile(SourceDir() + "/" + page, &text)) << page;
    std::string dir = page;
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "" : dir.substr(0, slash + 1);
    for (const std::string &link : RelativeLinks(text)) {
      EXPECT_TRUE(Exists(SourceDir() + "/" + dir + link)) << page << " links to " << link;
    }
  }
}

}  // namespace
