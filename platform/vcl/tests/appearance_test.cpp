// What the controls look like: fonts, check boxes, menu lines, the status bar.
#include <gtest/gtest.h>

#include <QAction>
#include <QFontInfo>
#include <QImage>
#include <QStyle>
#include <QWidget>

#include "vcl.h"
#include "vcl/testing.h"

namespace vt = vcl::testing;

namespace {

// Label3 starts at 16 and eMaxUsers at 120 in the same row, so a caption drawn in too wide a font
// would run into the edit. cbInstalled asks for only 12 pixels, to try the minimum width of a
// check box.
const ResourceObject TPROPS = {
    "fmProps",
    "TForm",
    {{"ClientWidth", 392}, {"ClientHeight", 339}, {"Font.Name", "MS Sans Serif"}, {"Font.Height", -11}},
    {{"StatusBar1", "TStatusBar", {{"Height", 19}}, {}},
     {"Label3", "TLabel", {{"Left", 16}, {"Top", 144}, {"Caption", "Maks ant. bruker"}}, {}},
     {"Label2", "TLabel", {{"Left", 16}, {"Top", 112}, {"Caption", "K\xF8-st\xF8rrelse"}}, {}},
     {"eMaxUsers", "TEdit", {{"Left", 120}, {"Top", 144}, {"Width", 121}, {"Height", 21}}, {}},
     {"cbInstalled", "TCheckBox", {{"Left", 120}, {"Top", 200}, {"Width", 12}, {"Height", 17}}, {}},
     {"PopUp", "TPopupMenu", {},
      {{"puSlett", "TMenuItem", {{"Caption", "Slett"}}, {}},
       {"N1", "TMenuItem", {{"Caption", "-"}}, {}},
       {"puEgensk", "TMenuItem", {{"Caption", "Egenskaper"}}, {}}}}}};

class AppearanceTest : public ::testing::Test {
 protected:
  void SetUp() override { vt::Begin(); }
  void TearDown() override { vt::End(); }
};

}  // namespace

TEST_F(AppearanceTest, ResourceFontIsANarrowFontAtThePixelHeight) {
  TForm form(nullptr, TPROPS);
  auto* label = form.Field<TLabel>("Label3");
  QFontInfo info(label->Widget()->font());
  // The resource gives Font.Height as -11; the negative sign marks a character height in pixels,
  // so the font must resolve to exactly 11.
  EXPECT_EQ(info.pixelSize(), 11);
  EXPECT_EQ(info.family(), QString("DejaVu Sans Condensed"));
  // The longest label ends well before its edit.
  EXPECT_LE(label->Left.get() + label->Width.get(), form.Field<TEdit>("eMaxUsers")->Left.get() - 8);
  // A label of zero width would pass the distance check above without proving anything.
  EXPECT_GT(label->Width.get(), 0);
}

TEST_F(AppearanceTest, CheckBoxIsNeverNarrowerThanItsTickBox) {
  TForm form(nullptr, TPROPS);
  auto* cb = form.Field<TCheckBox>("cbInstalled");
  // The tick box's width depends on the active style, so it is asked for here instead of being
  // written as a number.
  int indicator = cb->Widget()->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, cb->Widget());
  EXPECT_GE(cb->Width.get(), indicator);
  EXPECT_EQ(cb->Left.get(), 120);
  EXPECT_EQ(cb->Height.get(), 17);
  cb->Width = 200;  // wider stays as asked
  EXPECT_EQ(cb->Width.get(), 200);
}

TEST_F(AppearanceTest, MenuLineIsASeparatorWithoutText) {
  TForm form(nullptr, TPROPS);
  // The caption "-" is what makes N1 a line; the dash itself must not reach the action's text.
  auto* line = form.Field<TMenuItem>("N1");
  EXPECT_TRUE(line->IsLine());
  EXPECT_TRUE(line->Action()->isSeparator());
  EXPECT_TRUE(line->Action()->text().isEmpty());
  EXPECT_EQ(form.Field<TMenuItem>("puSlett")->Action()->text(), QString("Slett"));
}

TEST_F(AppearanceTest, StatusBarShowsItsTopEdge) {
  TForm form(nullptr, TPROPS);
  form.Show();
  auto* bar = form.Field<TStatusBar>("StatusBar1");
  QImage image = bar->Widget()->grab().toImage();
  // Stops here on a bar too low for its top row and its middle row to be clearly different places.
  ASSERT_GT(image.height(), 8);
  int x = image.width() / 2;
  // Only a difference between the two pixels is required, so the test holds whatever colours the
  // style uses.
  EXPECT_NE(image.pixelColor(x, 0), image.pixelColor(x, image.height() / 2));
}
