// The main window and the properties dialog as a real X server maps them:
// client sizes, the dialog's place, and a screenshot of each for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <QTimer>
#include <QWindow>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "console_fixture.h"
#include "main_form.h"
#include "props_form.h"
#include "vcl/ansi.h"
#include "temp_root.h"
#include "xvfb.h"

namespace {

namespace fs = std::filesystem;

// The -1 defaults match what Describe stores for a line it cannot find, so a failed query shows up
// as -1 and not as a plausible 0.
struct XWindow {
  int x = -1, y = -1, width = -1, height = -1;
};

// Asks the X server through xwininfo rather than Qt, so the numbers are those of the window as
// really mapped.
XWindow Describe(QWidget* w) {
  std::string text = xvfb::Run("xwininfo -id " + std::to_string(w->winId()));
  XWindow r;
  // Takes the number after the first occurrence of the label; atoi skips the blanks between. The
  // search is case-sensitive, so "Width:" does not match the "Border width:" line.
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
  // Waits at most 20 seconds for the exposure and then carries on without reporting a failure; the
  // callers' checks have to notice it.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(w->windowHandle() && w->windowHandle()->isExposed()) && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  // These rounds last at least 200 ms even for a window already exposed, which gives a move or a
  // repaint time to reach the server.
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The path is returned whether or not the import command succeeded; the tests check that the file
// exists and is not empty.
std::string Screenshot(QWidget* w, const std::string& name) {
  fs::path dir = fs::path(LM_TEST_OUTPUT_DIR);
  fs::create_directories(dir);
  std::string file = (dir / name).string();
  xvfb::Run("import -window " + std::to_string(w->winId()) + " '" + file + "'");
  return file;
}

TEST(WindowsOnX, SizesPlacesAndScreenshots) {
  // Checked before the toolkit starts, since without a display no window could be mapped.
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through run_under_x.sh";
  TempWinRoot root;
  Application->Initialize();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  Application->CreateForm(&fmMain);
  // One entry to show, as the list holds it after a start: its service cannot start here.
  auto* entry = new TLockManager("LockManager1", "C:\\LockManager1", "2153", 400, 512, 32);
  entry->SetServiceInstalled(true);
  entry->SetServiceActive(true);
  // The object goes into Data and its line into Items, one each, so that a position in the list
  // means the same entry in both.
  fmMain->Managers->Data->Add(entry);
  fmMain->Managers->Items->Add("LockManager1  (2153)");
  fmMain->btEgensk->Enabled = true;
  fmMain->Managers->ItemIndex = 0;
  fmMain->Show();
  Settle(fmMain->Widget());
  // Moved where it was shown (the form centres itself when it opens).
  fmMain->Left = 200;
  fmMain->Top = 100;
  Settle(fmMain->Widget());

  XWindow main = Describe(fmMain->Widget());
  // The X window includes the menu bar while ClientHeight does not. If the widget were 250 high
  // with a client height of 228, the bar would be 22, and taking that from the X height leaves the
  // 228 expected below.
  int menuBar = fmMain->Widget()->height() - fmMain->ClientHeight;
  EXPECT_EQ(main.width, 488);
  EXPECT_EQ(main.height - menuBar, 228);
  EXPECT_GT(menuBar, 0);
  std::string mainShot = Screenshot(fmMain->Widget(), "lockconsole-main.png");

  XWindow dialog;
  std::string dialogShot;
  // Queued before Edit is called, because Edit does not return until the dialog closes; the timer
  // fires inside the dialog's own event loop. The dialog is measured and photographed there, while
  // it is still open.
  QTimer::singleShot(0, [&] {
    TfmProps* props = nullptr;
    // Edit hands out no pointer to its dialog, so it is looked up among the components of
    // Application; the last match wins.
    for (int i = 0; i < Application->ComponentCount; ++i)
      if (auto* p = dynamic_cast<TfmProps*>(Application->GetComponent(i))) props = p;
    ASSERT_TRUE(props);
    Settle(props->Widget());
    dialog = Describe(props->Widget());
    dialogShot = Screenshot(props->Widget(), "lockconsole-properties.png");
    std::printf("main %d,%d %dx%d; dialog %d,%d %dx%d; X main %d,%d %dx%d; X dialog %d,%d %dx%d\n", fmMain->Left.get(),
                fmMain->Top.get(), fmMain->Width.get(), fmMain->Height.get(), props->Left.get(), props->Top.get(),
                props->Width.get(), props->Height.get(), main.x, main.y, main.width, main.height, dialog.x, dialog.y,
                dialog.width, dialog.height);
    // Ends the modal loop, so that Edit returns and the checks below can run.
    props->ModalResult = mrCancel;
  });
  fmMain->Managers->Edit(fmMain->Managers->GetCurrent(), false);

  EXPECT_EQ(dialog.width, 392);
  EXPECT_EQ(dialog.height, 339);
  // Without a window manager the frame's corner is the window's own: centred over the
  // main window's 488 pixels at 200, 100, a fifth of its own 339 below the main window's top.
  EXPECT_EQ(dialog.x, 248);
  // With the main window at 200, 100, x is 200 + (488 - 392) / 2 = 248 and y is 100 + 339 / 5 =
  // 167, the fraction dropped.
  EXPECT_EQ(dialog.y, 167);
  EXPECT_EQ(main.x, 200);
  EXPECT_EQ(main.y, 100);
  for (const std::string& shot : {mainShot, dialogShot}) {
    EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 0) << shot;
    std::printf("screenshot: %s\n", shot.c_str());
  }
  delete fmMain;
  // The global would otherwise still point to the deleted form.
  fmMain = nullptr;
}

// The screen around these windows (frames), from the root window.
std::string ScreenshotOf(const std::vector<QWidget*>& windows, const std::string& name) {
  // Starts as a null rectangle, which united ignores, so the first window alone sets the initial
  // area.
  QRect area;
  for (QWidget* w : windows) area = area.united(w->frameGeometry());
  fs::path dir = fs::path(LM_TEST_OUTPUT_DIR);
  fs::create_directories(dir);
  std::string file = (dir / name).string();
  // Grabs the root window because two separate windows must appear in one picture. An area of 488
  // by 250 at 200, 100 gives the crop "488x250+200+100".
  xvfb::Run("import -window root -crop " + std::to_string(area.width()) + "x" + std::to_string(area.height()) + "+" +
      std::to_string(area.x()) + "+" + std::to_string(area.y()) + " '" + file + "'");
  return file;
}

// Holds copies, because the box itself may be gone once its button has been clicked.
struct ShownBox {
  std::string caption, text;
  QMessageBox::Icon icon;
};

// Answers each message box with its first button once it is painted; the first box of each
// caption is photographed with the dialog below it.
class BoxAnswerer {
 public:
  // The timer runs in whatever event loop is active, including a message box's own, so boxes are
  // answered while the code that opened them is still waiting. The shot names map a caption to a
  // file name.
  BoxAnswerer(QWidget* below, std::map<std::string, std::string> shotNames)
      : below_(below), shotNames_(std::move(shotNames)) {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start();
  }
  std::vector<ShownBox> boxes;
  std::vector<std::string> shots;

