// Measures of screenshots taken in Qt widget tests.
#pragma once

#include <QImage>

namespace zuv::testing {

// The mean grey value (0 black .. 255 white) of every pixel.
inline double mean_luminance(const QImage& image) {
  double sum = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
  return sum / (image.width() * image.height());
}

}  // namespace zuv::testing
