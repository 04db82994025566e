// Parse throughput of the URL parser over realistic inputs: board links, feed URLs, sticker page
// URLs resolved against the local page origin.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "platform/url/url.hpp"

namespace {

using tuvir::platform::Url;

std::string token(std::mt19937& rng, std::size_t length) {
  // The distribution's top is sizeof(kChars) - 2 because sizeof counts the terminating NUL: 63
  // bytes give indices 0 to 61, the 62 letters and digits.
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kChars) - 2);
  std::string s;
  for (std::size_t i = 0; i < length; ++i) s.push_back(kChars[pick(rng)]);
  return s;
}

std::vector<std::string> board_links(std::size_t count) {
  // A fixed seed makes every run parse the same inputs; the user number 100000 + rng() % 900000
  // always has six digits, from 100000 to 999999.
  std::mt19937 rng(7);
  std::vector<std::string> links;
  for (std::size_t i = 0; i < count; ++i) {
    links.push_back("https://doska.velmor.ru/board?u=" + std::to_string(100000 + rng() % 900000) +
                    "&sig=" + token(rng, 32));
  }
  return links;
}

std::vector<std::string> mixed_urls(std::size_t count) {
  std::mt19937 rng(11);
  std::vector<std::string> urls;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string u = std::to_string(100000 + rng() % 900000);
    // Four shapes in turn by i % 4: a short board path, the feed path, a board link with an extra
    // task parameter, and a local sticker page whose text is already percent-encoded.
    switch (i % 4) {
      case 0:
        urls.push_back("https://doska.velmor.ru/b?u=" + u + "&sig=" + token(rng, 32));
        break;
      case 1:
        urls.push_back("https://doska.velmor.ru/api/mac-notifications?u=" + u +
                       "&sig=" + token(rng, 32));
        break;
      case 2:
        urls.push_back("https://doska.velmor.ru/b?u=" + u + "&sig=" + token(rng, 32) + "&task=t-" +
                       token(rng, 8));
        break;
      default:
        urls.push_back("tuvir://localhost/sticky.html?type=deadline&text=%D0%A1%D1%80%D0%BE%D0%BA" +
                       token(rng, 10) + "&target=" + token(rng, 12));
    }
  }
  return urls;
}

// Steps through the inputs in a ring, back to 0 after the last, so each iteration parses a
// different string; DoNotOptimize keeps the parsed result from being dropped, and items processed
// equals iterations, so the rate is URLs per second.
void parse_all(benchmark::State& state, const std::vector<std::string>& inputs) {
  std::size_t i = 0;
  for (auto _ : state) {
    auto url = Url::parse(inputs[i]);
    benchmark::DoNotOptimize(url);
    if (++i == inputs.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_ParseBoardLinks(benchmark::State& state) {
  // Static, so the inputs are built once on the first run and their generation stays outside the
  // timed loop.
  static const auto inputs = board_links(4000);
  parse_all(state, inputs);
}
BENCHMARK(BM_ParseBoardLinks);

void BM_ParseMixed(benchmark::State& state) {
  static const auto inputs = mixed_urls(4000);
  parse_all(state, inputs);
}
BENCHMARK(BM_ParseMixed);

void BM_ResolveStickerPage(benchmark::State& state) {
  // Each input is a relative page path, so this measures resolution against the local origin
  // rather than plain parsing.
  static const Url origin = *Url::parse("tuvir://localhost");
  static const auto inputs = [] {
    std::mt19937 rng(3);
    std::vector<std::string> pages;
    for (int i = 0; i < 4000; ++i) {
      pages.push_back("sticky.html?type=note&text=" + token(rng, 24) + "&target=" + token(rng, 8));
    }
    return pages;
  }();
  std::size_t i = 0;
  for (auto _ : state) {
    auto url = Url::parse(inputs[i], &origin);
    benchmark::DoNotOptimize(url);
    if (++i == inputs.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ResolveStickerPage);

void BM_ParseIdnHost(benchmark::State& state) {
  // One non-ASCII host parsed over and over, which isolates the cost of host name conversion.
  const std::string input = "https://пример.рф/b?u=1&sig=abc";
  for (auto _ : state) {
    auto url = Url::parse(input);
    benchmark::DoNotOptimize(url);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseIdnHost);

}  // namespace

BENCHMARK_MAIN();
