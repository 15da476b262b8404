// The guides' claims against the code: a sentence of a guide that names a
// number or a result code is checked against the value the library really
// has, so that a changed bound or result cannot leave the guides behind.
// Each claim is the guide's own words with the code's value put in; the
// guide must contain them as they are (line breaks count as spaces).
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/upnpapi.h"
#include "genlib/miniserver/miniserver_internal.h"
#include "library_thread.h"
#include "upnp.h"

namespace {

std::string ClaimsSourceDir() {
  const char *source = std::getenv("KORVANE_SOURCE_DIR");
  return source != nullptr ? source : ".";
}

// The file's text with every run of white space (line breaks included)
// made one space, as a reader sees a paragraph.
std::string ReadFlowed(const std::string &path) {
  std::ifstream in(ClaimsSourceDir() + "/" + path);
  std::stringstream all;
  all << in.rdbuf();
  std::string flowed;
  bool space = false;
  for (const char c : all.str()) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !flowed.empty()) flowed += ' ';
    space = false;
    flowed += c;
  }
  return flowed;
}

// "{}" in the pattern replaced by the value.
std::string Fill(const std::string &pattern, const std::string &value) {
  const size_t at = pattern.find("{}");
  return at == std::string::npos ? pattern : pattern.substr(0, at) + value + pattern.substr(at + 2);
}

TEST(GuideClaims, NumbersAreTheLibrarysOwn) {
  const std::string workers = std::to_string(SDK_POOL_MAX_WORKERS);
  const std::string content = std::to_string(DEFAULT_MAX_CONTENT_LENGTH);
  const std::string budget = std::to_string(MiniServerRequestTimeout());
  const struct {
    const char *guide;
    std::string pattern;
    std::string value;
  } claims[] = {
      {"docs/threads-and-locks.md", "at least {} and", std::to_string(SDK_POOL_MIN_WORKERS)},
      {"docs/threads-and-locks.md", "and at most {} threads", workers},
      {"docs/threads-and-locks.md", "the pool's {} threads are all busy", workers},
      {"docs/threads-and-locks.md", "Each pool queues at most {} waiting jobs",
       std::to_string(SDK_POOL_MAX_PENDING_JOBS)},
      {"docs/device-guide.md", "a pool of at most {} threads", workers},
      {"docs/control-point-guide.md", "a pool of at most {} threads", workers},
      {"docs/control-point-guide.md", "({} bytes by default)", content},
      {"docs/device-guide.md", "content-length limit ({} bytes by default", content},
      {"docs/events.md", "limit, {} bytes by default", content},
      {"docs/safe-forms.md", "content-length limit ({} bytes by default", content},
      {"docs/threads-and-locks.md", "bounded body have {} seconds each (408 after that)", budget},
  };
  for (const auto &claim : claims) {
    const std::string text = ReadFlowed(claim.guide);
    ASSERT_FALSE(text.empty()) << claim.guide;
    const std::string words = Fill(claim.pattern, claim.value);
    EXPECT_NE(text.find(words), std::string::npos)
        << claim.guide << " should say \"" << words << "\" (the library's value is " << claim.value
        << ")";
  }
}

// Every result code a guide or the README names is one upnp.h defines.
TEST(GuideClaims, ResultCodesNamedExist) {
  std::ifstream header(ClaimsSourceDir() + "/upnp/include/upnp.h");
  std::stringstream all;
  all << header.rdbuf();
  const std::string declared = all.str();
  const std::regex code("UPNP_E_[A-Z_0-9]+");
  for (const char *page : {"README.md", "docs/device-guide.md", "docs/control-point-guide.md",
                           "docs/events.md", "docs/threads-and-locks.md", "docs/safe-forms.md"}) {
    const std::string text = ReadFlowed(page);
    std::set<std::string> named;
    for (std::sregex_iterator it(text.begin(), text.end(), code), end; it != end; ++it)
      named.insert(it->str());
    for (const std::string &name : named)
      EXPECT_NE(declared.find("X(" + name + ","), std::string::npos)
          << page << " names " << name << ", which upnp.h does not define";
  }
}

// What the guides say of UpnpFinish called from a callback: refused with
// UPNP_E_OUTOF_CONTEXT, nothing stopped.  A callback runs on a library
// thread; so does this check.
TEST(GuideClaims, FinishFromACallbackIsRefused) {
  for (const char *guide : {"docs/device-guide.md", "docs/control-point-guide.md", "docs/events.md",
                            "docs/threads-and-locks.md"}) {
    const std::string text = ReadFlowed(guide);
    EXPECT_NE(text.find("UPNP_E_OUTOF_CONTEXT"), std::string::npos) << guide;
    EXPECT_EQ(text.find("never returns"), std::string::npos) << guide;
  }
  ASSERT_EQ(UpnpSdkInit.load(), 0) << "the check needs the library not started";
  int result = 0;
  std::thread library([&result] {
    MarkLibraryThread();
    // As if started: the refusal comes before anything would be stopped.
    UpnpSdkInit = 1;
    result = UpnpFinish();
    UpnpSdkInit = 0;
  });
  library.join();
  EXPECT_EQ(result, UPNP_E_OUTOF_CONTEXT);
}

}  // namespace
