// The configurator's window and its question under a real X server, saved as pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include "main.h"
#include "temp_root.h"
#include "xvfb.h"

namespace {
QMessageBox* OpenBox() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }
}  // namespace

TEST(RegtunerScreen, WindowAndRestartQuestionAsAPersonSeesThem) {
  NEEDS_XVFB();
  TempWinRoot root;  // nothing set yet: the step writes and asks about the restart
  Application->Initialize();
  Application->CreateForm(&Form1);
  std::string windowShot, questionShot;
  std::vector<QString> buttons;
  QString text;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(xvfb::WaitFor([] { return Form1->Widget()->windowHandle() && Form1->Widget()->windowHandle()->isExposed(); }));
    windowShot = xvfb::SaveScreenshot("regtuner_window", {Form1->Widget()});
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(xvfb::WaitFor([] { return OpenBox() && OpenBox()->isVisible(); }));
      QMessageBox* box = OpenBox();
      text = box->text();
      for (QAbstractButton* b : box->buttons()) buttons.push_back(b->text());
      questionShot = xvfb::SaveScreenshot("regtuner_question", {Form1->Widget(), box});
      for (QAbstractButton* b : box->buttons())
        if (b->text() == "&Nei") b->click();
    });
    static_cast<QPushButton*>(Form1->Button1->Widget())->click();
  });
  Application->Run();
  EXPECT_TRUE(Application->Terminated.get());
  EXPECT_FALSE(windowShot.empty());
  EXPECT_FALSE(questionShot.empty());
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("Endringene i registeret er utført.")));
  EXPECT_EQ(buttons, (std::vector<QString>{"&Ja", "&Nei"}));
  std::printf("pictures: %s %s\n", windowShot.c_str(), questionShot.c_str());
}
