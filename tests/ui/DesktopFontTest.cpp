// The window in the desktop's font at the size the user chose: every control
// speaks in it, and the layout grows with it so that no caption is cut and
// each list row holds its lines.
#include "FormFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <vector>

namespace {

class TDesktopFontTest : public TFormFixture, public ::testing::WithParamInterface<int> {
protected:
    QFont FOld;
    void SetUp() override
    {
        FOld = QApplication::font();
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSize(GetParam());
        QApplication::setFont(font);
        ASSERT_TRUE(WriteFile(IniFile(), IniText({{"Texts", Dir.Path() + "/", ".txt"}}, "cbShowLog=1\r\n")));
    }
    void TearDown() override
    {
        TFormFixture::TearDown();
        QApplication::setFont(FOld);
    }
};

// What Widget needs to show its caption whole, where it has one.
bool CaptionCut(QWidget* Widget)
{
    const bool caption = qobject_cast<QLabel*>(Widget) || qobject_cast<QAbstractButton*>(Widget);
    if (!caption || !Widget->isVisible()) return false;
    QSize need = Widget->sizeHint();
    // A push button asks for the style's least width whatever its caption:
    // its caption and the style's margin are what must fit.
    if (auto* b = qobject_cast<QPushButton*>(Widget))
        need.setWidth(std::min(need.width(), QFontMetrics(b->font()).horizontalAdvance(b->text()) +
                                                 2 * b->style()->pixelMetric(QStyle::PM_ButtonMargin)));
    return Widget->width() < need.width() || Widget->height() < need.height();
}

TEST_P(TDesktopFontTest, EveryControlSpeaksInItAndNoCaptionIsCut)
{
    TfrmSentinax& f = Create();
    f.show();
    PumpEvents();
    const int size = GetParam();
    const std::vector<QWidget*> some = {&f, f.edName, f.cbSubtree, f.bNew, f.Label4, f.mInfo};
    for (QWidget* w : some)
        EXPECT_EQ(w->font().pointSize(), size)
            << w->metaObject()->className() << " " << w->objectName().toStdString();
    EXPECT_TRUE(f.Label4->font().bold());

    for (int page = 0; page < f.PageControl1->PageCount(); ++page) {
        f.PageControl1->SetActivePageIndex(page);
        PumpEvents();
        for (QWidget* w : f.findChildren<QWidget*>())
            EXPECT_FALSE(CaptionCut(w)) << "page " << page << ": " << w->metaObject()->className() << " "
                                        << w->objectName().toStdString() << " is " << w->width() << "x" << w->height()
                                        << ", needs " << w->sizeHint().width() << "x" << w->sizeHint().height();
    }
    // Two lines to an entry's and a file's row, one to a log row.
    const int line = QFontMetrics(f.lbItems->font()).height();
    EXPECT_GE(f.lbItems->ItemHeight(), 2 * line);
    EXPECT_GE(f.lbFiles->ItemHeight(), 2 * line);
    EXPECT_GE(f.lbLog->ItemHeight(), line);
    EXPECT_GE(f.lbLog->height(), 2 * f.lbLog->ItemHeight());
}

INSTANTIATE_TEST_SUITE_P(Sizes, TDesktopFontTest, ::testing::Values(10, 18));

} // namespace
