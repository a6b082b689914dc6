#pragma once
// The window's stand-ins for the form controls Qt lacks: a page control whose
// tabs are buttons, its pages with a show handler, and the banner label that
// reacts to the mouse.
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QButtonGroup;
class QHBoxLayout;
class QPushButton;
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

// Pages over a row of exclusive, checkable push buttons (the tabs drawn as
// buttons). Main thread only.
class TPageControl : public QWidget {
    Q_OBJECT
public:
    explicit TPageControl(QWidget* Parent = nullptr);
    // Appends Page with a button for its caption; the control takes it over.
    void AddPage(TTabSheet* Page);
    int PageCount() const { return int(FPages.size()); }
    TTabSheet* Pages(int Index) const { return FPages.at(std::size_t(Index)); }
    // The page shown, 0 .. PageCount() - 1, or -1 while there is none.
    int ActivePageIndex() const;
    // Shows page Value and checks its button; an index out of range does nothing.
    void SetActivePageIndex(int Value);
    TTabSheet* ActivePage() const;
    // The tab button of page Index (tests click it).
    QPushButton* TabButton(int Index) const;

private:
    QHBoxLayout* FTabs;
    QButtonGroup* FButtons;
    QStackedWidget* FStack;
    std::vector<TTabSheet*> FPages;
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
