// The debug log: destinations by level, banner layout, stream fallbacks and
// whole messages under concurrency.  Every test runs in a fresh temporary
// directory, since the log writes its files into the current directory.
#include "api/upnpdebug.h"

#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if KORVANE_LOG_ENABLED

namespace {

namespace fs = std::filesystem;

// Checks the debug log by the exact bytes it leaves behind. The usual path is LogOpen, a few
// UpnpLog calls, LogClose and then ReadFile, with the close coming first so that buffered text has
// reached the file. Where a file cannot be used, the standard streams are captured instead.
// Expected banners are put together from kStars and Centred, both built for rows 80 characters
// wide: two border stars around 78 columns of text. LogTest gives the tests a directory of their
// own and closes the log after each one.
const std::string kStars(80, '*');

// A missing file reads as an empty string, so comparing with "" does not prove that the file
// exists.
std::string ReadFile(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A framed row holding text centred (the extra space of an odd remainder on
// the right).
std::string Centred(const std::string &text) {
  // For the three letters of "odd", left is 75 / 2 = 37 and right is 38. The text must not be
  // longer than 78 characters, or the unsigned subtraction wraps round.
  size_t left = (78 - text.size()) / 2;
  size_t right = 78 - text.size() - left;
  return "*" + std::string(left, ' ') + text + std::string(right, ' ') + "*\n";
}

// The working directory belongs to the whole process, so tests using this fixture cannot run side
// by side in one process.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before anything can fail, because TearDown runs even after a fatal failure in SetUp
    // and goes back to this directory.
    old_dir_ = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "korvane-log-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer, and tmpl holds the real name afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Closes the log even when a test stopped early at an ASSERT, so the next one starts with no
    // file open. The directory is left before it is removed.
    LogClose();
    fs::current_path(old_dir_);
    // With an error code, a failed removal is ignored instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path old_dir_;
  fs::path dir_;
};

TEST_F(LogTest, LevelsChooseTheFile) {
  ASSERT_EQ(LogOpen(), 0);
  UpnpLog(LOG_CRITICAL, MOD_API, nullptr, 0, "critical %d\n", 1);
  UpnpLog(LOG_PACKET, MOD_SSDP, nullptr, 0, "packet\n");
  UpnpLog(LOG_INFO, MOD_HTTP, nullptr, 0, "info %s\n", "two");
  UpnpLog(LOG_ALL, MOD_GENA, nullptr, 0, "all\n");
  LogClose();
  EXPECT_EQ(ReadFile("YUpnpErrFile.txt"), "critical 1\n");
  EXPECT_EQ(ReadFile("YUpnpInfoFile.txt"), "packet\ninfo two\nall\n");
}

TEST_F(LogTest, ThresholdIsLogAll) {
  for (int level = LOG_CRITICAL; level <= LOG_ALL; ++level) {
    EXPECT_EQ(LogLevelEnabled(level, MOD_API), 1) << level;
  }
  // One past LOG_ALL is the first level that must be off; the UpnpLog call below has to drop its
  // banner as well as its text.
  EXPECT_EQ(LogLevelEnabled(LOG_ALL + 1, MOD_API), 0);
  ASSERT_EQ(LogOpen(), 0);
  UpnpLog(LOG_ALL + 1, MOD_API, "x.cc", 1, "hidden\n");
  LogClose();
  EXPECT_EQ(ReadFile("YUpnpInfoFile.txt"), "");
}

TEST_F(LogTest, FilesAreAppendedTo) {
  { std::ofstream("YUpnpInfoFile.txt") << "earlier\n"; }
  ASSERT_EQ(LogOpen(), 0);
  UpnpLog(LOG_INFO, MOD_API, nullptr, 0, "later\n");
  LogClose();
  EXPECT_EQ(ReadFile("YUpnpInfoFile.txt"), "earlier\nlater\n");
}

TEST_F(LogTest, MessageWithPositionHasTheBanner) {
  ASSERT_EQ(LogOpen(), 0);
  UpnpLog(LOG_INFO, MOD_HTTP, "http/parser.cc", 42, "parsed %d headers\n", 3);
  LogClose();
  char thread_row[64];
  // The row holds the id of the calling thread, so it must be built on the thread that logged. It
  // needs at most 21 + 16 characters, well within the buffer.
  snprintf(thread_row, sizeof(thread_row), "DEBUG - THREAD ID: 0x%lX",
           static_cast<unsigned long>(pthread_self()));
  // The position text is 30 characters long, which leaves (78 - 30) / 2 = 24 spaces on either
  // side.
  std::string want = "\n" + kStars + "\n" + Centred(thread_row) + "*" + std::string(24, ' ') +
                     "FILE: http/parser.cc, LINE: 42" + std::string(24, ' ') + "*\n" + kStars +
                     "\n\n" + "parsed 3 headers\n";
  EXPECT_EQ(ReadFile("YUpnpInfoFile.txt"), want);
}

// Calls LogBanner directly, without opening the log, to check how a line is split into rows of 78.
// A length of exactly 78 or 156 must not add an empty row, while an empty line still gets one
// blank row. For 79 characters the last one stands alone, with 38 spaces before it and 39 after.
TEST_F(LogTest, BannerRows) {
  const std::string s100 = std::string(78, 'a') + std::string(22, 'b');
  const std::string s79 = std::string(78, 'c') + "d";
  const std::string s156 = std::string(78, 'e') + std::string(78, 'f');
  struct Case {
    std::string line;
    std::string rows;
  };
  const Case cases[] = {
      // 100 characters: one full row of 78, then the other 22 centred.
      {s100, "*" + std::string(78, 'a') + "*\n" + "*" + std::string(28, ' ') +
                 std::string(22, 'b') + std::string(28, ' ') + "*\n"},
      {std::string(78, 'x'), "*" + std::string(78, 'x') + "*\n"},
      {s79, "*" + std::string(78, 'c') + "*\n*" + std::string(38, ' ') + "d" +
                std::string(39, ' ') + "*\n"},
      {s156, "*" + std::string(78, 'e') + "*\n*" + std::string(78, 'f') + "*\n"},
      {"", "*" + std::string(78, ' ') + "*\n"},
      {"odd", "*" + std::string(37, ' ') + "odd" + std::string(38, ' ') + "*\n"},
  };
  for (const Case &c : cases) {
    char *mem = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&mem, &size);
    ASSERT_NE(stream, nullptr);
    const char *lines[] = {c.line.c_str()};
    LogBanner(stream, lines, 1, 80);
    // open_memstream sets mem and size for good when the stream is closed, so they are read after
    // this. The buffer is then the caller's to free.
    fclose(stream);
    std::string got(mem, size);
    free(mem);
    EXPECT_EQ(got, "\n" + kStars + "\n" + c.rows + kStars + "\n\n") << "line of " << c.line.size();
  }
}

TEST_F(LogTest, NullFileMeansNoBanner) {
  ASSERT_EQ(LogOpen(), 0);
  UpnpLog(LOG_CRITICAL, MOD_SOAP, nullptr, 99, "bare\n");
  LogClose();
  EXPECT_EQ(ReadFile("YUpnpErrFile.txt"), "bare\n");
}

TEST_F(LogTest, UnopenableErrorFileFallsBackToStandardError) {
  ASSERT_TRUE(fs::create_directory("YUpnpErrFile.txt"));  // fopen of a directory fails
  // Capturing starts before LogOpen because the failure report is written while opening. LogOpen
  // still returns 0, and the info file works as usual.
  testing::internal::CaptureStderr();
  ASSERT_EQ(LogOpen(), 0);
  UpnpLog(LOG_CRITICAL, MOD_API, nullptr, 0, "to stderr\n");
  UpnpLog(LOG_INFO, MOD_API, nullptr, 0, "to info file\n");
  LogClose();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Failed to open errFileName (YUpnpErrFile.txt): Is a directory\nto stderr\n");
  EXPECT_EQ(ReadFile("YUpnpInfoFile.txt"), "to info file\n");
}

TEST_F(LogTest, UnopenableInfoFileFallsBackToStandardOutput) {
  ASSERT_TRUE(fs::create_directory("YUpnpInfoFile.txt"));
  // Both streams are captured because they carry different things: the report of the failed open
  // goes to standard error, the message itself to standard output.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  ASSERT_EQ(LogOpen(), 0);
  UpnpLog(LOG_INFO, MOD_API, nullptr, 0, "to stdout\n");
  LogClose();
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Failed to open infoFileName (YUpnpInfoFile.txt): Is a directory\n");
  EXPECT_EQ(out, "to stdout\n");
}

TEST_F(LogTest, UsableBeforeOpenAndAfterClose) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  UpnpLog(LOG_INFO, MOD_API, nullptr, 0, "early\n");
  UpnpLog(LOG_CRITICAL, MOD_API, nullptr, 0, "early critical\n");
  ASSERT_EQ(LogOpen(), 0);
  LogClose();
  UpnpLog(LOG_INFO, MOD_API, nullptr, 0, "late\n");
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "early\nlate\n");
  EXPECT_EQ(err, "early critical\n");
  // Opening may create the file, so it is allowed to exist as long as it is empty. The existence
  // check comes first because file_size throws for a missing file.
  EXPECT_FALSE(fs::exists("YUpnpInfoFile.txt") && fs::file_size("YUpnpInfoFile.txt") != 0);
}

