#include "host/page_zoom.h"

namespace taloxen::host {

double zoomStep(double current, int direction) {
  if (direction == 0) return 1.0;
  // Levels within this of a step count as that step (zoom levels come back
  // from the web view as doubles).
  constexpr double kSame = 0.005;
  if (direction > 0) {
    for (double step : ZOOM_STEPS) {
      if (step > current + kSame) return step;
    }
    return ZOOM_STEPS.back();
  }
  for (auto it = ZOOM_STEPS.rbegin(); it != ZOOM_STEPS.rend(); ++it) {
    if (*it < current - kSame) return *it;
  }
  return ZOOM_STEPS.front();
}

}  // namespace taloxen::host
