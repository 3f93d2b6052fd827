#pragma once
// Keeps [Continue] "Frame" up to date without holding up a write. The progress callback
// hands over every block boundary it reaches; a helper thread stores the latest one. A
// settings write is made durable (synced to the disk), which takes milliseconds during
// which the link would stand idle; and an older recorded frame is always a safe place to
// continue from (its frames are replayed), so the write never waits for it. Finish waits
// until the latest frame handed over is stored; the owner calls it before it reads or
// writes the continue state again. The clip's first page goes with the frame, stored
// before it (once a write), so a recorded frame always has the first page it continues.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace zantor::plus {

class PlusSettings;

class ContinueRecorder {
 public:
  explicit ContinueRecorder(PlusSettings& settings);
  ~ContinueRecorder();
  ContinueRecorder(const ContinueRecorder&) = delete;
  ContinueRecorder& operator=(const ContinueRecorder&) = delete;

  void Record(int frame, std::uint32_t firstPage);
  void Finish();

 private:
  void Run();

  PlusSettings& settings_;
  std::mutex mutex_;
  std::condition_variable changed_;
  struct Point {
    int Frame;
    std::uint32_t FirstPage;
  };
  std::optional<Point> pending_;
  std::optional<std::uint32_t> storedFirstPage_;  // the recorder thread's only
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the members above exist
};

}  // namespace zantor::plus
