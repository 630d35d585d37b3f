#pragma once
// A start-up probe for benchmarks. With TALOXEN_STARTUP_PROBE=<CSS selector>
// in the environment, the page reports on stdout:
//   "startup-probe appeared"  the frame after the first one that held the
//                             selected element was rendered;
//   "startup-probe painted"   the frame after the first one in which the
//                             element was present and no animation ran on it
//                             or on an element around it (a screen still
//                             fading in is not fully painted) was rendered.
// The bench measures from starting the process to reading each line. The
// wallet window and the bare floor window use this same probe, so both are
// measured the same way. Without the variable nothing is installed.
#include <webkit2/webkit2.h>

namespace taloxen::host {

// Adds the probe's script and message handler to `manager` when asked for.
void installStartupProbe(WebKitUserContentManager* manager);

// Benchmarks only: TALOXEN_WEBVIEW_ACCEL=never|on-demand|always and
// TALOXEN_WEBVIEW_CACHE=viewer|browser|web override the web view's
// hardware-acceleration policy and the context's cache model.
void applyWebViewExperiment(WebKitSettings* settings, WebKitWebContext* context);

}  // namespace taloxen::host
