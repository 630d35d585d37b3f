// The page's zoom: the steps of Ctrl+plus / Ctrl+minus.
#include "host/page_zoom.h"

#include <gtest/gtest.h>

namespace taloxen::host {
namespace {

TEST(PageZoom, StepsUpAndDownAndStopsAtTheEnds) {
  struct Case {
    double from;
    int direction;
    double expected;
  } cases[] = {
      {1.0, +1, 1.1},
      {1.0, -1, 0.9},
      {1.5, +1, 1.75},
      {2.0, +1, 2.0},
      {0.67, -1, 0.67},
      {1.3, +1, 1.5},
      {1.3, -1, 1.25},
      {1.5, 0, 1.0},
      {0.67, 0, 1.0},
      // A level that comes back a hair off a step is that step.
      {1.2501, +1, 1.5},
      {1.2499, -1, 1.1},
      // Beyond the steps (a large text scaling is not part of the user's zoom).
      {3.0, -1, 2.0},
      {0.4, +1, 0.67},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(zoomStep(c.from, c.direction), c.expected)
        << "from " << c.from << " direction " << c.direction;
  }
}

}  // namespace
}  // namespace taloxen::host
