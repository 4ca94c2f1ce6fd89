// The main window and the properties dialog as a real X server maps them:
// client sizes, the dialog's place, and a screenshot of each for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QTimer>
#include <QWindow>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "main_form.h"
#include "props_form.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;

struct XWindow {
  int x = -1, y = -1, width = -1, height = -1;
};

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

XWindow Describe(QWidget* w) {
  std::string text = Run("xwininfo -id " + std::to_string(w->winId()));
  XWindow r;
  auto number = [&](const char* label) {
    size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + std::strlen(label));
  };
  r.x = number("Absolute upper-left X:");
  r.y = number("Absolute upper-left Y:");
  r.width = number("Width:");
  r.height = number("Height:");
  return r;
}

// Handles events until the window is mapped and painted.
void Settle(QWidget* w) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(w->windowHandle() && w->windowHandle()->isExposed()) && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Screenshot(QWidget* w, const std::string& name) {
  fs::path dir = fs::path(LM_TEST_OUTPUT_DIR);
  fs::create_directories(dir);
  std::string file = (dir / name).string();
  Run("import -window " + std::to_string(w->winId()) + " '" + file + "'");
  return file;
}

TEST(WindowsOnX, SizesPlacesAndScreenshots) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through run_under_x.sh";
  TempWinRoot root;
  Application->Initialize();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  Application->CreateForm(&fmMain);
  // One entry to show, as the list holds it after a start: its service cannot start here.
  auto* entry = new TLockManager("LockManager1", "C:\\LockManager1", "2153", 400, 512, 32);
  entry->SetServiceInstalled(true);
  entry->SetServiceActive(true);
  fmMain->Managers->Data->Add(entry);
  fmMain->Managers->Items->Add("LockManager1  (2153)");
  fmMain->btEgensk->Enabled = true;
  fmMain->Managers->ItemIndex = 0;
  fmMain->Show();
  Settle(fmMain->Widget());

  XWindow main = Describe(fmMain->Widget());
  int menuBar = fmMain->Widget()->height() - fmMain->ClientHeight;
  EXPECT_EQ(main.width, 488);
  EXPECT_EQ(main.height - menuBar, 228);
  EXPECT_GT(menuBar, 0);
  std::string mainShot = Screenshot(fmMain->Widget(), "lockconsole-main.png");

  XWindow dialog;
  int expectedLeft = 0, expectedTop = 0;
  std::string dialogShot;
  QTimer::singleShot(0, [&] {
    TfmProps* props = nullptr;
    for (int i = 0; i < Application->ComponentCount; ++i)
      if (auto* p = dynamic_cast<TfmProps*>(Application->GetComponent(i))) props = p;
    ASSERT_TRUE(props);
    Settle(props->Widget());
    dialog = Describe(props->Widget());
    expectedLeft = fmMain->Left + fmMain->Width / 2 - props->Width / 2;
    expectedTop = fmMain->Top + props->Height / 5;
    dialogShot = Screenshot(props->Widget(), "lockconsole-properties.png");
    std::printf("main %d,%d %dx%d; dialog %d,%d %dx%d; X main %d,%d %dx%d; X dialog %d,%d %dx%d\n", fmMain->Left.get(),
                fmMain->Top.get(), fmMain->Width.get(), fmMain->Height.get(), props->Left.get(), props->Top.get(),
                props->Width.get(), props->Height.get(), main.x, main.y, main.width, main.height, dialog.x, dialog.y,
                dialog.width, dialog.height);
    props->ModalResult = mrCancel;
  });
  fmMain->Managers->Edit(fmMain->Managers->GetCurrent(), false);

  EXPECT_EQ(dialog.width, 392);
  EXPECT_EQ(dialog.height, 339);
  // Without a window manager the frame's corner is the window's own.
  EXPECT_EQ(dialog.x, expectedLeft);
  EXPECT_EQ(dialog.y, expectedTop);
  EXPECT_EQ(fmMain->Left, main.x);
  EXPECT_EQ(fmMain->Top, main.y);
  for (const std::string& shot : {mainShot, dialogShot}) {
    EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 0) << shot;
    std::printf("screenshot: %s\n", shot.c_str());
  }
  delete fmMain;
  fmMain = nullptr;
}

}  // namespace
