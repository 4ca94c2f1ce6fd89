/*
 * Lets a test that needs a real X display run itself again under Xvfb, and gives it helpers for
 * waiting and for screenshots. The first call of RunCurrentTestUnderXvfb starts the same program
 * with a filter for the current test and reports how it ended. In that second process the call
 * returns Inside, and the test goes on to do its real work.
 */
#include "xvfb.h"

#include <unistd.h>

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <sstream>
#include <vector>

namespace xvfb {

namespace {
bool OnPath(const std::string& program) {
  // Without a PATH the two usual directories are searched; empty entries are skipped.
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}
}  // namespace

std::string MissingTools(bool windowManager) {
  std::string missing;
  std::vector<std::string> tools = {"xvfb-run", "Xvfb", "xauth"};
  if (windowManager) tools.insert(tools.end(), {"openbox", "xprop", "xdotool"});
  for (const std::string& t : tools)
    if (!OnPath(t)) missing += (missing.empty() ? "" : ", ") + t;
  return missing;
}

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

Outcome RunCurrentTestUnderXvfb(bool windowManager) {
  // The variable is set for the child process below. Without this check the child would start yet
  // another one, and so on.
  if (std::getenv("VCL_UNDER_XVFB")) {
    // The window manager has taken the screen once it names itself on the root window.
    if (windowManager && !WaitFor([] { return Run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }))
      ADD_FAILURE() << "openbox did not start";
    return Outcome::Inside;
  }
  if (!MissingTools(windowManager).empty()) return Outcome::Missing;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string test = "env VCL_UNDER_XVFB=1 QT_QPA_PLATFORM=xcb '" + self + "' --gtest_filter='" +
                     info->test_suite_name() + "." + info->name() + "'";
  // The window manager starts again when it has ended before taking the screen
  // (a display number just given up by another server).
  if (windowManager)
    test = "sh -c 'start() { openbox --sm-disable >/dev/null & wm=$!; }; start; n=0; "
           "until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q \"window id\" || [ $n -gt 100 ]; do "
           "kill -0 $wm 2>/dev/null || start; n=$((n + 1)); sleep 0.1; done; "
           "\"$0\" \"$@\"; rc=$?; kill $wm 2>/dev/null; exit $rc' " + test;
  // -a picks a free display number, and the child's output goes to standard error. With a window
  // manager, the shell passes the test's exit code on after stopping openbox, so the code still
  // tells how the test ended.
  std::string cmd = "xvfb-run -a -s '-screen 0 1280x1024x24' " + test + " 1>&2";
  return std::system(cmd.c_str()) == 0 ? Outcome::Passed : Outcome::Failed;
}

bool WaitFor(const std::function<bool()>& ready) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the clock, so it is tried at least once. Events are processed
  // between tries, since many conditions come true only when Qt handles them.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
  return true;
}

void Settle(int milliseconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

std::string SaveScreenshot(const std::string& name, const std::vector<QWidget*>& windows) {
  QRect area;
  // frameGeometry includes the title bar and borders, and the union covers all the windows given.
  for (QWidget* w : windows) area |= w->frameGeometry();
  area.adjust(-4, -4, 4, 4);
  QApplication::processEvents();
  QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  std::filesystem::create_directories(VCL_TEST_OUTPUT_DIR);
  std::string path = std::string(VCL_TEST_OUTPUT_DIR) + "/" + name + ".png";
  shot.save(QString::fromStdString(path));
  return path;
}

}  // namespace xvfb
