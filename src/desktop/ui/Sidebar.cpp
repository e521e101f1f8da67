/*
 * Lays out the sidebar's controls in one column and ties them to the view-model in both
 * directions. Clicks go straight to the view-model's commands, except the forced stop, which
 * leaves as a signal of the sidebar. Changes come back as signals that carry nothing used here:
 * refresh() and refreshProgress() read the view-model again and set the controls from it. The
 * constructor has to build the whole column before its first refresh().
 */
#include "desktop/ui/Sidebar.h"

#include "desktop/controller/WorkspaceViewModel.h"
#include "desktop/ui/Brand.h"
#include "desktop/ui/BrandLogo.h"
#include "desktop/ui/LinkButton.h"
#include "desktop/ui/PrimaryButton.h"
#include "desktop/ui/ResourcesCard.h"
#include "desktop/ui/SharingCard.h"
#include "desktop/ui/SoftButton.h"
#include "desktop/ui/SourceCard.h"
#include "desktop/ui/StatusCapsule.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace halcyon {
namespace {

// Makes a label owned by parent. Setting the colour by role alone covers all colour groups of the
// palette, so the text keeps it when the label is disabled.
QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* result = new QLabel(text, parent);
    result->setFont(font);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, colour);
    result->setPalette(palette);
    return result;
}

} // namespace

// The members are initialised in the order the header declares them, so openFolder_ has already
// taken over the parameter when sharing_ is made. That is why SharingCard gets the member: the
// parameter has been moved from by then. The three cards start without a parent and get one in
// makeCardList().
Sidebar::Sidebar(WorkspaceViewModel& workspace, platform::HostInfo& host, const QString& version,
                 FolderOpener openFolder, QWidget* parent)
    : QWidget(parent)
    , workspace_(workspace)
    , openFolder_(std::move(openFolder))
    , capsule_(new StatusCapsule(version, this))
    , bannerSlot_(new QVBoxLayout())
    , resources_(new ResourcesCard(workspace, host))
    , sharing_(new SharingCard(workspace, openFolder_))
    , source_(new SourceCard(workspace))
    , start_(new PrimaryButton(QStringLiteral("启动工作台"), Symbol::play, this))
    , shutdown_(new SoftButton(QStringLiteral("正常关机"), false, this))
    , forceStop_(new SoftButton(QStringLiteral("强制停止"), true, this))
{
    setFixedWidth(fixedWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addWidget(makeHeader());
    column->addWidget(capsule_);
    bannerSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(bannerSlot_);
    // The only item with a stretch factor: spare height goes to the card list, and the rows above
    // and below keep their places.
    column->addWidget(makeCardList(), 1);
    column->addWidget(start_);
    auto* stopRow = new QHBoxLayout();
    stopRow->setSpacing(8);
    stopRow->addWidget(shutdown_);
    stopRow->addWidget(forceStop_);
    column->addLayout(stopRow);
    column->addWidget(makeFooter());

    connect(start_, &PrimaryButton::clicked, &workspace_, &WorkspaceViewModel::start);
    connect(shutdown_, &SoftButton::clicked, &workspace_, &WorkspaceViewModel::shutdown);
    connect(forceStop_, &SoftButton::clicked, this, &Sidebar::forceStopRequested);
    // A download reports many times a second: its reports redraw only what shows progress.
    for (auto signal :
         {&WorkspaceViewModel::statusChanged, &WorkspaceViewModel::downloadProgressChanged,
          &WorkspaceViewModel::importProgressChanged})
        connect(&workspace_, signal, this, &Sidebar::refreshProgress);
    // These signals can change what is locked or which directory is shown, so they run the full
    // refresh, which ends by calling refreshProgress() too.
    for (auto signal : {&WorkspaceViewModel::settingsChanged, &WorkspaceViewModel::busyChanged,
                        &WorkspaceViewModel::activeChanged, &WorkspaceViewModel::installerChanged,
                        &WorkspaceViewModel::directoryChanged})
        connect(&workspace_, signal, this, &Sidebar::refresh);
    // The signals report only later changes, so the first state has to be read here, once the
    // cards and buttons exist.
    refresh();
}

// The slot owns what it holds: the former banner is deleted, so pointers to it become invalid, and
// the new one becomes a child of the sidebar. Null just empties the slot. The banner already in
// the slot must not be passed again, since it would be deleted before it is added.
void Sidebar::setBanner(QWidget* banner)
{
    // takeAt() hands over the layout item but does not delete its widget, so both are deleted
    // here.
    while (QLayoutItem* item = bannerSlot_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (banner)
        bannerSlot_->addWidget(banner);
    Q_EMIT bannerChanged();
}

QWidget* Sidebar::makeHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new BrandLogo(44, true, header), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout();
    names->setSpacing(2);
    names->addWidget(label(QStringLiteral("岚桥澄明AI"),
                           Brand::font(Brand::TextStyle::title2, QFont::Bold), Brand::ink, header));
    names->addWidget(label(QString::fromUtf8(Brand::slogan), Brand::font(Brand::TextStyle::caption),
                           Brand::blue, header));
    row->addLayout(names);
    row->addStretch();
    return header;
}

// Takes over the three cards made in the constructor and stacks them in a scrolling list, so that
// a low window shortens the list and not the buttons below it.
QWidget* Sidebar::makeCardList()
{
    auto* scroll = new QScrollArea(this);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    // A tab stop of its own would be an invisible one: focus goes to the controls inside, and
    // the list scrolls to show the one that has it.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setMinimumHeight(cardListFloor);
    // Lets the list follow the viewport's width, so the cards fill the column.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget(scroll);
    list->setAutoFillBackground(false);
    auto* cards = new QVBoxLayout(list);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(12);
    // The casts give the braced list a single element type, which its deduction needs.
    for (Card* card : {static_cast<Card*>(resources_), static_cast<Card*>(sharing_),
                       static_cast<Card*>(source_)}) {
        card->setParent(list);
        cards->addWidget(card);
    }
    // Takes up the height left over when the cards are shorter than the viewport, so they stay
    // packed at the top.
    cards->addStretch();
    // Comes after the layout is in place, as Qt requires for a scroll area's widget to be visible.
    scroll->setWidget(list);
    return scroll;
}

QWidget* Sidebar::makeFooter()
{
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label(QString::fromUtf8(Brand::credit),
                         Brand::font(Brand::TextStyle::caption2, QFont::Medium), Brand::blue,
                         footer));
    row->addStretch();
    dataFolder_ =
        new LinkButton(QStringLiteral("数据目录"), Brand::font(Brand::TextStyle::caption2), footer);
    row->addWidget(dataFolder_);
    // The directory is read at the click, so the link follows a change of workspace without being
    // connected again.
    connect(dataFolder_, &LinkButton::clicked, this,
            [this] { openOrShowPath(openFolder_, workspace_.directory(), this); });
    return footer;
}

