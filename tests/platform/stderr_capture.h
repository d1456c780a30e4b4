// What a piece of code writes to standard error.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace framefeed_test {

// Everything written to standard error while fn runs. The output goes to an
// unlinked temporary file, so large outputs cannot block the writers and no
// reader thread is needed.
inline std::string capture_stderr(const std::function<void()> &fn) {
  std::FILE *file = std::tmpfile();
  if (!file) {
    ADD_FAILURE() << "tmpfile";
    return {};
  }
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(file), STDERR_FILENO);
  fn();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string out;
  std::rewind(file);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) out.append(buf, n);
  std::fclose(file);
  return out;
}

}  // namespace framefeed_test
