// What a person sees under a real X server: message boxes, focus after modal
// windows, and with a window manager their stacking, captions and placement.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <filesystem>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "vcl.h"
#include "vcl/ansi.h"
#include "temp_root.h"
#include "xvfb.h"

namespace {

// Null when no modal window is open or the modal one is of another kind, so callers poll it with
// WaitFor before using the box.
QMessageBox* OpenBox() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

// The box's buttons from left to right.
std::vector<QPushButton*> Buttons(QMessageBox* box) {
  std::vector<QPushButton*> out;
  for (QAbstractButton* b : box->buttons()) out.push_back(static_cast<QPushButton*>(b));
  // Positions on the screen decide the order, since box->buttons() does not promise it; the box
  // must therefore be shown and laid out before this is called.
  std::sort(out.begin(), out.end(), [](QWidget* a, QWidget* b) { return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x(); });
  return out;
}

void PressEscapeIn(QWidget* window) {
  QWidget* target = QApplication::focusWidget();
  // The key goes to the focused widget, as a real one would, but only when that widget lies in
  // this window; otherwise the window itself gets it.
  if (!target || target->window() != window) target = window;
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

const ResourceObject TMAINFORM = {
    "fmMain",
    "TForm",
    {{"ClientWidth", 300}, {"ClientHeight", 120}, {"Caption", "Hovedvindu"}, {"Font.Name", "MS Sans Serif"},
     {"Font.Height", -11}},
    {{"eName", "TEdit", {{"Left", 8}, {"Top", 8}, {"TabOrder", 0}}, {}},
     {"btAdd", "TButton", {{"Left", 8}, {"Top", 40}, {"Caption", "&Legg til"}, {"TabOrder", 1}}, {}}}};

// The ModalResult of 2 on btCancel is what closes the form on a click and comes back from
// ShowModal as mrCancel.
const ResourceObject TDIALOG = {
    "fmDialog",
    "TForm",
    {{"ClientWidth", 200}, {"ClientHeight", 80}, {"Caption", "Egenskaper"}},
    {{"btCancel", "TButton", {{"Left", 8}, {"Top", 8}, {"Caption", "&Lukk"}, {"ModalResult", 2}}, {}}}};

struct TMainForm : TForm {
  explicit TMainForm(TComponent* AOwner) : TForm(AOwner, TMAINFORM) {}
};

// X window ids in a property's value ("window id # 0x..., 0x...").
std::vector<WId> WindowIds(const std::string& xpropOutput) {
  std::vector<WId> ids;
  // Scanning starts at '#', so output without one, as for a property that is not set, gives an
  // empty list. "window id # 0x1a, 0x2b" gives 26 and 43: stoul takes the 0x prefix and stops at
  // the comma, and the step of 2 moves past the prefix to look for the next one.
  size_t at = xpropOutput.find('#');
  while (at != std::string::npos && (at = xpropOutput.find("0x", at)) != std::string::npos) {
    ids.push_back(std::stoul(xpropOutput.substr(at), nullptr, 16));
    at += 2;
  }
  return ids;
}

WId TransientFor(QWidget* w) {
  std::vector<WId> ids = WindowIds(xvfb::Run("xprop -id " + std::to_string(w->winId()) + " WM_TRANSIENT_FOR"));
  // 0 stands for a window without the property.
  return ids.empty() ? 0 : ids.front();
}

// The managed windows from the bottom of the stack to the top, as the window manager keeps them.
std::vector<WId> Stacking() { return WindowIds(xvfb::Run("xprop -root _NET_CLIENT_LIST_STACKING")); }

bool Above(QWidget* upper, QWidget* lower) {
  std::vector<WId> s = Stacking();
  // A later place in the list is higher on the screen: with main, dialog, box in the list, the box
  // at index 2 is above the dialog at index 1. A window not in the list is neither above nor below
  // another, so the answer is false both ways.
  auto u = std::find(s.begin(), s.end(), upper->winId()), l = std::find(s.begin(), s.end(), lower->winId());
  return u != s.end() && l != s.end() && u > l;
}

// Shown, framed and stacked by the window manager.
bool Managed(QWidget* w) {
  std::vector<WId> s = Stacking();
  return w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed() &&
         std::find(s.begin(), s.end(), w->winId()) != s.end();
}

// The white pixels of the window's title bar: the active title's text, the
// same count for the same caption wherever the bar shows it whole.
int TitleInk(QWidget* w) {
  QRect frame = w->frameGeometry();
  // The bar reaches from the top of the outer frame to the top of the client area: a frame at 100
  // with its client area at 120 gives a strip 20 pixels high.
  QRect bar(frame.left(), frame.top(), frame.width(), w->geometry().top() - frame.top());
  // Window id 0 grabs from the whole screen, because the title bar is drawn by the window manager
  // and is not part of the widget. Whatever covers the bar is therefore counted too.
  QImage image = QGuiApplication::primaryScreen()->grabWindow(0, bar.x(), bar.y(), bar.width(), bar.height()).toImage();
  int ink = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ink += image.pixel(x, y) == qRgb(255, 255, 255);
  return ink;
}

// Managed and active; asks for the focus again while the window manager has
// not given it, as it may not to a window that opens without a user's input.
bool ManagedAndActive(QWidget* w) {
  if (!Managed(w)) return false;
  if (QApplication::activeWindow() == w) return true;
  // The request takes effect later, so this call still answers false; it is meant to be polled
  // through WaitFor, where a following call sees the window active.
  w->activateWindow();
  return false;
}

}  // namespace

TEST(X11, MessageBoxesShowTheSystemButtonsInNorwegianAndAnswerAsOnWindows) {
  NEEDS_XVFB();
  Application->Initialize();
  struct Case {
    int flags;
    std::vector<QString> texts;  // left to right, "&" before the access key
    QString defaultText;
    int escapeAnswer;  // 0: Escape does not answer
    int clickIndex;
    int answer;
  };
  // Escape gives IDCANCEL where there is a Cancel button, IDOK where OK is the only one, and
  // nothing for the others. "&Avbryt" with an access key is the Abort button and does not answer
  // Escape; "Avbryt" without one is Cancel.
  const Case cases[] = {
      {MB_OK, {"OK"}, "OK", IDOK, 0, IDOK},
      {MB_OK | MB_ICONEXCLAMATION, {"OK"}, "OK", IDOK, 0, IDOK},
      {MB_OKCANCEL, {"OK", "Avbryt"}, "OK", IDCANCEL, 0, IDOK},
      {MB_YESNO, {"&Ja", "&Nei"}, "&Ja", 0, 1, IDNO},
      {MB_YESNO | MB_ICONQUESTION, {"&Ja", "&Nei"}, "&Ja", 0, 0, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, {"&Ja", "&Nei"}, "&Nei", 0, 0, IDYES},
      {MB_YESNOCANCEL, {"&Ja", "&Nei", "Avbryt"}, "&Ja", IDCANCEL, 1, IDNO},
      {MB_RETRYCANCEL, {QString::fromUtf8("&Prøv igjen"), "Avbryt"}, QString::fromUtf8("&Prøv igjen"), IDCANCEL, 0, IDRETRY},
      {MB_ABORTRETRYIGNORE, {"&Avbryt", QString::fromUtf8("&Prøv igjen"), "&Ignorer"}, "&Avbryt", 0, 2, IDIGNORE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // An ASSERT inside the callback leaves only the callback, not the test; this flag shows that
    // the checks there were reached to the end.
    bool looked = false;
    // MessageBox blocks until the box is answered, so the inspection is queued first and runs
    // inside the box's own event loop. The same pattern serves the modal forms below.
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(xvfb::WaitFor([] { return OpenBox() && OpenBox()->isVisible(); }));
      QMessageBox* box = OpenBox();
      std::vector<QPushButton*> buttons = Buttons(box);
      ASSERT_EQ(buttons.size(), c.texts.size());
      for (size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i]->text(), c.texts[i]);
        EXPECT_TRUE(buttons[i]->icon().isNull());
      }
      ASSERT_NE(box->defaultButton(), nullptr);
      EXPECT_EQ(box->defaultButton()->text(), c.defaultText);
      // The mask picks out the icon bits, so MB_DEFBUTTON2 (0x100) does not count as an icon and
      // that box is checked here as well.
      if ((c.flags & 0xF0) == 0) {
        // No icon, so the text starts at the box's left margin.
        auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        ASSERT_NE(label, nullptr);
        EXPECT_LT(label->mapTo(box, QPoint()).x(), 24);
      }
      looked = true;
      PressEscapeIn(box);
      // Lets events queued by the key press be handled before the box is asked whether it is still
      // open.
      QApplication::processEvents();
      if (!c.escapeAnswer) {
        EXPECT_TRUE(box->isVisible()) << "Escape answered a box without Cancel";
        // Escape left the box open, so a click has to end it, or MessageBox would not return.
        Buttons(box)[c.clickIndex]->click();
      }
    });
    // The second literal is split because 'd' is a hexadecimal digit: written together, it would
    // be read as part of the \xF8 escape.
    int answer = Application->MessageBox("Endringene i registeret er utf\xF8rt.", "Restart n\xF8" "dvendig", c.flags);
    EXPECT_TRUE(looked);
    // For MB_OKCANCEL the box is closed by Escape and IDCANCEL is expected; for the first MB_YESNO
    // row escapeAnswer is 0, so the click on index 1 decides and IDNO is expected.
    EXPECT_EQ(answer, c.escapeAnswer ? c.escapeAnswer : c.answer);
  }

  // One to look at.
  QTimer::singleShot(0, [] {
    ASSERT_TRUE(xvfb::WaitFor([] { return OpenBox() && OpenBox()->isVisible(); }));
    xvfb::SaveScreenshot("vcl_question_box", {OpenBox()});
    Buttons(OpenBox())[1]->click();
  });
  EXPECT_EQ(Application->MessageBox("Endringene i registeret er utf\xF8rt.\n\nVil du starte maskinen p\xE5 nytt n\xE5?",
                                    "Restart n\xF8" "dvendig", MB_YESNO | MB_ICONQUESTION),
            IDNO);
}

