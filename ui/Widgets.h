#pragma once
// The window's stand-ins for the form controls Qt lacks: a page control whose
// tabs are buttons, its pages with a show handler, and the banner label that
// reacts to the mouse.
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QStackedWidget;

using TNotifyEvent = std::function<void(QObject* Sender)>;

// One page of a TPageControl. OnShow runs each time the page becomes visible:
// when it is chosen, and when the window opens on it.
class TTabSheet : public QWidget {
    Q_OBJECT
public:
    explicit TTabSheet(const QString& Caption, QWidget* Parent = nullptr);
    QString Caption() const { return FCaption; }
    TNotifyEvent OnShow;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    QString FCaption;
};

// A panel that groups controls. A screen reader meets it as a panel: Qt
// would give a plain frame the role of a window's frame, and a screen reader
// takes a frame that is not active for a window in the background and keeps
// quiet about the focus inside it.
class TPanel : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
};

// Has each line edit below Root report where its caret stands, once, while
// nothing listens for it yet. Qt reports a line edit's caret the first time it
// places it, and for an empty field that is its first focus by Tab, inside the
// focus change and before the focus itself is reported; a screen reader told
// of a caret in a field that has the focus takes the field for announced and
// then keeps quiet about the focus. Call it once the fields are made.
void SettleCarets(QWidget* Root);

// The row of page tabs of a TPageControl: a screen reader meets it as a page
// tab list.
class TPageTabList : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// One page tab, drawn as a push button that shows pressed while its page
// shows. Clicking it, Space or Enter while it has the focus, and the
// accessibility action "Press" all show its page; only the page control
// presses or releases it. Left and Right move the focus to the tab beside it
// without showing its page. A screen reader meets it as a page tab named by
// its caption without the blanks around it, selected while its page shows.
class TPageTab : public QPushButton {
    Q_OBJECT
public:
    explicit TPageTab(const QString& Caption, QWidget* Parent = nullptr);

protected:
    void nextCheckState() override;
    void keyPressEvent(QKeyEvent* Event) override;
};

// Pages over a row of page tabs drawn as buttons. Ctrl+Tab and Ctrl+PgDown
// show the next page, Ctrl+Shift+Tab and Ctrl+PgUp the one before, from
// anywhere in the control, and give the focus to the first control of the page
// shown. Main thread only.
class TPageControl : public QWidget {
    Q_OBJECT
public:
    explicit TPageControl(QWidget* Parent = nullptr);
    // Appends Page with a tab for its caption; the control takes it over.
    void AddPage(TTabSheet* Page);
    int PageCount() const { return int(FPages.size()); }
    TTabSheet* Pages(int Index) const { return FPages.at(std::size_t(Index)); }
    // The page shown, 0 .. PageCount() - 1, or -1 while there is none.
    int ActivePageIndex() const;
    // Shows page Value and presses its tab alone; an index out of range does
    // nothing.
    void SetActivePageIndex(int Value);
    TTabSheet* ActivePage() const;
    // The tab of page Index.
    TPageTab* TabButton(int Index) const { return FTabs.at(std::size_t(Index)); }
    TPageTabList* TabList() const { return FTabList; }

private:
    // Shows the page Step pages on (wrapping) and moves the focus into it.
    void StepPage(int Step);

    TPageTabList* FTabList;
    QHBoxLayout* FTabRow;
    QStackedWidget* FStack;
    std::vector<TTabSheet*> FPages;
    std::vector<TPageTab*> FTabs;
};

// A label that reports the mouse entering, leaving and clicking it (a press
// and a release of the left button over it).
class TBannerLabel : public QLabel {
    Q_OBJECT
public:
    explicit TBannerLabel(const QString& Caption, QWidget* Parent = nullptr);
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TNotifyEvent OnClick;

protected:
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    bool FPressed = false;
};
