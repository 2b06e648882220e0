// Crashes and concurrent writers: a writer killed at any instant leaves the old or the new hive
// whole, and two processes writing at once lose none of each other's values.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include "platform/registry/hive.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_hive.h"
#include "platform/registry/utf16.h"

namespace pendravel::registry {
namespace {

using namespace std::literals;

constexpr std::u16string_view kKey = u"Software\\Pendravel\\Crash";
constexpr std::size_t kValueSize = 16 * 1024;

// The value of generation g: its number in the first four bytes, then its low byte repeated.
std::vector<std::uint8_t> generation_value(std::uint32_t g) {
  std::vector<std::uint8_t> data(kValueSize, static_cast<std::uint8_t>(g));
  std::memcpy(data.data(), &g, 4);
  return data;
}

// The generation the hive file holds, or none when it does not parse or holds no whole
// generation.
std::optional<std::uint32_t> stored_generation(const std::string& text) {
  auto hive = Hive::parse(text);
  if (!hive) return std::nullopt;
  const HiveKey* key = hive->find_key(u"HKEY_CURRENT_USER\\Software\\Pendravel\\Crash");
  if (!key) return std::nullopt;
  const HiveValue* value = key->find_value(u"v");
  if (!value || value->type != REG_BINARY || value->data.size() != kValueSize) return std::nullopt;
  std::uint32_t g;
  std::memcpy(&g, value->data.data(), 4);
  if (value->data != generation_value(g)) return std::nullopt;
  return g;
}

bool set_generation(HKEY key, std::uint32_t g) {
  return reg_set_value_ex(key, u"v", REG_BINARY, generation_value(g)).ok();
}

bool read_exactly(int fd, void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

TEST(CrashTest, AWriterKilledAnywhereLeavesTheOldOrTheNewHive) {
  testing::TempHive temp;
  HKEY key = nullptr;
  ASSERT_TRUE(
      reg_create_key_ex(HKEY_CURRENT_USER, kKey, u"", 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
          .ok());
  // Another key beside it must survive every crash unchanged.
  HKEY other = nullptr;
  ASSERT_TRUE(reg_create_key_ex(HKEY_CURRENT_USER, u"Software\\Other", u"", 0, KEY_ALL_ACCESS,
                                nullptr, &other, nullptr)
                  .ok());
  ASSERT_TRUE(reg_set_value_ex(other, u"keep", REG_SZ, utf16le_bytes(u"kept\0"sv)).ok());
  reg_close_key(other);
  ASSERT_TRUE(set_generation(key, 0));

  // Kills fall anywhere within about one write: how long one takes here sets the range of
  // the delays (it is measured, never checked).
  auto started = std::chrono::steady_clock::now();
  for (std::uint32_t g = 1; g <= 5; ++g) ASSERT_TRUE(set_generation(key, g));
  auto write_us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count() /
                  5;
  std::mt19937 random(20261216);
  std::uniform_int_distribution<long> delay_us(0, write_us * 3 / 2 + 100);
  std::uint32_t generation = 5;
  int torn_saves = 0;
  for (int run = 0; run < 300; ++run) {
    SCOPED_TRACE(fmt::format("run {}", run));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipe_fds[0]);
      char start = 's';
      if (::write(pipe_fds[1], &start, 1) != 1) ::_exit(2);
      for (std::uint32_t g = generation + 1;; ++g) {
        if (!set_generation(key, g)) ::_exit(3);
        if (::write(pipe_fds[1], &g, 4) != 4) ::_exit(4);
      }
    }
    ::close(pipe_fds[1]);
    char start = 0;
    ASSERT_TRUE(read_exactly(pipe_fds[0], &start, 1));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own with " << status;
    // The last generation the writer finished; the one after may have been renamed in just
    // before the kill.
    std::uint32_t done = generation;
    std::uint32_t g = 0;
    while (read_exactly(pipe_fds[0], &g, 4)) done = g;
    ::close(pipe_fds[0]);

    std::string text = temp.read();
    auto stored = stored_generation(text);
    ASSERT_TRUE(stored.has_value()) << "the hive holds no whole generation after the kill";
    EXPECT_TRUE(*stored == done || *stored == done + 1) << *stored << " after " << done;
    EXPECT_NE(text.find("\"keep\"=\"kept\""), std::string::npos);
    if (std::filesystem::exists(temp.folder()) &&
        std::distance(std::filesystem::directory_iterator(temp.folder()),
                      std::filesystem::directory_iterator()) > 1) {
      ++torn_saves;
    }
    generation = *stored;
  }
  // The next write clears what killed writers left behind.
  ASSERT_TRUE(set_generation(key, generation + 1));
  reg_close_key(key);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.folder()),
                          std::filesystem::directory_iterator()),
            1);
  // Not a requirement, but the test means little unless kills land inside writes.
  std::cout << torn_saves << " of 300 kills left a temporary file (a write takes about " << write_us
            << " us)\n";
}

