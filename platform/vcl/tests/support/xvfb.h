// Tests that need a real X server: each runs itself again under xvfb-run.
#ifndef VCL_TESTS_SUPPORT_XVFB_H
#define VCL_TESTS_SUPPORT_XVFB_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

class QWidget;

namespace xvfb {

enum class Outcome { Inside, Missing, Passed, Failed };

// Inside: this process runs under the X server, go on. Otherwise the current
// test has been run again in a child under xvfb-run (Passed, Failed), or that
// cannot be done (Missing). With windowManager, openbox manages the windows
// there and runs before the test goes on.
Outcome RunCurrentTestUnderXvfb(bool windowManager = false);
// Why Missing: the tools not found.
std::string MissingTools(bool windowManager);

// The output of a shell command.
std::string Run(const std::string& command);

// Waits for the event loop until ready() holds; false when it does not within
// a few seconds (a guard against a hang, not a measurement).
bool WaitFor(const std::function<bool()>& ready);

// Handles events for a while: time for the window manager to restack or move
// what it has been asked to.
void Settle(int milliseconds);

// Saves the screen area of the windows (outer frames) as a PNG among the test
// outputs; returns its path.
std::string SaveScreenshot(const std::string& name, const std::vector<QWidget*>& windows);

}  // namespace xvfb

// First statement of a test that needs the X server.
#define NEEDS_XVFB_MANAGED(windowManager)                                                              \
  do {                                                                                                 \
    switch (xvfb::RunCurrentTestUnderXvfb(windowManager)) {                                            \
      case xvfb::Outcome::Inside: break;                                                               \
      case xvfb::Outcome::Missing: GTEST_SKIP() << xvfb::MissingTools(windowManager) << " not found"; \
      case xvfb::Outcome::Passed: return;                                                              \
      case xvfb::Outcome::Failed: FAIL() << "the test failed under Xvfb (above)";                      \
    }                                                                                                  \
  } while (0)
#define NEEDS_XVFB() NEEDS_XVFB_MANAGED(false)
// Under Xvfb with a window manager, for stacking, focus and placement.
#define NEEDS_XVFB_WITH_WM() NEEDS_XVFB_MANAGED(true)

#endif
