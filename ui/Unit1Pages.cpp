// The window's controls: the three pages, their layout, what a screen reader
// calls them and the order Tab reaches them in, and the two menus. The
// handlers they call and the wiring of the group are in the other Unit1 files.
#include "Unit1.h"

#include "Icons.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

#ifndef SENTINAX_HOMEPAGE
#define SENTINAX_HOMEPAGE ""
#endif

namespace {

// The window speaks in the desktop's font at the size the user chose: the
// application's, which the platform theme sets and changes. A bold caption
// sets only the weight, so that it follows the rest.
QFont Bold()
{
    QFont font;
    font.setBold(true);
    return font;
}

QLabel* BoldLabel(const QString& Caption, QWidget* Parent)
{
    auto* label = new QLabel(Caption, Parent);
    label->setFont(Bold());
    return label;
}

// The design's sizes were drawn for a character height of 11 pixels (a line
// of 13): the same sizes for the application's font, never smaller.
int Scaled(int DesignPixels)
{
    const int line = QFontMetrics(QApplication::font()).height();
    return std::max(DesignPixels, DesignPixels * line / 13);
}

// A row of Lines lines of text with the design's room around them (9
// pixels for the two-line rows of 35, 12 for the one-line log rows of 25).
int RowHeight(int Lines, int Room)
{
    return Lines * QFontMetrics(QApplication::font()).height() + Room;
}

TXPListBox* NewList(QWidget* Parent, int ItemHeight, TColor Border, TColor Upper, TColor Font)
{
    auto* list = new TXPListBox(Parent);
    list->SetMultiLine(true);
    list->SetUseGradient(false);
    list->SetItemSelectedColor(clWhite);
    list->SetColor(clBtnFace);
    list->SetItemHeight(ItemHeight);
    list->SetItemBorderColor(Border);
    list->SetUpperCharColor(Upper);
    list->SetFontColor(Font);
    list->setFrameShape(QFrame::NoFrame);
    return list;
}

QFrame* NewPanel(QWidget* Parent)
{
    auto* panel = new TPanel(Parent);
    panel->setFrameShape(QFrame::NoFrame);
    return panel;
}

// The banner's places are fixed: the white copy lies 2 pixels right of and
// 1 below the grey one and is drawn over it, so the grey shows as a shadow.
struct TBannerLayout : QObject {
    QLabel* Top;
    QLabel* Bottom;
    QWidget* Memo;
    TBannerLayout(QObject* Parent, QLabel* T, QLabel* B, QWidget* M) : QObject(Parent), Top(T), Bottom(B), Memo(M) {}
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() == QEvent::Resize) {
            auto* panel = static_cast<QWidget*>(Watched);
            const int w = panel->width();
            const int h = Top->sizeHint().height();
            Top->setGeometry(0, 2, w - 2, h);
            Bottom->setGeometry(2, 3, w - 2, h);
            Memo->setGeometry(0, panel->height() - Memo->height(), w, Memo->height());
        }
        return false;
    }
};

// The window as a screen reader meets it: a window (a frame, active while
// it is), where Qt would take a top-level widget for a plain container.
QAccessibleInterface* WindowAccessibleFactory(const QString& ClassName, QObject* Object)
{
    if (ClassName != QLatin1String("TfrmSentinax")) return nullptr;
    auto* window = qobject_cast<QWidget*>(Object);
    return window && window->isWindow() ? new QAccessibleWidget(window, QAccessible::Window) : nullptr;
}

// Caption broken into lines that fit Width pixels beside Box's indicator: a
// check box does not wrap its text, and the editor's panel is narrow. A
// screen reader gets the caption whole.
void SetWrappedCaption(QCheckBox* Box, const QString& Caption, int Width)
{
    const int room = Width - Box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, Box) -
                     Box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, Box);
    const QFontMetrics metrics(Box->font());
    QString text, line;
    for (const QString& word : Caption.split(QLatin1Char(' '))) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (!line.isEmpty() && metrics.horizontalAdvance(longer) > room) {
            text += line + QLatin1Char('\n');
            line = word;
        } else {
            line = longer;
        }
    }
    Box->setText(text + line);
    Box->setAccessibleName(Caption);
}

} // namespace

