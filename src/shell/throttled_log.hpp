#pragma once

// At most one line per period for an event that a page can repeat at will (a forged page call):
// the first event of a period is written at once, the others are counted and their number is
// written as one line when the period is over.

#include <chrono>
#include <cstddef>
#include <optional>

namespace tuvir::shell {

class ThrottledLog {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ThrottledLog(Clock::duration period) : period_(period) {}

  // One event at `now`: true when its own line is to be written now; otherwise it is counted,
  // and the count is due at due().
  [[nodiscard]] bool note(Clock::time_point now) {
    if (!last_line_ || now - *last_line_ >= period_) {
      last_line_ = now;
      return true;
    }
    ++left_out_;
    return false;
  }

  // When the count of the events left out may be written: the end of the last line's period.
  [[nodiscard]] Clock::time_point due() const {
    return last_line_ ? *last_line_ + period_ : Clock::time_point{};
  }

  // The events left out since the last line, which are then forgotten. A count that is not zero
  // is a line of its own, so a new period starts with it.
  [[nodiscard]] std::size_t take_left_out(Clock::time_point now) {
    const std::size_t count = left_out_;
    left_out_ = 0;
    if (count != 0) last_line_ = now;
    return count;
  }

 private:
  Clock::duration period_;
  std::optional<Clock::time_point> last_line_;
  std::size_t left_out_ = 0;
};

}  // namespace tuvir::shell
