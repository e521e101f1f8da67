#include "desktop/ui/UpdateBanner.h"

#include "desktop/controller/WorkspaceViewModel.h"
#include "desktop/ui/Brand.h"
#include "desktop/ui/Note.h"
#include "desktop/ui/SoftButton.h"
#include "desktop/update/UpdateController.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace halcyon {
namespace {

void setColour(QLabel* label, const QColor& colour)
{
    // Works on a copy of the label's own palette, so its other colour roles stay as they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

// The mist rounded rectangle with a faint blue outline that holds the ready update.
class UpdateBanner::ReadyCard final : public QWidget {
public:
    explicit ReadyCard(QWidget* parent)
        : QWidget(parent)
    {}

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the one-pixel outline inside the widget; on the bare edge,
        // half of it would be clipped.
        const QPainterPath shape =
            Brand::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10);
        painter.fillPath(shape, Brand::mist);
        QColor outline = Brand::blue;
        outline.setAlphaF(0.4F);
        painter.strokePath(shape, QPen(outline, 1));
    }
};

UpdateBanner::UpdateBanner(UpdateController& updater, WorkspaceViewModel& workspace,
                           QWidget* parent)
    : QWidget(parent)
    , updater_(updater)
    , workspace_(workspace)
    , line_(new Note(QString(), this))
    , card_(new ReadyCard(this))
    , title_(new QLabel(card_))
    , notes_(new Note(QString(), card_))
    , blocked_(new Note(QString(), card_))
    , workspaceNote_(
          new Note(QStringLiteral("关闭工作台后即可更新；退出应用时也会自动安装。"), card_))
    , restart_(new SoftButton(QStringLiteral("重启并更新"), false, card_))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(line_);
    column->addWidget(card_);

    auto* items = new QVBoxLayout(card_);
    items->setContentsMargins(10, 10, 10, 10);
    items->setSpacing(6);
    title_->setFont(Brand::font(Brand::TextStyle::caption, QFont::DemiBold));
    setColour(title_, Brand::ink);
    setColour(blocked_, Brand::orange);
    items->addWidget(title_, 0, Qt::AlignLeft);
    // The notes take the card's width, so that they wrap within it; aligned, each would keep
    // its one-line width and be cut at the card's edge.
    for (QWidget* note : std::initializer_list<QWidget*>{notes_, blocked_, workspaceNote_})
        items->addWidget(note);
    // A soft button fills the width it is given, here the card's.
    items->addWidget(restart_);

    connect(restart_, &SoftButton::clicked, this, &UpdateBanner::restartAndUpdate);
    connect(&updater_, &UpdateController::stateChanged, this, &UpdateBanner::refresh);
    connect(&workspace_, &WorkspaceViewModel::activeChanged, this, &UpdateBanner::refresh);
    connect(&workspace_, &WorkspaceViewModel::busyChanged, this, &UpdateBanner::refresh);
    refresh();
}

void UpdateBanner::refresh()
{
    using Kind = UpdateController::State::Kind;
    const UpdateController::State& state = updater_.state();
    const bool lineShown = state.kind == Kind::upToDate || state.kind == Kind::downloading ||
                           state.kind == Kind::failed;
    line_->setVisible(lineShown);
    setColour(line_, state.kind == Kind::failed ? Brand::orange : Brand::secondaryText);
    switch (state.kind) {
    case Kind::upToDate:
        line_->setText(QStringLiteral("已是最新版本"));
        break;
    case Kind::downloading:
        line_->setText(QStringLiteral("正在下载新版本 v") + state.text + QStringLiteral("…"));
        break;
    case Kind::failed:
        line_->setText(state.text);
        break;
    default:
        line_->clear();
        break;
    }

    const bool ready = state.kind == Kind::ready && state.release;
    card_->setVisible(ready);
    if (ready) {
        const UpdateRelease& release = *state.release;
        title_->setText(QStringLiteral("新版本 v") + QString::fromStdString(release.version) +
                        QStringLiteral(" 已下载"));
        notes_->setText(QString::fromStdString(release.notes));
        notes_->setVisible(!release.notes.empty());
        const std::optional<QString>& blocked = updater_.blocked();
        const bool locked = workspace_.state().blocksUpdateInstall();
        blocked_->setText(blocked.value_or(QString()));
        blocked_->setVisible(blocked.has_value());
        workspaceNote_->setVisible(!blocked && locked);
        restart_->setVisible(!blocked && !locked);
    }
    // Nothing to show: the banner takes no room, so the cards follow the capsule directly.
    // Before it has a parent it is only ever hidden: showing it would open a window of its own.
    const bool shown = lineShown || ready;
    if (!shown || parentWidget() != nullptr)
        setVisible(shown);
}

void UpdateBanner::restartAndUpdate()
{
    // If the launch is refused or fails, the application keeps running; a failed start reaches the
    // caption line through stateChanged.
    if (updater_.launchInstaller(true))
        Q_EMIT quitRequested();
}

} // namespace halcyon