void TfrmSentinax::BuildWindow()
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(WindowAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setObjectName(QStringLiteral("frmSentinax"));
    setWindowTitle(QStringLiteral("Sentinax"));
    setWindowIcon(ApplicationIcon());
    setAttribute(Qt::WA_AlwaysShowToolTips);

    PageControl1 = new TPageControl(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(PageControl1);

    BuildFilesPage();
    BuildTypesPage();
    BuildOptionsPage();
    BuildMenus();
    SettleCarets(this);
    // The design's outer size of 383 x 320 less the frame and the title bar,
    // grown with the font, and never less than what the pages need.
    const QSize needed = minimumSizeHint();
    resize(std::max(Scaled(375), needed.width()), std::max(Scaled(293), needed.height()));
}

void TfrmSentinax::BuildFilesPage()
{
    tsFiles = new TTabSheet(tr(" Файлы "));
    PageControl1->AddPage(tsFiles);
    tsFiles->OnShow = [this](QObject* Sender) { tsFilesShow(Sender); };

    Splitter1 = new QSplitter(Qt::Horizontal, tsFiles);
    Splitter1->setHandleWidth(12);
    Splitter1->setOpaqueResize(true);
    Splitter1->setChildrenCollapsible(false);

    lbFiles = NewList(Splitter1, RowHeight(2, 9), clBlack, clGray, clBlack);
    lbFiles->setObjectName(QStringLiteral("lbFiles"));
    lbFiles->setToolTip(tr("Дополнительные действия - клик правой кн. мыши"));
    lbFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    // A tree's rows differ in their file's own name, at the end of the path.
    lbFiles->SetCutPathsInMiddle(true);

    Panel2 = NewPanel(Splitter1);
    auto* info = new QVBoxLayout(Panel2);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(2);
    Label1 = BoldLabel(tr("Информация"), Panel2);
    mInfo = new QPlainTextEdit(Panel2);
    mInfo->setObjectName(QStringLiteral("mInfo"));
    mInfo->setReadOnly(true);
    info->addWidget(Label1);
    info->addWidget(mInfo, 1);
    Splitter1->addWidget(lbFiles);
    Splitter1->addWidget(Panel2);
    // The panel keeps its 193 pixels when the window grows; the splitter lets
    // the user move the border.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setSizes({Scaled(160), Scaled(193)});

    lbLog = NewList(tsFiles, RowHeight(1, 12), clBtnFace, clBlack, clBlack);
    lbLog->setObjectName(QStringLiteral("lbLog"));
    // Two rows and most of a third, as in the design's 70 pixels.
    lbLog->setFixedHeight(RowHeight(1, 12) * 70 / 25);
    lbLog->SetCutPathsInMiddle(true);

    auto* page = new QVBoxLayout(tsFiles);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(2);
    page->addWidget(Splitter1, 1);
    page->addWidget(lbLog);

    // What a screen reader calls the page's controls, and the order in which
    // Tab reaches them. The details can be read line by line with the arrows.
    lbFiles->setAccessibleName(tr("Найденные файлы"));
    mInfo->setAccessibleName(tr("Информация"));
    lbLog->setAccessibleName(tr("Лог"));
    mInfo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTabOrder(lbFiles, mInfo);
    setTabOrder(mInfo, lbLog);
}

void TfrmSentinax::BuildTypesPage()
{
    tsTypes = new TTabSheet(tr("Типы файлов"));
    PageControl1->AddPage(tsTypes);

    lbItems = NewList(tsTypes, RowHeight(2, 9), clBlack, clMaroon, clBlack);
    lbItems->setObjectName(QStringLiteral("lbItems"));

    Panel1 = NewPanel(tsTypes);
    auto* grid = new QGridLayout(Panel1);
    grid->setContentsMargins(4, 0, 0, 0);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(2);
    BuildTypesFields();
    LayOutTypesFields(grid);
    // Wide enough for its longest caption in the font it has.
    Panel1->setFixedWidth(std::max(201, Panel1->sizeHint().width()));
    SetWrappedCaption(cbCatchUp, tr("Сообщать о файлах, пришедших без программы"), Panel1->width() - 4);

    for (QPushButton* b : {Button1, Button2, bNew, bSave, bDelete}) b->setAutoDefault(false);
    // Top to bottom, as the fields stand.
    QWidget* order[] = {edDir, Button1, cbSubtree,     edName,    edExt, edExclude, cbHideRun,
                        edRun, Button2, cbWaitWritten, cbCatchUp, bNew,  bSave,     bDelete};
    setTabOrder(lbItems, order[0]);
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    // What a screen reader calls the page's controls: each field by its label,
    // and the two "..." buttons by what they choose.
    lbItems->setAccessibleName(tr("Типы файлов"));
    Label4->setBuddy(edDir);
    Label5->setBuddy(edName);
    Label6->setBuddy(edExt);
    Label3->setBuddy(edExclude);
    Label2->setBuddy(edRun);
    Button1->setAccessibleName(tr("Выбрать папку"));
    Button2->setAccessibleName(tr("Выбрать программу"));

    auto* page = new QHBoxLayout(tsTypes);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(2);
    page->addWidget(lbItems, 1);
    page->addWidget(Panel1);
}

void TfrmSentinax::BuildTypesFields()
{
    Label4 = BoldLabel(tr("Папка"), Panel1);
    edDir = new QLineEdit(Panel1);
    edDir->setObjectName(QStringLiteral("edDir"));
    // The counterpart of the system drive's root: the user's home folder.
    QString home = QDir::homePath();
    if (!home.endsWith(QLatin1Char('/'))) home += QLatin1Char('/');
    edDir->setText(home);
    Button1 = new QPushButton(QStringLiteral("..."), Panel1);
    Button1->setFixedWidth(Scaled(24));
    cbSubtree = new QCheckBox(tr("С подпапками"), Panel1);
    cbSubtree->setObjectName(QStringLiteral("cbSubtree"));
    cbSubtree->setToolTip(tr("Следить и за всеми папками внутри этой папки"));

    Label5 = BoldLabel(tr("Наименование"), Panel1);
    edName = new QLineEdit(tr("Текстовый документ"), Panel1);
    edName->setObjectName(QStringLiteral("edName"));

    Label6 = BoldLabel(tr("Расширение файла"), Panel1);
    edExt = new QLineEdit(QStringLiteral(".txt"), Panel1);
    edExt->setObjectName(QStringLiteral("edExt"));
    edExt->setToolTip(tr("Поддерживается маска, например: .t?t или .av*"));
    Label3 = BoldLabel(tr("Кроме"), Panel1);
    edExclude = new QLineEdit(Panel1);
    edExclude->setObjectName(QStringLiteral("edExclude"));
    edExclude->setToolTip(tr("Не следить за файлами с такими именами, через «;», например: ~$* или *.tmp"));

    Label2 = BoldLabel(tr("Запуск программы"), Panel1);
    cbHideRun = new QCheckBox(tr("Скрыть"), Panel1);
    cbHideRun->setObjectName(QStringLiteral("cbHideRun"));
    cbHideRun->setLayoutDirection(Qt::RightToLeft); // the caption left of the box
    cbHideRun->setToolTip(tr("Скрыть при запуске окно программы"));
    cbHideRun->setChecked(false);
    edRun = new QLineEdit(Panel1);
    edRun->setObjectName(QStringLiteral("edRun"));
    edRun->setToolTip(tr("Поддерживается маска: [Name]-тип, [Dir]-папка, [FileName]-имя файла, "
                         "[Time]-время. Например: notepad \"[Dir][FileName]\""));
    Button2 = new QPushButton(QStringLiteral("..."), Panel1);
    Button2->setFixedWidth(Scaled(24));
    cbWaitWritten = new QCheckBox(tr("Ждать окончания записи"), Panel1);
    cbWaitWritten->setObjectName(QStringLiteral("cbWaitWritten"));
    cbWaitWritten->setToolTip(tr("Сообщать о новом файле и запускать программу, когда запись в "
                                 "него закончена"));
    // Its caption is wrapped once the panel's width is known.
    cbCatchUp = new QCheckBox(Panel1);
    cbCatchUp->setObjectName(QStringLiteral("cbCatchUp"));
    cbCatchUp->setToolTip(tr("При запуске сообщать о файлах, появившихся и пропавших в папке, пока программа "
                             "не работала"));

    bNew = new QPushButton(tr("Добавить"), Panel1);
    bSave = new QPushButton(tr("Изменить"), Panel1);
    bDelete = new QPushButton(tr("Удалить"), Panel1);
}

void TfrmSentinax::LayOutTypesFields(QGridLayout* Grid)
{
    int row = 0;
    Grid->addWidget(Label4, row++, 0, 1, 2);
    Grid->addWidget(edDir, row, 0);
    Grid->addWidget(Button1, row++, 1);
    Grid->addWidget(cbSubtree, row++, 0, 1, 2);
    Grid->addWidget(Label5, row++, 0, 1, 2);
    Grid->addWidget(edName, row++, 0, 1, 2);
    Grid->addWidget(Label6, row++, 0, 1, 2);
    Grid->addWidget(edExt, row++, 0, 1, 2);
    // One line for the two: the panel has no height to spare.
    auto* excludeLine = new QHBoxLayout;
    excludeLine->setContentsMargins(0, 0, 0, 0);
    excludeLine->setSpacing(4);
    excludeLine->addWidget(Label3);
    excludeLine->addWidget(edExclude, 1);
    Grid->addLayout(excludeLine, row++, 0, 1, 2);
    auto* runLine = new QHBoxLayout;
    runLine->setContentsMargins(0, 0, 0, 0);
    runLine->addWidget(Label2);
    runLine->addStretch(1);
    runLine->addWidget(cbHideRun);
    Grid->addLayout(runLine, row++, 0, 1, 2);
    Grid->addWidget(edRun, row, 0);
    Grid->addWidget(Button2, row++, 1);
    Grid->addWidget(cbWaitWritten, row++, 0, 1, 2);
    Grid->addWidget(cbCatchUp, row++, 0, 1, 2);
    Grid->addWidget(bNew, row++, 0, 1, 2);
    Grid->addWidget(bSave, row++, 0, 1, 2);
    Grid->addWidget(bDelete, row++, 0, 1, 2);
    Grid->setRowStretch(row, 1);
}

void TfrmSentinax::BuildOptionsPage()
{
    tsOptions = new TTabSheet(tr("Настройки"));
    PageControl1->AddPage(tsOptions);
    BuildBanner();

    auto* page = new QVBoxLayout(tsOptions);
    page->setContentsMargins(4, 0, 4, 0);
    page->setSpacing(0);
    page->addWidget(Panel3);

    for (const TOptionBox& option : OptionBoxes) {
        auto* box = new QCheckBox(tr(option.Caption), tsOptions);
        box->setObjectName(QString::fromLatin1(option.Key));
        box->setChecked(true);
        page->addWidget(box);
        this->*option.Box = box;
    }
    page->addStretch(1);

    lVersion = new QLabel(QStringLiteral("-"), tsOptions);
    lVersion->setObjectName(QStringLiteral("lVersion"));
    lVersion->setFont(Bold());
    lVersion->setAlignment(Qt::AlignHCenter);
    lVersion->setEnabled(false);
    page->addWidget(lVersion);
}

void TfrmSentinax::BuildBanner()
{
    Panel3 = NewPanel(tsOptions);
    Panel3->setFixedHeight(Scaled(105));
    // Twice the text's size: 24 pixels beside the design's 11.
    QFont banner = QApplication::font();
    banner.setBold(true);
    if (banner.pointSizeF() > 0) banner.setPointSizeF(banner.pointSizeF() * 2);
    else banner.setPixelSize(banner.pixelSize() * 2);
    lbTop = new QLabel(QStringLiteral("Sentinax"), Panel3);
    lbTop->setFont(banner);
    lbTop->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lbTop->setStyleSheet(QStringLiteral("color: #808080; background: transparent;"));
    lbBottom = new TBannerLabel(QStringLiteral("Sentinax"), Panel3);
    lbBottom->setObjectName(QStringLiteral("lbBottom"));
    lbBottom->setFont(banner);
    lbBottom->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lbBottom->setAttribute(Qt::WA_TranslucentBackground);
    lbBottom->setCursor(Qt::PointingHandCursor);
    lbBottom->setToolTip(QString::fromUtf8(SENTINAX_HOMEPAGE));
    lbBottomMouseLeave(lbBottom);
    lbBottom->OnMouseEnter = [this](QObject* Sender) { lbBottomMouseEnter(Sender); };
    lbBottom->OnMouseLeave = [this](QObject* Sender) { lbBottomMouseLeave(Sender); };
    lbBottom->OnClick = [this](QObject* Sender) { lbBottomClick(Sender); };

    Memo1 = new QTextEdit(Panel3);
    Memo1->setReadOnly(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setFocusPolicy(Qt::NoFocus);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setFixedHeight(Scaled(72));
    {
        QPalette palette = Memo1->palette();
        palette.setColor(QPalette::Base, ColorToQColor(clBtnFace));
        Memo1->setPalette(palette);
    }
    for (const char* line :
         {QT_TR_NOOP("Программа следит за появлением,"), QT_TR_NOOP("переименованием и удалением файлов из "),
          QT_TR_NOOP("соответствующей директории."), QT_TR_NOOP("Сигнализирует об изменениях всплывающей подсказкой"),
          QT_TR_NOOP("(only Windows2000/XP/+)")})
        Memo1->append(tr(line));
    {
        QTextCursor cursor(Memo1->document());
        cursor.select(QTextCursor::Document);
        QTextBlockFormat centred;
        centred.setAlignment(Qt::AlignHCenter);
        cursor.mergeBlockFormat(centred);
    }

    Panel3->installEventFilter(new TBannerLayout(Panel3, lbTop, lbBottom, Memo1));
    lbBottom->raise();
}

void TfrmSentinax::BuildMenus()
{
    pmMain = new QMenu(this);
    nFiles = pmMain->addAction(tr("Файлы"));
    nOptions = pmMain->addAction(tr("Типы файлов"));
    N5 = pmMain->addAction(tr("Настройки"));
    nHelp = pmMain->addAction(tr("Файл помощи"));
    nPause = pmMain->addAction(tr("Приостановить слежение"));
    N3 = pmMain->addSeparator();
    nExit = pmMain->addAction(tr("Выход"));

    pmFiles = new QMenu(this);
    N1 = pmFiles->addAction(tr("Открыть"));
    N1->setData(0);
    N2 = pmFiles->addAction(tr("Открыть папку"));
    N2->setData(1);
    N4 = pmFiles->addAction(tr("На печать"));
    N4->setData(2);

    connect(nFiles, &QAction::triggered, this, [this] { nFilesClick(nFiles); });
    connect(nOptions, &QAction::triggered, this, [this] { nOptionsClick(nOptions); });
    connect(N5, &QAction::triggered, this, [this] { N5Click(N5); });
    connect(nHelp, &QAction::triggered, this, [this] { nHelpClick(nHelp); });
    connect(nPause, &QAction::triggered, this, [this] { nPauseClick(nPause); });
    connect(nExit, &QAction::triggered, this, [this] { nExitClick(nExit); });
    for (QAction* item : {N1, N2, N4})
        connect(item, &QAction::triggered, this, [this, item] { DoFilesAction(item); });
    connect(lbFiles, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& Pos) { lbFilesContextPopup(Pos); });
}
