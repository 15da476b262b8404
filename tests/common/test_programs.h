// test_programs.h - what the tests that run programs share: paths into the
// source tree, the files the programs write, and whether the GUPnP peers
// can be run from Python.
#ifndef KORVANE_TESTS_COMMON_TEST_PROGRAMS_H
#define KORVANE_TESTS_COMMON_TEST_PROGRAMS_H

#include <string>

namespace korvane_test {

// Debian's interpreter, the one python3-gi is installed for.
constexpr char kPython[] = "/usr/bin/python3";

// relative, a path in the source tree, under KORVANE_SOURCE_DIR (set for
// every test by CTest), or under the working directory without it.
std::string SourcePath(const std::string &relative);

// The whole content of the file at path; empty when it cannot be read.
std::string ReadFile(const std::string &path);

// Waits until the file at path holds text: true as soon as it does, false
// when seconds pass first.
bool WaitForFileText(const std::string &path, const std::string &text, int seconds = 30);

// Why GUPnP 1.6 (and GSSDP 1.6 with withGssdp) cannot be used from kPython
// here, or empty.
std::string PythonGupnpMissing(bool withGssdp = true);

}  // namespace korvane_test

#endif  // KORVANE_TESTS_COMMON_TEST_PROGRAMS_H
