/*
 * Shows and changes which host folder the workspace shares, whether it is read-only, and whether
 * the microphone is allowed. refresh() draws the card from the view-model's settings. The toggles
 * and the stop button go the other way: each changes a copy of the settings, puts it back and
 * saves at once. Choosing a folder is left to the view-model.
 */
#include "desktop/ui/SharingCard.h"

#include "desktop/controller/WorkspaceStore.h"
#include "desktop/controller/WorkspaceViewModel.h"
#include "desktop/ui/Brand.h"
#include "desktop/ui/ElidedLabel.h"
#include "desktop/ui/LinkButton.h"
#include "desktop/ui/Note.h"
#include "desktop/ui/SoftButton.h"
#include "desktop/ui/SymbolView.h"
#include "desktop/ui/Toggle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>

namespace halcyon {

SharingCard::SharingCard(WorkspaceViewModel& workspace, FolderOpener openFolder, QWidget* parent)
    : Card(QStringLiteral("共享文件夹与声音"), parent)
    , workspace_(workspace)
    , openFolder_(std::move(openFolder))
    , folderRow_(new QWidget(this))
    , folderName_(new ElidedLabel(1, folderRow_))
    , readOnly_(new Toggle(QStringLiteral("只读（虚拟机不能修改）"), this))
    , changeRow_(new QWidget(this))
    , change_(new SoftButton(QStringLiteral("更换…"), false, changeRow_))
    , stopSharing_(new SoftButton(QStringLiteral("停止共享"), false, changeRow_))
    , choose_(new SoftButton(QStringLiteral("选择共享文件夹…"), false, this))
    , microphone_(new Toggle(QStringLiteral("允许虚拟机使用麦克风"), this))
    , note_(new Note({}, this))
{
    auto* folder = new QHBoxLayout(folderRow_);
    folder->setContentsMargins(0, 0, 0, 0);
    folder->setSpacing(6);
    folder->addWidget(new SymbolView(Symbol::folder, Brand::blue, 14, folderRow_));
    folderName_->setFont(Brand::font(Brand::TextStyle::callout));
    folder->addWidget(folderName_, 1);
    auto* open =
        new LinkButton(QStringLiteral("打开"), Brand::font(Brand::TextStyle::caption), folderRow_);
    folder->addWidget(open);

    auto* buttons = new QHBoxLayout(changeRow_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(change_);
    buttons->addWidget(stopSharing_);

    readOnly_->setFont(Brand::font(Brand::TextStyle::caption));
    microphone_->setFont(Brand::font(Brand::TextStyle::caption));
    // The casts give the braced list one element type, without which the loop could not deduce it.
    // The order here is the order on the card.
    for (QWidget* item :
         {folderRow_, static_cast<QWidget*>(readOnly_), changeRow_, static_cast<QWidget*>(choose_),
          static_cast<QWidget*>(microphone_), static_cast<QWidget*>(note_)})
        addWidget(item);

    // The folder is read at the click, not captured when the card is built, so the link follows
    // later changes and does nothing once no folder is set.
    connect(open, &QPushButton::clicked, this, [this] {
        if (const auto& path = workspace_.settings().sharedFolder)
            openOrShowPath(openFolder_, std::filesystem::path(*path), this);
    });
    // Qt emits clicked when the user operates the box, not on setChecked(), so refresh() can set
    // both toggles without causing a save.
    connect(readOnly_, &QCheckBox::clicked, this, &SharingCard::setReadOnly);
    connect(microphone_, &QCheckBox::clicked, this, &SharingCard::setMicrophone);
    connect(change_, &SoftButton::clicked, &workspace_, &WorkspaceViewModel::chooseSharedFolder);
    connect(choose_, &SoftButton::clicked, &workspace_, &WorkspaceViewModel::chooseSharedFolder);
    connect(stopSharing_, &SoftButton::clicked, this, &SharingCard::endSharing);
    refresh();
}

void SharingCard::refresh()
{
    const VMSettings& settings = workspace_.settings();
    const bool sharing = settings.sharedFolder.has_value();
    // Either the folder's three rows show or the choose button does, never both.
    folderRow_->setVisible(sharing);
    readOnly_->setVisible(sharing);
    changeRow_->setVisible(sharing);
    choose_->setVisible(!sharing);
    if (sharing) {
        // The row shows just the last part of the path; the tooltip carries the whole of it.
        const QString path = QString::fromStdString(*settings.sharedFolder);
        // "/home/me/share/" is named "share", as the file manager names it.
        folderName_->setName(QString::fromStdString(
            WorkspaceStore::standardized(*settings.sharedFolder).filename().string()));
        folderRow_->setToolTip(path);
    }
    // A setting that was never made counts as off, for the microphone too.
    readOnly_->setChecked(settings.sharedReadOnly.value_or(false));
    microphone_->setChecked(settings.microphone.value_or(false));
    note_->setText(workspace_.active()
                       ? QStringLiteral("关机后才能更改。共享文件夹在虚拟机主目录的「Mac共享」里，"
                                        "扬声器始终开启。")
                       : QStringLiteral("共享文件夹在虚拟机主目录的「Mac共享」里，不经过网络。"
                                        "扬声器始终开启。更改在下次启动时生效。"));
}

// Saves without a message of its own, unlike the microphone and stop commands, which pass one.
void SharingCard::setReadOnly(bool on)
{
    VMSettings changed = workspace_.settings();
    changed.sharedReadOnly = on;
    workspace_.setSettings(changed);
    workspace_.saveSettings(std::nullopt);
}

// Switching on, for example, stores true and saves with "已开启麦克风"; switching off stores false,
// which refresh() shows the same way as an unset value.
void SharingCard::setMicrophone(bool on)
{
    VMSettings changed = workspace_.settings();
    changed.microphone = on;
    workspace_.setSettings(changed);
    workspace_.saveSettings(on ? QStringLiteral("已开启麦克风") : QStringLiteral("已关闭麦克风"));
}

void SharingCard::endSharing()
{
    // Checked at the click itself, whatever the button's state: the shared folder stays as it is
    // while the workspace is active or busy.
    if (workspace_.active() || workspace_.busy())
        return;
    VMSettings changed = workspace_.settings();
    // An empty optional is what refresh() takes as not sharing. The read-only setting is left
    // alone, so it is still there if a folder is shared again.
    changed.sharedFolder.reset();
    workspace_.setSettings(changed);
    workspace_.saveSettings(QStringLiteral("已关闭共享文件夹"));
}

} // namespace halcyon
