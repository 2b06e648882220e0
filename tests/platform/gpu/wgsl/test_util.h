#pragma once

// Helpers of the WGSL tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pendravel::platform::gpu::wgsl {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Runs spirv-val (by default Vulkan 1.3 rules) on the words; returns its output, empty when
// valid.
inline std::string validate(const std::vector<std::uint32_t>& words,
                            const char* target_env = "vulkan1.3") {
  char path[] = "/tmp/wgsl_test_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, words.data(), words.size() * 4), static_cast<ssize_t>(words.size() * 4));
  close(fd);
  std::string command = std::string("spirv-val --target-env ") + target_env + " " + path + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) output += buf;
  int status = pclose(pipe);
  unlink(path);
  if (status != 0 && output.empty()) output = "spirv-val failed";
  return output;
}

// The OpDecorate and OpMemberDecorate lines of the module's disassembly, sorted, one a line;
// the decorations of gl_PerVertex, which glslang always declares, left out.
inline std::string decorations(const std::vector<std::uint32_t>& words) {
  char path[] = "/tmp/wgsl_test_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, words.data(), words.size() * 4), static_cast<ssize_t>(words.size() * 4));
  close(fd);
  std::string command = std::string("spirv-dis ") + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<std::string> lines;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
    std::string line(buf);
    if (line.find("Decorate") == std::string::npos ||
        line.find("gl_PerVertex") != std::string::npos) {
      continue;
    }
    line.erase(0, line.find_first_not_of(' '));
    lines.push_back(line);
  }
  pclose(pipe);
  unlink(path);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

}  // namespace pendravel::platform::gpu::wgsl
