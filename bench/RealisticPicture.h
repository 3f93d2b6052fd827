#pragma once
// The picture the conversion benchmarks feed: camera-like, smooth colour gradients with
// sensor noise, fixed seed, so that the coder sees neither flat areas nor pure noise.
#include <QImage>

#include <algorithm>
#include <random>

namespace zantor::bench {

inline QImage RealisticPicture(int width, int height) {
  QImage picture(width, height, QImage::Format_RGB32);
  std::mt19937 random(1080);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int r = std::clamp(x * 255 / width + noise(random), 0, 255);
      const int g = std::clamp(y * 255 / height + noise(random), 0, 255);
      const int b = std::clamp(((x + y) / 4) % 256 + noise(random), 0, 255);
      row[x] = qRgb(r, g, b);
    }
  }
  return picture;
}

}  // namespace zantor::bench
