#pragma once
// A list control in a small window beside a line edit that holds the focus, so
// rows are drawn as in an inactive list unless a test gives the list the focus.
#include "XPListBox.h"

#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <functional>

class TTestList : public TXPListBox {
public:
    int Draws = 0;

protected:
    void DrawItem(QPainter& Canvas, int Index, const QRect& Rect, TOwnerDrawState DrawState) override
    {
        ++Draws;
        TXPListBox::DrawItem(Canvas, Index, Rect, DrawState);
    }
};

inline void PumpEvents()
{
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The font of the main window's lists: 11 pixels high. Aliased when the test
// checks the colours of single glyph pixels.
inline QFont ListFont(bool Aliased)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    if (Aliased) font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

struct TListWindow {
    QWidget Window;
    TTestList* List;
    QLineEdit* Other;

    TListWindow(int Width, int Height, bool Aliased = true)
    {
        Window.resize(Width + 70, Height + 10);
        List = new TTestList;
        List->setParent(&Window);
        List->setGeometry(0, 0, Width, Height);
        List->setFrameShape(QFrame::NoFrame);
        List->setFont(ListFont(Aliased));
        Other = new QLineEdit(&Window);
        Other->setGeometry(Width + 5, 0, 60, 20);
    }

    bool Show()
    {
        Window.show();
        if (!QTest::qWaitForWindowExposed(&Window)) return false;
        Other->setFocus();
        PumpEvents();
        return !List->hasFocus();
    }

    QImage Grab() const { return List->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // An image of the viewport filled with the list's colour, with Draw's
    // painting on top, in the list's font.
    QImage Expected(const std::function<void(QPainter&)>& Draw) const
    {
        QImage image(List->viewport()->size(), QImage::Format_RGB32);
        image.fill(ColorToQColor(List->Color()));
        QPainter painter(&image);
        painter.setFont(List->font());
        Draw(painter);
        return image;
    }
};

// Number of pixels that differ, for a readable failure.
inline int DifferentPixels(const QImage& A, const QImage& B)
{
    if (A.size() != B.size()) return -1;
    int n = 0;
    for (int y = 0; y < A.height(); ++y)
        for (int x = 0; x < A.width(); ++x)
            if ((A.pixel(x, y) & 0xFFFFFF) != (B.pixel(x, y) & 0xFFFFFF)) ++n;
    return n;
}

inline QRgb Opaque(const QColor& C)
{
    return C.rgb() & 0xFFFFFF;
}
inline QRgb At(const QImage& I, int X, int Y)
{
    return I.pixel(X, Y) & 0xFFFFFF;
}