TEST(X11, KeyboardFocusReturnsToTheWindowBelowAfterAModalFormOrMessageBox) {
  NEEDS_XVFB();
  Application->Initialize();
  TMainForm* main = nullptr;
  Application->CreateForm(&main);
  main->Show();
  auto* edit = main->Field<TEdit>("eName");
  // QApplication::focusWidget() is null while no window of the program is active, so the window
  // must be active before the focus can be checked.
  ASSERT_TRUE(xvfb::WaitFor([&] { return QApplication::activeWindow() == main->Widget(); }));
  edit->SetFocus();
  // The focus must really be in the edit field beforehand; otherwise its return after the dialog
  // would prove nothing.
  ASSERT_TRUE(xvfb::WaitFor([&] { return QApplication::focusWidget() == edit->Widget(); }));

  TForm dialog(Application, TDIALOG);
  bool dialogActive = false;
  QTimer::singleShot(0, [&] {
    dialogActive = xvfb::WaitFor([&] { return QApplication::activeWindow() == dialog.Widget(); });
    QWindow* w = dialog.Widget()->windowHandle();
    EXPECT_TRUE(w && w->transientParent() == main->Widget()->windowHandle());
    // The click sets the form's modal result, which ends the ShowModal call that this callback
    // runs inside.
    static_cast<QPushButton*>(dialog.Field<TButton>("btCancel")->Widget())->click();
  });
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
  EXPECT_TRUE(dialogActive);
  EXPECT_TRUE(xvfb::WaitFor([&] { return QApplication::activeWindow() == main->Widget(); }));
  EXPECT_TRUE(xvfb::WaitFor([&] { return QApplication::focusWidget() == edit->Widget(); }));

  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(xvfb::WaitFor([] { return OpenBox() && OpenBox()->isVisible(); }));
    QWindow* w = OpenBox()->windowHandle();
    EXPECT_TRUE(w && w->transientParent() == main->Widget()->windowHandle());
    Buttons(OpenBox())[0]->click();
  });
  EXPECT_EQ(Application->MessageBox("Ferdig", "Fullf\xF8rt", MB_OK), IDOK);
  EXPECT_TRUE(xvfb::WaitFor([&] { return QApplication::activeWindow() == main->Widget(); }));
  EXPECT_TRUE(xvfb::WaitFor([&] { return QApplication::focusWidget() == edit->Widget(); }));
  delete main;
}

