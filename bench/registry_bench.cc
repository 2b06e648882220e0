// The option store's start cost: load_options + fill_defaults on the usual hive of the six
// options and on a hive of 10,000 values, beside a plain read of the same file; and the parse
// of hives of many keys and of many values up to the store's size limit.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "option_table.h"
#include "platform/registry/hive.h"
#include "platform/registry/hive_file.h"
#include "platform/registry/utf16.h"
#include "registry_store.h"

namespace pendravel {
namespace {

// A hive folder of its own for the whole program.
const std::string& hive_root() {
  static const std::string root = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pendravel-bench-XXXXXX").string();
    std::string made = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(made + "/pendravel");
    ::setenv("XDG_CONFIG_HOME", made.c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(hive_root()); });
    return made;
  }();
  return root;
}

std::string hive_file() { return hive_root() + "/pendravel/registry.reg"; }

SettingsMap usual_values() {
  SettingsMap map;
  insert_setting(map, "seconds", SettingValue::boolean(false));
  insert_setting(map, "hourcolor", SettingValue::color({1, 2, 3}));
  insert_setting(map, "minutecolor", SettingValue::color({4, 5, 6}));
  insert_setting(map, "secondcolor", SettingValue::color({7, 8, 9}));
  insert_setting(map, "backgroundcolor", SettingValue::color({0, 0, 0}));
  insert_setting(map, "size", SettingValue::number(80));
  return map;
}

// The six options' values and others up to `count` values under the product's key.
void write_hive(int count) {
  std::filesystem::remove(hive_file());
  if (!windows::save_options("Orlet", windows::option_table(), usual_values())) std::abort();
  std::ifstream in(hive_file());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto hive = registry::Hive::parse(text).value();
  auto& key = hive.add_key(u"HKEY_CURRENT_USER\\Software\\Pendravel\\Orlet");
  for (int i = static_cast<int>(key.values.size()); i < count; ++i) {
    std::u16string name = registry::utf8_to_utf16("other value " + std::to_string(i)).value();
    std::u16string data = registry::utf8_to_utf16("#" + std::to_string(100000 + i)).value();
    data += u'\0';
    key.values.push_back(
        {name, i % 2 ? 1u : 4u,
         i % 2 ? registry::utf16le_bytes(data) : std::vector<std::uint8_t>{1, 2, 3, 4}});
  }
  std::ofstream out(hive_file(), std::ios::trunc);
  out << hive.serialize();
}

void BM_LoadOptions(benchmark::State& state) {
  write_hive(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    SettingsMap map = fill_defaults(windows::load_options("Orlet", windows::option_table()),
                                    windows::option_table());
    if (map.size() != 6 || get_number(map, "size") != 80) std::abort();
    benchmark::DoNotOptimize(map);
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(hive_file()));
}
BENCHMARK(BM_LoadOptions)->Arg(6)->Arg(10000)->Unit(benchmark::kMicrosecond);

// As at a process's start: the file was written by someone else since the last reading, so
// it is parsed again. Two texts that differ in one value take turns.
void BM_LoadOptionsChangedFile(benchmark::State& state) {
  std::string texts[2];
  for (int t = 0; t < 2; ++t) {
    write_hive(static_cast<int>(state.range(0)) + t);
    std::ifstream in(hive_file());
    texts[t].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int turn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::ofstream out(hive_file(), std::ios::trunc);
      out << texts[turn];
    }
    turn = 1 - turn;
    state.ResumeTiming();
    SettingsMap map = fill_defaults(windows::load_options("Orlet", windows::option_table()),
                                    windows::option_table());
    if (map.size() != 6 || get_number(map, "size") != 80) std::abort();
    benchmark::DoNotOptimize(map);
  }
}
BENCHMARK(BM_LoadOptionsChangedFile)->Arg(6)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The text of a hive of `keys` keys without values below one key, about 41 bytes a key: 200,000
// of them make an 8 MB file.
std::string many_keys_text(int keys) {
  std::string text = "REGEDIT4\n\n";
  for (int i = 0; i < keys; ++i) {
    text += "[HKEY_CURRENT_USER\\Software\\Keys\\";
    text += std::to_string(1000000 + i).substr(1);
    text += "]\n";
  }
  return text;
}

void BM_ParseManyKeys(benchmark::State& state) {
  const std::string text = many_keys_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto hive = registry::Hive::parse(text);
    if (!hive || hive->keys().size() != static_cast<std::size_t>(state.range(0)) + 2) {
      std::abort();
    }
    benchmark::DoNotOptimize(hive);
  }
  state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseManyKeys)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

// The whole start of a clock on the 200,000-key hive: the store's file read and parsed, then
// the options looked up.
void BM_LoadOptionsManyKeys(benchmark::State& state) {
  std::filesystem::remove(hive_file());
  if (!windows::save_options("Orlet", windows::option_table(), usual_values())) std::abort();
  std::string text;
  {
    std::ifstream in(hive_file());
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  text += many_keys_text(static_cast<int>(state.range(0))).substr(10);
  int turn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      // A comment that changes each time, so every load parses the file again.
      std::ofstream out(hive_file(), std::ios::trunc);
      out << text << "; " << turn++ << "\n";
    }
    state.ResumeTiming();
    SettingsMap map = fill_defaults(windows::load_options("Orlet", windows::option_table()),
                                    windows::option_table());
    if (map.size() != 6 || get_number(map, "size") != 80) std::abort();
    benchmark::DoNotOptimize(map);
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(hive_file()));
}
BENCHMARK(BM_LoadOptionsManyKeys)->Arg(200000)->Unit(benchmark::kMillisecond);

// Hives that fill the store's size limit with one kind of line each: keys, short values under
// one key, and one long hex value.
enum class Filler { kKeys, kValues, kHex };

std::string text_at_the_limit(Filler filler) {
  std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Pendravel\\Orlet]\n";
  const std::size_t limit = registry::kMaxHiveFileBytes;
  if (filler == Filler::kHex) text += "\"data\"=hex:00";
  for (int i = 0; text.size() < limit - 128; ++i) {
    const std::string number = std::to_string(10000000 + i).substr(1);
    switch (filler) {
      case Filler::kKeys:
        text += "[HKEY_CURRENT_USER\\Software\\Keys\\" + number + "]\n";
        break;
      case Filler::kValues:
        text += "\"v" + number + "\"=dword:00000001\n";
        break;
      case Filler::kHex:
        text += ",00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\n  18";
        break;
    }
  }
  return text + "\n";
}

void BM_ParseAtTheLimit(benchmark::State& state) {
  const std::string text = text_at_the_limit(static_cast<Filler>(state.range(0)));
  if (text.size() > registry::kMaxHiveFileBytes) std::abort();
  for (auto _ : state) {
    auto hive = registry::Hive::parse(text);
    if (!hive) std::abort();
    benchmark::DoNotOptimize(hive);
  }
  state.counters["file_bytes"] = static_cast<double>(text.size());
}
// 0: keys, 1: values, 2: one hex value.
BENCHMARK(BM_ParseAtTheLimit)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_PlainRead(benchmark::State& state) {
  write_hive(static_cast<int>(state.range(0)));
  std::string path = hive_file();
  std::string buffer(1 << 22, '\0');
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data() + total, buffer.size() - total)) > 0;) total += n;
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_PlainRead)->Arg(6)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pendravel

BENCHMARK_MAIN();
