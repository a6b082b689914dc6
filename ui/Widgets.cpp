#include "Widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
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

namespace {

// The page tab list and its tabs as a screen reader meets them. Qt would take
// the tabs for check boxes (checkable buttons) and the row for a plain
// container.
class TPageTabListAccessible : public QAccessibleWidget {
public:
    explicit TPageTabListAccessible(QWidget* Widget) : QAccessibleWidget(Widget, QAccessible::PageTabList) {}
};

class TPageTabAccessible : public QAccessibleWidget {
public:
    explicit TPageTabAccessible(TPageTab* Tab) : QAccessibleWidget(Tab, QAccessible::PageTab) {}

    QString text(QAccessible::Text Kind) const override
    {
        if (Kind == QAccessible::Name && widget()->accessibleName().isEmpty()) return Tab()->text().trimmed();
        return QAccessibleWidget::text(Kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = Tab()->isChecked();
        return s;
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString& Action) override
    {
        if (Action == pressAction()) {
            // click() emits clicked, which the page control answers by showing the page. A
            // disabled tab swallows the action.
            if (Tab()->isEnabled()) Tab()->click();
            return;
        }
        QAccessibleWidget::doAction(Action);
    }

    QStringList keyBindingsForAction(const QString& Action) const override
    {
        if (Action == pressAction()) return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(Action);
    }

private:
    TPageTab* Tab() const { return static_cast<TPageTab*>(widget()); }
};

QAccessibleInterface* PageAccessibleFactory(const QString& ClassName, QObject* Object)
{
    if (ClassName == QLatin1String("TPageTab"))
        if (auto* tab = qobject_cast<TPageTab*>(Object)) return new TPageTabAccessible(tab);
    if (ClassName == QLatin1String("TPageTabList"))
        if (auto* list = qobject_cast<TPageTabList*>(Object)) return new TPageTabListAccessible(list);
    if (ClassName == QLatin1String("TPanel"))
        if (auto* panel = qobject_cast<TPanel*>(Object)) return new QAccessibleWidget(panel, QAccessible::Pane);
    return nullptr;
}

// Tells a screen reader that Tab became selected or unselected.
void NotifySelected(TPageTab* Tab)
{
    if (!QAccessible::isActive()) return;
    // The event says which flag changed, not its new value. The reader fetches that from state(),
    // so the tab must be checked or unchecked before this call.
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(Tab, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace

TPageTab::TPageTab(const QString& Caption, QWidget* Parent) : QPushButton(Caption, Parent)
{
    setCheckable(true);
    // In a dialog, a push button would otherwise be auto-default and could take Enter meant for
    // the default button.
    setAutoDefault(false);
    setFocusPolicy(Qt::TabFocus);
}

// QAbstractButton calls this before it emits clicked. The base version would toggle the button, so
// a click on the tab of the page shown would release it.
void TPageTab::nextCheckState()
{
    // The page control presses the tab of the page it shows; a click only asks
    // for the page (clicked follows).
}

void TPageTab::keyPressEvent(QKeyEvent* Event)
{
    auto* list = parentWidget();
    const QList<TPageTab*> tabs = list ? list->findChildren<TPageTab*>(Qt::FindDirectChildrenOnly)
                                       : QList<TPageTab*>{};
    const qsizetype at = tabs.indexOf(this);
    switch (Event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (Event->modifiers() & ~Qt::KeypadModifier) break;
        click();
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (Event->modifiers() != Qt::NoModifier || at < 0) break;
        {
            const qsizetype step = Event->key() == Qt::Key_Right ? 1 : tabs.size() - 1;
            tabs[(at + step) % tabs.size()]->setFocus(Qt::TabFocusReason);
        }
        return;
    default:
        break;
    }
    QPushButton::keyPressEvent(Event);
}

TPageControl::TPageControl(QWidget* Parent)
    : QWidget(Parent),
      FTabList(new TPageTabList(this)),
      FTabRow(new QHBoxLayout(FTabList)),
      FStack(new QStackedWidget)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(PageAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    FTabRow->setContentsMargins(0, 0, 0, 0);
    FTabRow->setSpacing(2);
    FTabRow->addStretch(1);
    layout->addWidget(FTabList);
    layout->addWidget(FStack, 1);

    const auto shortcut = [this](QKeyCombination Keys, int Step) {
        auto* s = new QShortcut(QKeySequence(Keys), this);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, [this, Step] { StepPage(Step); });
    };
    shortcut(Qt::CTRL | Qt::Key_Tab, 1);
    shortcut(Qt::CTRL | Qt::Key_PageDown, 1);
    // A keyboard's Ctrl+Shift+Tab comes as Backtab with Ctrl and Shift; the
    // shortcut map matches it as Ctrl+Shift+Tab (the key without Shift's
    // change) or Ctrl+Backtab, never as Ctrl+Shift+Backtab.
    shortcut(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab, -1);
    shortcut(Qt::CTRL | Qt::Key_PageUp, -1);
}

void TPageControl::AddPage(TTabSheet* Page)
{
    // Taken before the page is appended, so it is the page's place in both vectors, the row and
    // the stack.
    const int index = int(FPages.size());
    FPages.push_back(Page);
    auto* tab = new TPageTab(Page->Caption(), FTabList);
    FTabs.push_back(tab);
    FTabRow->insertWidget(index, tab);
    FStack->addWidget(Page);
    // Tab reaches the tabs first, then the controls of the page shown, which
    // are made after the page is added.
    if (index > 0) setTabOrder(FTabs[std::size_t(index) - 1], tab);
    connect(tab, &QAbstractButton::clicked, this, [this, index] { SetActivePageIndex(index); });
    // The stack makes its first page current by itself; only the tab has to follow.
    if (index == 0) tab->setChecked(true);
}

int TPageControl::ActivePageIndex() const
{
    return FPages.empty() ? -1 : FStack->currentIndex();
}

void TPageControl::SetActivePageIndex(int Value)
{
    if (Value < 0 || Value >= PageCount()) return;
    // If the control is visible, OnShow runs inside this call, while the tabs still mark the old
    // page.
    FStack->setCurrentIndex(Value);
    for (std::size_t i = 0; i < FTabs.size(); ++i) {
        const bool shown = int(i) == Value;
        // Going from page 0 to 2 notifies for tabs 0 and 2 only; choosing the page already shown
        // notifies for none.
        if (FTabs[i]->isChecked() == shown) continue;
        FTabs[i]->setChecked(shown);
        NotifySelected(FTabs[i]);
    }
}

TTabSheet* TPageControl::ActivePage() const
{
    const int index = ActivePageIndex();
    return index < 0 ? nullptr : FPages[std::size_t(index)];
}

void TPageControl::StepPage(int Step)
{
    if (FPages.empty()) return;
    const int count = PageCount();
    // The remainder of a negative number is negative in C++, hence the added count: from page 0 of
    // 3 back, (-1 + 3) % 3 = 2.
    const int next = ((ActivePageIndex() + Step) % count + count) % count;
    SetActivePageIndex(next);
    // The focus had been in the page now hidden, and Qt passed it on to
    // whatever came next in the chain.
    TTabSheet* page = FPages[std::size_t(next)];
    // The focus chain is a ring, so the walk ends back at the page. If no control in it can take
    // the focus, the focus stays where Qt put it.
    for (QWidget* w = page->nextInFocusChain(); w != page; w = w->nextInFocusChain()) {
        if (!page->isAncestorOf(w)) continue;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(page) && w->isEnabled()) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void SettleCarets(QWidget* Root)
{
    for (QLineEdit* edit : Root->findChildren<QLineEdit*>()) edit->setCursorPosition(edit->cursorPosition());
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
    // Pressing another button while the left one is held cancels the click.
    FPressed = Event->button() == Qt::LeftButton;
    Event->accept();
}

void TBannerLabel::mouseReleaseEvent(QMouseEvent* Event)
{
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // the position decides whether it counts.
    const bool click = FPressed && Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint());
    FPressed = false;
    Event->accept();
    if (click && OnClick) OnClick(this);
}