TEST(X11, FrameOfAShownFormIsTheOneTheWindowSystemReports) {
  NEEDS_XVFB();
  Application->Initialize();
  TForm form(nullptr, TDIALOG);
  form.Show();
  // The frame is compared only once the window is exposed, when the window system has had its say
  // about the size.
  ASSERT_TRUE(xvfb::WaitFor([&] { return form.Widget()->windowHandle()->isExposed(); }));
  QWidget* w = form.Widget();
  EXPECT_EQ(form.Width.get(), w->frameGeometry().width());
  EXPECT_EQ(form.Height.get(), w->frameGeometry().height());
  // A second form not yet shown is placed by the same frame.
  TForm other(nullptr, TDIALOG);
  // Width less ClientWidth is the frame's share, so the unshown form must already count the same
  // borders as the shown one.
  EXPECT_EQ(other.Width.get() - other.ClientWidth.get(), form.Width.get() - form.ClientWidth.get());
}

struct BrowserRootCase {
  TShellFolder root;
  QStringList topLevel;  // the tree's roots; the drives lie below "Skrivebord"
};

TEST(X11, FolderBrowserShowsTheDrivesPreselectsAndReturnsAWindowsPath) {
  NEEDS_XVFB();
  TempWinRoot root;
  namespace fs = std::filesystem;
  // LockManager gets exactly one subfolder, which the child count below relies on; Program Files
  // and drive_d give the tree siblings that must not be chosen.
  fs::create_directories(fs::path(root.path()) / "drive_c" / "LockManager" / "Data");
  fs::create_directories(fs::path(root.path()) / "drive_c" / "Program Files");
  fs::create_directories(fs::path(root.path()) / "drive_d");
  Application->Initialize();
  const BrowserRootCase cases[] = {{sfDesktop, {"Skrivebord"}}, {sfDrives, {"C:\\", "D:\\"}}};
  for (const BrowserRootCase& c : cases) {
    SCOPED_TRACE(c.root == sfDesktop ? "desktop" : "drives");
    TLMDShellBrowseDialog browser(nullptr);
    browser.RootFolder = c.root;
    browser.Options = TBrowseOptions{doSizeable};
    browser.SelectedPath = "C:\\LockManager";
    QStringList topLevel, drives;
    QString preselected;
    // Each flag starts at the value that fails its check, so a callback that stops early cannot
    // pass: sizeable must become true and desktopChosen must become false.
    bool sizeable = false, desktopChosen = true;
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(xvfb::WaitFor([] { return QApplication::activeModalWidget() && QApplication::activeModalWidget()->isVisible(); }));
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      // A size grip alone is not enough, since equal minimum and maximum sizes would still fix the
      // dialog.
      sizeable = dialog->isSizeGripEnabled() && dialog->minimumSize() != dialog->maximumSize();
      auto* tree = dialog->findChild<QTreeWidget*>();
      ASSERT_NE(tree, nullptr);
      for (int i = 0; i < tree->topLevelItemCount(); ++i) topLevel << tree->topLevelItem(i)->text(0);
      // With the desktop as root the drives are children of its single top item; with the drives
      // as root they are top items themselves, which Qt keeps under the invisible root.
      QTreeWidgetItem* parent = c.root == sfDesktop ? tree->topLevelItem(0) : tree->invisibleRootItem();
      for (int i = 0; i < parent->childCount(); ++i) drives << parent->child(i)->text(0);
      ASSERT_NE(tree->currentItem(), nullptr);
      preselected = tree->currentItem()->text(0);
      // Remembers the preselected item, because the desktop case moves the selection away to see
      // whether OK is disabled there.
      QTreeWidgetItem* at = tree->currentItem();
      QPushButton* ok = nullptr;
      for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == "OK") ok = b;
      ASSERT_NE(ok, nullptr);
      if (c.root == sfDesktop) {
        tree->setCurrentItem(tree->topLevelItem(0));
        desktopChosen = ok->isEnabled();
      }
      tree->setCurrentItem(at);
      // Expanding comes before counting, so the test also holds for a tree that fills in
      // subfolders only when a folder is opened.
      at->setExpanded(true);
      ASSERT_EQ(at->childCount(), 1);
      tree->setCurrentItem(at->child(0));
      if (c.root == sfDesktop) xvfb::SaveScreenshot("vcl_folder_browser", {dialog});
      ok->click();
    });
    EXPECT_TRUE(browser.Execute());
    EXPECT_EQ(topLevel, c.topLevel);
    EXPECT_EQ(drives, (QStringList{"C:\\", "D:\\"}));
    EXPECT_EQ(preselected, QString("LockManager"));
    EXPECT_TRUE(sizeable);
    if (c.root == sfDesktop) {
      EXPECT_FALSE(desktopChosen);  // no folder of the file system
    }
    EXPECT_EQ(browser.SelectedPath.get(), "C:\\LockManager\\Data");

    // Cancel leaves SelectedPath as it was.
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(xvfb::WaitFor([] { return QApplication::activeModalWidget() && QApplication::activeModalWidget()->isVisible(); }));
      for (QPushButton* b : QApplication::activeModalWidget()->findChildren<QPushButton*>())
        if (b->text() == "Avbryt") b->click();
    });
    EXPECT_FALSE(browser.Execute());
    EXPECT_EQ(browser.SelectedPath.get(), "C:\\LockManager\\Data");
  }
}

