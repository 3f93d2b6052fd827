#pragma once
// The main window's page operations on the connected chip. Every page read, write and
// erase of the clip store goes through here, so failures are reported in one place and
// the window stays responsive: after each successful operation the link counters are
// refreshed and pending events are processed.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "hd_clipstore/FrameLayout.h"
#include "hd_memory/VK_FLASH.h"
#include "platform/Operator.h"

namespace zantor::hd {

// Page access as the chip layout and the workflows use it (tests give their own).
class FlashPages {
 public:
  virtual ~FlashPages() = default;
  // Erases the erase group starting at the page row. False without a message.
  virtual bool ErasePages(std::uint32_t pageRow) = 0;
  // With `check` the page code is used: 7280 data bytes, the rest of the buffer zero.
  virtual bool ReadFlashPage(std::span<std::uint8_t, kPageBytes> buffer, std::uint32_t pageRow, bool check) = 0;
  // With `check` the buffer is encoded in place before it is sent.
  virtual bool WriteFlashPage(std::span<std::uint8_t, kPageBytes> buffer, std::uint32_t pageRow, bool check) = 0;
};

// The counters of the status bar's second panel.
struct LinkCounters {
  std::int32_t PingConfirms = 0;
  std::int32_t SendFailures = 0;
  std::int32_t ReadFailures = 0;
  std::int32_t CorrectedBits = 0;
  bool operator==(const LinkCounters&) const = default;
};

// " C-1    S-0    R-2    B-5"
std::string CountersText(const LinkCounters& counters);

class FlashWrappers final : public FlashPages {
 public:
  static constexpr int kCountersPanel = 1;
  static constexpr const char* kReadError = "Read error. Try again.";
  static constexpr const char* kWriteError = "Write error. Try again.";

  // PingConfirms, SendFailures and ReadFailures of the session (CorrectedBits is ignored:
  // it comes from the flash access).
  using SessionCounters = std::function<LinkCounters()>;

  // All three belong to the main window and outlive this object.
  FlashWrappers(VK_FLASH& flash, platform::Operator& op, SessionCounters sessionCounters)
      : flash_(flash), op_(op), sessionCounters_(std::move(sessionCounters)) {}

  // Chip active before a series of page operations, inactive after; results ignored.
  void ClaimFlash();
  void ReleaseFlash();

  bool ErasePages(std::uint32_t pageRow) override;
  // On failure: default cursor and "Read error. Try again.".
  bool ReadFlashPage(std::span<std::uint8_t, kPageBytes> buffer, std::uint32_t pageRow, bool check) override;
  // On failure: default cursor and "Write error. Try again.".
  bool WriteFlashPage(std::span<std::uint8_t, kPageBytes> buffer, std::uint32_t pageRow, bool check) override;

  // Sets the counters panel when any counter differs from what it shows (all 0 at first).
  void ShowCounters();
  const LinkCounters& ShownCounters() const { return shown_; }

 private:
  void Succeeded();

  VK_FLASH& flash_;
  platform::Operator& op_;
  SessionCounters sessionCounters_;
  LinkCounters shown_{};
};

}  // namespace zantor::hd
