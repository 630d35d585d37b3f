#pragma once
// The zoom the user chooses with Ctrl+plus / Ctrl+minus (Ctrl+0 returns to
// 100 %), on top of the desktop's text scaling, which the web view follows
// by itself.
#include <array>

namespace taloxen::host {

// The zoom levels Ctrl+plus and Ctrl+minus step through.
inline constexpr std::array<double, 9> ZOOM_STEPS{0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};

// The next level up (direction > 0) or down (direction < 0) from `current`,
// staying at the ends; direction 0 is 100 %. A level between two steps moves
// to the neighbouring step in that direction.
double zoomStep(double current, int direction);

}  // namespace taloxen::host