TEST(X11, MessageBoxesInARowFromAModalFormBelongToItAndKeepItAboveTheMainWindow) {
  NEEDS_XVFB_WITH_WM();
  TempWinRoot root;
  Application->Initialize();
  TMainForm* main = nullptr;
  Application->CreateForm(&main);
  main->Left = 300;
  main->Top = 200;
  main->Show();
  ASSERT_TRUE(xvfb::WaitFor([&] { return ManagedAndActive(main->Widget()); }));

  TForm dialog(Application, TDIALOG);
  QWidget* d = dialog.Widget();
  // Centres the dialog on the main window. With client widths of 300 and 200 and equal frames on
  // both, the left edge becomes 300 + 50 = 350.
  dialog.Left = main->Left + main->Width / 2 - dialog.Width / 2;  // over the main window, as the console puts it
  dialog.Top = main->Top + dialog.Height / 5;
  struct Seen {
    WId transientFor = 0;
    bool boxOverDialog = false, dialogOverMain = false;
  };
  std::vector<Seen> seen;
  bool dialogStaysOverMain = false;
  auto look = [&](const std::string& shot) {
    // The name is captured by value because look has returned, and its parameter is gone, by the
    // time the timer fires.
    QTimer::singleShot(0, [&, shot] {
      ASSERT_TRUE(xvfb::WaitFor([] { return OpenBox() && Managed(OpenBox()); }));
      QMessageBox* box = OpenBox();
      // The window manager may restack a moment after it has taken the box over. The result is not
      // used here, since the next line records the order as it then stands.
      xvfb::WaitFor([&] { return Above(box, d); });
      seen.push_back({TransientFor(box), Above(box, d), Above(d, main->Widget())});
      xvfb::SaveScreenshot(shot, {main->Widget(), d, box});
      Buttons(box)[0]->click();
    });
  };
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(xvfb::WaitFor([&] { return Managed(d) && QApplication::activeWindow() == d; }));
    // The second box opens the moment the first has closed, before the dialog is active again.
    look("vcl_two_boxes_1");
    Application->MessageBox("Tjenesten stoppes.", "Advarsel", MB_YESNO | MB_ICONEXCLAMATION);
    look("vcl_two_boxes_2");
    Application->MessageBox("Tjenesten kunne ikke stoppes.", "Feil", MB_OK | MB_ICONERROR);
    // The order is recorded only after activation and a pause, so a late restacking that puts the
    // main window on top would be caught.
    xvfb::WaitFor([&] { return QApplication::activeWindow() == d; });
    xvfb::Settle(500);  // as a person looks a moment later
    dialogStaysOverMain = Above(d, main->Widget());
    xvfb::SaveScreenshot("vcl_two_boxes_3", {main->Widget(), d});
    // Setting the result in code ends ShowModal just as a button with that ModalResult does.
    dialog.ModalResult = mrCancel;
  });
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
  // An entry is missing when a callback gave up before recording, so the count is settled before
  // the entries are read.
  ASSERT_EQ(seen.size(), 2u);
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("box " + std::to_string(i + 1));
    EXPECT_EQ(seen[i].transientFor, d->winId());
    EXPECT_TRUE(seen[i].boxOverDialog);
    EXPECT_TRUE(seen[i].dialogOverMain);
  }
  EXPECT_TRUE(dialogStaysOverMain);
  delete main;
}