 private:
  void Look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // With only the dialog open the cast gives null. That case, and a box not yet exposed, is left
    // for the next tick.
    if (!box || !box->windowHandle() || !box->windowHandle()->isExposed() || box->buttons().isEmpty()) return;
    // Settle handles events, so a running timer would enter Look again for the same box.
    timer_.stop();
    Settle(box);
    ShownBox shown{vcl::FromQt(box->windowTitle()), vcl::FromQt(box->text()), box->icon()};
    auto name = shotNames_.find(shown.caption);
    if (name != shotNames_.end()) {
      shots.push_back(ScreenshotOf({below_, box}, name->second));
      // Dropping the entry keeps later boxes with this caption from overwriting the picture.
      shotNames_.erase(name);
    }
    // Recorded before the click, which closes the box and lets its opener go on.
    boxes.push_back(shown);
    box->buttons().front()->click();
    timer_.start();
  }
  QWidget* below_;
  std::map<std::string, std::string> shotNames_;
  QTimer timer_;
};

// Runs the program as a process of its own with the runtime directory and platform variables
// removed. Error output is merged into the captured text, so a toolkit warning would break the
// exact comparison with the exit line.
TEST(WindowsOnX, WithoutARuntimeDirectoryTheToolkitIsGivenAPrivateOneAndSaysNothing) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through run_under_x.sh";
  TempWinRoot root;
  std::string tmp = root.path() + "/tmp";
  fs::create_directories(tmp);
  // "/a" on a fresh machine sets up and ends; its start request fails without the files.
  std::string output = xvfb::Run("env -u XDG_RUNTIME_DIR -u QT_QPA_PLATFORM TMPDIR='" + tmp + "' WINROOT='" +
                           root.path() + "' '" + console_test::BinDir() + "/lockconsole' /a 2>&1; echo \"exit $?\"");
  EXPECT_EQ(output, "exit 0\n");
  struct stat st {};
  ASSERT_EQ(stat((tmp + "/runtime-" + getpwuid(geteuid())->pw_name).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must give access to the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Presses OK twice in one dialog: the colon in the name is refused first, then the corrected name
// gets as far as copying. Both the start folder and the target are empty, so each of the three
// files fails, yet the dialog still closes with mrOk.
TEST(WindowsOnX, ARefusedNameAndAFailedCopyAsTheirBoxesShowThem) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through run_under_x.sh";
  TempWinRoot root;
  fs::create_directories(fs::path(root.path()) / "drive_c" / "NoFiles");
  fs::create_directories(fs::path(root.path()) / "empty");
  Application->Initialize();
  auto* props = new TfmProps(Application);
  props->StartDir = root.path() + "/empty";
  props->eSocket->Text = "0";
  props->ePath->Text = "C:\\NoFiles";
  std::string typed = "Lock:Manager";
  props->eName->Text = typed;
  BoxAnswerer answerer(props->Widget(),
                       {{"Feil", "lockconsole-refused-name.png"}, {"Feil under kopiering av fil", "lockconsole-copy-failure.png"}});
  bool openAfterRefusal = false;
  std::string nameAfterRefusal;
  // Runs once ShowModal has started its loop. Each Click returns only after the answerer has dealt
  // with the boxes it opened, so the state read between the two clicks is that after the refusal.
  QTimer::singleShot(0, [&] {
    Settle(props->Widget());
    props->btOk->Click();
    openAfterRefusal = props->Widget()->isVisible() && props->ModalResult == mrNone;
    nameAfterRefusal = props->eName->Text.get();
    props->eName->Text = "LockManager";
    props->btOk->Click();
  });
  EXPECT_EQ(props->ShowModal(), mrOk);
  EXPECT_TRUE(openAfterRefusal);
  EXPECT_EQ(nameAfterRefusal, typed);
  // One refusal and three failed copies; the assertion also guards the indices used below.
  ASSERT_EQ(answerer.boxes.size(), 4u);
  EXPECT_EQ(answerer.boxes[0].caption, "Feil");
  EXPECT_EQ(answerer.boxes[0].text, "Navnet kan ikke inneholde kolon (:) eller omvendt skr\xE5strek (\\).");
  EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Warning);
  const char* const files[] = {"lockhost.exe", "zeltaplat8.dll", "zeltadb8.dll"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(answerer.boxes[i + 1].caption, "Feil under kopiering av fil");
    EXPECT_EQ(answerer.boxes[i + 1].text,
              std::string("Kan ikke kopiere ") + files[i] + " til C:\\NoFiles: Finner ikke filen.");
  }
  for (const std::string& shot : answerer.shots) {
    EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 0) << shot;
    std::printf("screenshot: %s\n", shot.c_str());
  }
  // Four boxes but two different captions, hence two pictures.
  EXPECT_EQ(answerer.shots.size(), 2u);
  delete props;
}

}  // namespace
