#include "Widgets.h"

#include <QButtonGroup>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

TTabSheet::TTabSheet(const QString& Caption, QWidget* Parent) : QWidget(Parent), FCaption(Caption) {}

void TTabSheet::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    // The window system's own show events (a window mapped again) come on top
    // of Qt's; the page became visible only once.
    if (!Event->spontaneous() && OnShow) OnShow(this);
}

TPageControl::TPageControl(QWidget* Parent)
    : QWidget(Parent), FTabs(new QHBoxLayout), FButtons(new QButtonGroup(this)), FStack(new QStackedWidget)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    FTabs->setContentsMargins(0, 0, 0, 0);
    FTabs->setSpacing(2);
    FTabs->addStretch(1);
    layout->addLayout(FTabs);
    layout->addWidget(FStack, 1);
    FButtons->setExclusive(true);
    connect(FButtons, &QButtonGroup::idClicked, this, [this](int Id) { SetActivePageIndex(Id); });
}

void TPageControl::AddPage(TTabSheet* Page)
{
    const int index = int(FPages.size());
    FPages.push_back(Page);
    auto* button = new QPushButton(Page->Caption(), this);
    button->setCheckable(true);
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::TabFocus);
    FButtons->addButton(button, index);
    FTabs->insertWidget(index, button);
    FStack->addWidget(Page);
    if (index == 0) button->setChecked(true);
}

int TPageControl::ActivePageIndex() const
{
    return FPages.empty() ? -1 : FStack->currentIndex();
}

void TPageControl::SetActivePageIndex(int Value)
{
    if (Value < 0 || Value >= PageCount()) return;
    FButtons->button(Value)->setChecked(true);
    FStack->setCurrentIndex(Value);
}

TTabSheet* TPageControl::ActivePage() const
{
    const int index = ActivePageIndex();
    return index < 0 ? nullptr : FPages[std::size_t(index)];
}

QPushButton* TPageControl::TabButton(int Index) const
{
    return qobject_cast<QPushButton*>(FButtons->button(Index));
}

TBannerLabel::TBannerLabel(const QString& Caption, QWidget* Parent) : QLabel(Caption, Parent) {}

void TBannerLabel::enterEvent(QEnterEvent* Event)
{
    QLabel::enterEvent(Event);
    if (OnMouseEnter) OnMouseEnter(this);
}

void TBannerLabel::leaveEvent(QEvent* Event)
{
    QLabel::leaveEvent(Event);
    if (OnMouseLeave) OnMouseLeave(this);
}

void TBannerLabel::mousePressEvent(QMouseEvent* Event)
{
    FPressed = Event->button() == Qt::LeftButton;
    Event->accept();
}

void TBannerLabel::mouseReleaseEvent(QMouseEvent* Event)
{
    const bool click = FPressed && Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint());
    FPressed = false;
    Event->accept();
    if (click && OnClick) OnClick(this);
}