TEST(X11, AMessageBoxIsWideEnoughForItsWholeCaption) {
  NEEDS_XVFB_WITH_WM();
  TempWinRoot root;
  Application->Initialize();
  xvfb::Run("xdotool mousemove 0 0");  // no button of a title bar under the pointer
  const QString caption = "Bekreft erstatning av fil";
  // A window far wider than its caption serves as the yardstick: its title is shown whole, and the
  // number of white pixels in it is what the box's title must reach.
  QWidget wide;
  wide.setWindowTitle(caption);
  wide.resize(600, 60);
  wide.show();
  ASSERT_TRUE(xvfb::WaitFor([&] { return ManagedAndActive(&wide); }));
  xvfb::Settle(200);
  const int whole = TitleInk(&wide);
  wide.hide();
  // Without this check a bar with no white text at all would make the comparison below pass as 0
  // against 0.
  EXPECT_GT(whole, 0);

  // A count is never negative, so -1 cannot equal the yardstick if the callback stops before
  // measuring.
  int shown = -1;
  QTimer::singleShot(0, [&] {
    // The box must be active as well as managed, because TitleInk counts the colour of an active
    // title.
    ASSERT_TRUE(xvfb::WaitFor([] { return OpenBox() && Managed(OpenBox()) && QApplication::activeWindow() == OpenBox(); }));
    xvfb::Settle(200);
    shown = TitleInk(OpenBox());
    xvfb::SaveScreenshot("vcl_caption_box", {OpenBox()});
    Buttons(OpenBox())[1]->click();
  });
  Application->MessageBox("Filen finnes allerede:\n\nC:\\Data\\a.dat\n\nVil du erstatte den?", FromQt(caption),
                          MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(shown, whole) << "the caption is cut short";
}

TEST(X11, AModalFormOverAMainWindowInTheCornerIsMovedWhollyOntoTheScreen) {
  NEEDS_XVFB_WITH_WM();
  TempWinRoot root;
  Application->Initialize();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  TMainForm* main = nullptr;
  Application->CreateForm(&main);
  // Leaves 20 pixels or so to the right and below, so a larger form placed relative to this window
  // has to run off the screen.
  main->Left = area.right() - main->Width - 20;
  main->Top = area.bottom() - main->Height - 20;
  main->Show();
  ASSERT_TRUE(xvfb::WaitFor([&] { return ManagedAndActive(main->Widget()); }));

  // The size forces a move in both directions. With equal frames, centring a client width of 392
  // over one of 300 puts the right edge 25 pixels past the area, and the height of 339 reaches
  // well below it. The button sits in the lower right corner, the part that would be cut off.
  const ResourceObject tall = {"fmTall", "TForm", {{"ClientWidth", 392}, {"ClientHeight", 339}, {"Caption", "Egenskaper"}},
                               {{"btCancel", "TButton", {{"Left", 296}, {"Top", 306}, {"Caption", "&Lukk"}, {"ModalResult", 2}}, {}}}};
  TForm dialog(Application, tall);
  // Kept in a variable of its own, since dialog.Left may no longer hold the requested place once
  // the form has been moved.
  const int formulaLeft = main->Left + main->Width / 2 - dialog.Width / 2;
  dialog.Left = formulaLeft;
  dialog.Top = main->Top + dialog.Height / 5;
  QRect frame, button;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(xvfb::WaitFor([&] { return Managed(dialog.Widget()); }));
    // Gives the move onto the screen time to finish before the frame is read.
    xvfb::Settle(200);
    frame = dialog.Widget()->frameGeometry();
    QWidget* b = dialog.Field<TButton>("btCancel")->Widget();
    button = QRect(b->mapToGlobal(QPoint()), b->size());
    xvfb::SaveScreenshot("vcl_dialog_in_the_corner", {main->Widget(), dialog.Widget()});
    dialog.ModalResult = mrCancel;
  });
  dialog.ShowModal();
  EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  EXPECT_TRUE(area.contains(button));
  EXPECT_EQ(frame.bottom(), area.bottom());  // moved up no further than needed
  // QRect::right() is the last column inside, left + width - 1, hence the + 1. The form keeps its
  // requested left edge when it fits there and otherwise ends flush with the right edge of the
  // area.
  EXPECT_EQ(frame.left(), std::min(formulaLeft, area.right() + 1 - frame.width()));
  delete main;
}

