// Fixtures of the archive tests, made at test time: generated contents and
// archives made by GNU tar, xz and gzip.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/bytes.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zuv::testing {

// Runs a shell command line (fixtures only); its standard output.
inline std::string sh(const std::string& command) {
  const TProgramOutput r = run_program({"/bin/sh", "-c", command});
  EXPECT_EQ(r.code, 0) << command;
  return r.out;
}

// The command line's exit code.
inline int sh_code(const std::string& command) { return run_program({"/bin/sh", "-c", command}).code; }

// Single-quoted for the shell.
inline std::string q(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// `size` bytes that no compressor can shrink, the same for the same seed.
inline std::string random_bytes(size_t size, uint32_t seed = 1) { return text_of(pattern_bytes(size, seed)); }

// `size` bytes of numbered text lines.
inline std::string text_bytes(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) text += "line " + std::to_string(line) + " of a text\n";
  text.resize(size);
  return text;
}

}  // namespace zuv::testing
