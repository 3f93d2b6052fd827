/*
 * Passes page operations to the flash access and branches on the result. Success goes through
 * Succeeded, which updates the counters panel and then pumps events; failure returns false before
 * either happens.
 */
#include "hd_clipstore/FlashWrappers.h"

namespace zantor::hd {

static_assert(kPageBytes == VK_FLASH::kPageBytes);

std::string CountersText(const LinkCounters& counters) {
  return " C-" + std::to_string(counters.PingConfirms) + "    S-" + std::to_string(counters.SendFailures) +
         "    R-" + std::to_string(counters.ReadFailures) + "    B-" + std::to_string(counters.CorrectedBits);
}

void FlashWrappers::ClaimFlash() { flash_.SetChipActive(true); }

void FlashWrappers::ReleaseFlash() { flash_.SetChipActive(false); }

void FlashWrappers::ShowCounters() {
  // Without a callback the three session counts stay 0, so only CorrectedBits can change the text.
  LinkCounters now = sessionCounters_ ? sessionCounters_() : LinkCounters{};
  now.CorrectedBits = flash_.CorrectedBits();
  // An unchanged set leaves the panel alone; B going from 5 to 6 is enough to rewrite it.
  if (now == shown_) return;
  op_.SetStatusText(kCountersPanel, CountersText(now));
  shown_ = now;
}

void FlashWrappers::Succeeded() {
  ShowCounters();
  // Pending events run here, before the page call returns to its caller.
  op_.Pump();
}

bool FlashWrappers::ErasePages(std::uint32_t pageRow) {
  if (!flash_.EraseBlock(pageRow)) return false;
  Succeeded();
  return true;
}

bool FlashWrappers::ReadFlashPage(std::span<std::uint8_t, kPageBytes> buffer, std::uint32_t pageRow, bool check) {
  if (!flash_.ReadPage(buffer, pageRow, check)) {
    // The counters are not refreshed on this path, so a risen R count appears only at the next
    // ShowCounters.
    op_.SetWaitCursor(false);
    op_.ShowMessage(kReadError);
    return false;
  }
  Succeeded();
  return true;
}

bool FlashWrappers::WriteFlashPage(std::span<std::uint8_t, kPageBytes> buffer, std::uint32_t pageRow, bool check) {
  if (!flash_.ProgramPage(buffer, pageRow, check)) {
    op_.SetWaitCursor(false);
    op_.ShowMessage(kWriteError);
    return false;
  }
  Succeeded();
  return true;
}

}  // namespace zantor::hd
