/*
 * Shows the ways to get a system onto the disk and lets the view-model carry them out. Each button
 * calls a view-model command and changes nothing in the card itself. What is visible or enabled is
 * decided in refresh(), which reads the view-model again each time; the constructor calls it once,
 * and later calls come from the card's owner.
 */
#include "desktop/ui/SourceCard.h"

#include "desktop/controller/WorkspaceViewModel.h"
#include "desktop/ui/Brand.h"
#include "desktop/ui/ElidedLabel.h"
#include "desktop/ui/Note.h"
#include "desktop/ui/PrimaryButton.h"
#include "desktop/ui/SoftButton.h"
#include "desktop/ui/SymbolView.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace halcyon {
namespace {

// The bar counts in whole numbers while progress arrives as a fraction of 1, so this sets how
// finely it moves: tenths of a percent.
constexpr int progressSteps = 1000;

} // namespace

SourceCard::SourceCard(WorkspaceViewModel& workspace, QWidget* parent)
    : Card(QStringLiteral("系统来源"), parent)
    , workspace_(workspace)
    , download_(new PrimaryButton(QStringLiteral("下载并安装模板"), std::nullopt, this))
    , progress_(new QProgressBar(this))
    , pause_(new SoftButton(QStringLiteral("暂停下载"), false, this))
    , import_(new SoftButton(QStringLiteral("导入预装模板…"), false, this))
    , openWorkspace_(new SoftButton(QStringLiteral("打开已有工作台…"), false, this))
    , chooseInstaller_(new SoftButton(QStringLiteral("选择安装 ISO…"), false, this))
    , installerLine_(new QWidget(this))
    , installerName_(new ElidedLabel(2, installerLine_))
    , eject_(new QPushButton(QStringLiteral("弹出"), installerLine_))
    , note_(new Note(QStringLiteral("打开已导入的模板目录，或用 ARM64 Linux ISO 安装。"), this))
{
    download_->setToolTip(QStringLiteral("自动下载最新预装模板（约 4 GB），断网后再点会接着下载"));
    progress_->setRange(0, progressSteps);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    // The radius is half the fixed height of 6, which gives the bar round ends.
    progress_->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; "
                                            "border-radius: 3px; }"
                                            "QProgressBar::chunk { background: %2; "
                                            "border-radius: 3px; }")
                                 .arg(Brand::line.name(), Brand::blue.name()));

    // The symbol, name and eject button share one container, so refresh() can show or hide them
    // with a single call.
    auto* line = new QHBoxLayout(installerLine_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(new SymbolView(Symbol::opticalDisc, Brand::blue, 14, installerLine_), 0,
                    Qt::AlignTop);
    const QFont caption = Brand::font(Brand::TextStyle::caption);
    installerName_->setFont(caption);
    line->addWidget(installerName_, 1);
    eject_->setFont(caption);
    line->addWidget(eject_, 0, Qt::AlignTop);

    for (QWidget* item :
         {static_cast<QWidget*>(download_), static_cast<QWidget*>(progress_),
          static_cast<QWidget*>(pause_), static_cast<QWidget*>(import_),
          static_cast<QWidget*>(openWorkspace_), static_cast<QWidget*>(chooseInstaller_),
          installerLine_, static_cast<QWidget*>(note_)})
        addWidget(item);

    connect(download_, &PrimaryButton::clicked, &workspace_, &WorkspaceViewModel::downloadTemplate);
    connect(pause_, &SoftButton::clicked, &workspace_, &WorkspaceViewModel::cancelDownload);
    connect(import_, &SoftButton::clicked, &workspace_, &WorkspaceViewModel::importTemplate);
    connect(openWorkspace_, &SoftButton::clicked, &workspace_, &WorkspaceViewModel::openWorkspace);
    connect(chooseInstaller_, &SoftButton::clicked, &workspace_,
            &WorkspaceViewModel::chooseInstaller);
    // A lambda, because the click has to become an argument: an empty optional clears the
    // installer.
    connect(eject_, &QPushButton::clicked, this, [this] { workspace_.setInstaller(std::nullopt); });
    refresh();
}

// Safe to repeat at any time, since it derives everything from the view-model's present state and
// keeps none from the previous call.
void SourceCard::refresh()
{
    const std::optional<double> downloading = workspace_.downloadProgress();
    // After the download the same bar follows the import, which cannot be paused.
    const std::optional<double> fraction = downloading ? downloading : workspace_.importProgress();
    // Offered only when nothing is in progress and there is no disk yet. The bar takes its place
    // once either a download or an import reports a fraction.
    download_->setVisible(!fraction && !workspace_.diskExists());
    progress_->setVisible(fraction.has_value());
    pause_->setVisible(downloading.has_value());
    // Rounds to the nearest step: 0.4567 becomes 457 of 1000. With no fraction the bar is hidden,
    // so its old value may stay.
    if (fraction)
        progress_->setValue(static_cast<int>(std::lround(*fraction * progressSteps)));
    // During a download the card stays enabled for its pause button, but these two refuse
    // until the workspace is idle again: they look so.
    const bool idle = workspace_.state().idle();
    import_->setEnabled(idle);
    openWorkspace_->setEnabled(idle);

    const auto& installer = workspace_.installer();
    // The installer line and the note exclude each other: one of them is shown, depending on
    // whether an ISO is chosen.
    installerLine_->setVisible(installer.has_value());
    note_->setVisible(!installer);
    if (installer) {
        const QString name = QString::fromStdString(installer->filename().string());
        installerName_->setName(name);
        // The line names just the file; the full path is in the tooltip.
        installerLine_->setToolTip(QString::fromStdString(installer->string()));
    }
}

QString SourceCard::installerName() const
{
    return installerName_->name();
}

} // namespace halcyon