// Each writer keeps 100 values of its own and writes them in turn, a thousand writes in all.
// After every write it reads the file and checks that each of its values still holds what it
// last wrote: a writer that wrote back a stale copy of the hive would undo the other's values.
TEST(ConcurrencyTest, TwoWritersLoseNoneOfEachOthersValues) {
  testing::TempHive temp;
  constexpr std::uint32_t kWrites = 1000;
  constexpr std::uint32_t kNames = 100;
  auto name_of = [](std::u16string_view prefix, std::uint32_t n) {
    return std::u16string(prefix) + utf8_to_utf16(std::to_string(n)).value();
  };
  auto dword = [](std::uint32_t i) {
    std::vector<std::uint8_t> data(4);
    std::memcpy(data.data(), &i, 4);
    return data;
  };
  auto writer = [&](std::u16string_view prefix) {
    HKEY key = nullptr;
    if (!reg_create_key_ex(HKEY_CURRENT_USER, kKey, u"", 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)
             .ok()) {
      return 1;
    }
    for (std::uint32_t i = 0; i < kWrites; ++i) {
      Status status = reg_set_value_ex(key, name_of(prefix, i % kNames), REG_DWORD, dword(i));
      if (!status.ok()) {
        fmt::print(stderr, "{}\n", status.text());
        return 2;
      }
      auto hive = Hive::parse(temp.read());
      if (!hive) return 3;
      const HiveKey* stored = hive->find_key(u"HKEY_CURRENT_USER\\Software\\Pendravel\\Crash");
      for (std::uint32_t j = i >= kNames ? i - kNames + 1 : 0; j <= i; ++j) {
        const HiveValue* value = stored ? stored->find_value(name_of(prefix, j % kNames)) : nullptr;
        if (!value || value->data != dword(j)) {
          fmt::print(stderr, "value {} lost after write {}\n", j % kNames, i);
          return 4;
        }
      }
    }
    reg_close_key(key);
    return 0;
  };
  pid_t pids[2];
  const std::u16string_view prefixes[2] = {u"one-", u"two-"};
  for (int p = 0; p < 2; ++p) {
    pids[p] = ::fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) ::_exit(writer(prefixes[p]));
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  HKEY key = nullptr;
  ASSERT_TRUE(reg_open_key_ex(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key).ok());
  int missing = 0;
  for (auto prefix : prefixes) {
    for (std::uint32_t n = 0; n < kNames; ++n) {
      std::uint32_t value = 0;
      std::uint32_t size = 4;
      ValueType type = 0;
      Status status = reg_query_value_ex(key, name_of(prefix, n), &type,
                                         reinterpret_cast<std::uint8_t*>(&value), &size);
      if (!status.ok() || type != REG_DWORD || value != kWrites - kNames + n) ++missing;
    }
  }
  reg_close_key(key);
  EXPECT_EQ(missing, 0);
}

}  // namespace
}  // namespace pendravel::registry