TEST_F(LogTest, ReopenStartsOver) {
  ASSERT_EQ(LogOpen(), 0);
  UpnpLog(LOG_INFO, MOD_API, nullptr, 0, "one\n");
  // Opens again without a close in between. Both messages must survive, in order, and the second
  // of the two LogClose calls below must do no harm.
  ASSERT_EQ(LogOpen(), 0);
  UpnpLog(LOG_INFO, MOD_API, nullptr, 0, "two\n");
  LogClose();
  LogClose();
  EXPECT_EQ(ReadFile("YUpnpInfoFile.txt"), "one\ntwo\n");
}

TEST_F(LogTest, ConcurrentMessagesStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kMessages = 200;
  ASSERT_EQ(LogOpen(), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kMessages; ++i) {
        // The worker's number is also passed as the line number, so the banner and the text both
        // carry it and a mix-up between threads shows.
        UpnpLog(LOG_INFO, MOD_API, "worker.cc", t, "worker %d message %d\n", t, i);
      }
    });
  }
  for (std::thread &th : threads) th.join();
  LogClose();

  // Each message is: blank line, stars, thread row, position row, stars,
  // blank line, text.  A position row and its text must name the same worker.
  std::istringstream in(ReadFile("YUpnpInfoFile.txt"));
  std::string line;
  int blocks = 0;
  // The message number expected next from each worker. Blocks of different workers may come in any
  // order, but those of one worker must count up from 0.
  std::vector<int> next(kThreads, 0);
  while (std::getline(in, line)) {
    ASSERT_EQ(line, "");
    std::string stars, thread_row, position_row, stars2, blank, text;
    ASSERT_TRUE(std::getline(in, stars) && std::getline(in, thread_row) &&
                std::getline(in, position_row) && std::getline(in, stars2) &&
                std::getline(in, blank) && std::getline(in, text));
    ASSERT_EQ(stars, kStars);
    ASSERT_EQ(stars2, kStars);
    ASSERT_EQ(blank, "");
    ASSERT_NE(thread_row.find("DEBUG - THREAD ID: 0x"), std::string::npos);
    int line_no = -1, worker = -2, message = -1;
    // A space in the format matches any run of spaces, so the centring does not have to be counted
    // here.
    ASSERT_EQ(sscanf(position_row.c_str(), "* FILE: worker.cc, LINE: %d", &line_no), 1)
        << position_row;
    ASSERT_EQ(sscanf(text.c_str(), "worker %d message %d", &worker, &message), 2) << text;
    ASSERT_EQ(line_no, worker);
    // The range is checked before worker is used as an index into next.
    ASSERT_GE(worker, 0);
    ASSERT_LT(worker, kThreads);
    ASSERT_EQ(message, next[worker]++) << "each thread's messages keep their order";
    ++blocks;
  }
  // 8 threads times 200 messages make 1600 blocks; a lost message that left the others well formed
  // would show here at the latest.
  EXPECT_EQ(blocks, kThreads * kMessages);
}

}  // namespace

#else  // !KORVANE_LOG_ENABLED

// Gives a build without the log one test that reports itself as skipped, instead of a program with
// no tests.
TEST(LogTest, CompiledOut) { GTEST_SKIP() << "the debug log is not built into this library"; }

#endif  // KORVANE_LOG_ENABLED