// Starting needs a workspace that is neither active nor busy, stopping one that is active and not
// busy, so the two are never offered together. For example, active and busy disables all three
// buttons; active alone enables only the two stop buttons.
void Sidebar::refresh()
{
    const bool locked = workspace_.active() || workspace_.busy();
    capsule_->setToolTip(QStringLiteral("工作台目录：") +
                         QString::fromStdString(workspace_.directory().string()));
    resources_->setEnabled(!locked);
    sharing_->setEnabled(!locked);
    start_->setEnabled(!locked);
    const bool stoppable = workspace_.active() && !workspace_.busy();
    shutdown_->setEnabled(stoppable);
    forceStop_->setEnabled(stoppable);
    resources_->refresh();
    sharing_->refresh();
    refreshProgress();
}

// The cheap part of refresh(), fit to run on each progress report: it touches only the capsule and
// the source card.
void Sidebar::refreshProgress()
{
    const bool locked = workspace_.active() || workspace_.busy();
    const bool downloading = workspace_.downloadProgress().has_value();
    capsule_->setStatus(workspace_.status(), workspace_.active());
    // A running download keeps the card enabled even while the workspace is locked; otherwise its
    // pause button would be disabled along with the card.
    source_->setEnabled(!locked || downloading);
    source_->refresh();
}

void Sidebar::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    // Runs from the top to the current height, so the gradient always spans the whole column after
    // a resize.
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, Brand::mist);
    painter.fillRect(rect(), gradient);
}

} // namespace halcyon
