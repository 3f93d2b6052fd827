/*
 * A single slot under the mutex passes points to the thread: Record overwrites it, so of points 32
 * and 64 handed over during one write, only 64 is stored next.
 */
#include "plus_station/ContinueRecorder.h"

#include "plus_station/PlusSettings.h"

namespace zantor::plus {

ContinueRecorder::ContinueRecorder(PlusSettings& settings) : settings_(settings), thread_([this] { Run(); }) {}

ContinueRecorder::~ContinueRecorder() {
  Finish();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ContinueRecorder::Record(int frame, std::uint32_t firstPage) {
  {
    std::lock_guard lock(mutex_);
    pending_ = Point{frame, firstPage};
  }
  changed_.notify_all();
}

void ContinueRecorder::Finish() {
  std::unique_lock lock(mutex_);
  // Run empties the slot before it writes, so writing_ must be checked too, or this would return
  // in mid-write.
  changed_.wait(lock, [this] { return !pending_ && !writing_; });
}

void ContinueRecorder::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || stopping_; });
    // Stopping ends the loop only once the slot is empty.
    if (!pending_) return;
    const Point point = *pending_;
    pending_.reset();
    writing_ = true;
    lock.unlock();
    if (storedFirstPage_ != point.FirstPage) {
      settings_.SetContinueFirstPage(point.FirstPage);
      storedFirstPage_ = point.FirstPage;
    }
    settings_.SetContinueFrame(point.Frame);
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

}  // namespace zantor::plus
