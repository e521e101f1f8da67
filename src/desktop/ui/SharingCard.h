#pragma once

#include "desktop/ui/Card.h"
#include "desktop/ui/FolderOpener.h"

class QCheckBox;
class QLabel;

namespace halcyon {

class ElidedLabel;

class Note;
class SoftButton;
class WorkspaceViewModel;

// The card "共享文件夹与声音": the folder shared with the guest, its read-only switch and the
// microphone switch. Each switch is saved with the workspace's settings at once.
class SharingCard final : public Card {
    Q_OBJECT

public:
    SharingCard(WorkspaceViewModel& workspace, FolderOpener openFolder, QWidget* parent = nullptr);

    void refresh();

    QWidget* folderRow() const { return folderRow_; }
    ElidedLabel* folderName() const { return folderName_; }
    QCheckBox* readOnly() const { return readOnly_; }
    SoftButton* change() const { return change_; }
    SoftButton* stopSharing() const { return stopSharing_; }
    SoftButton* choose() const { return choose_; }
    QCheckBox* microphone() const { return microphone_; }
    Note* note() const { return note_; }

private:
    void setReadOnly(bool on);
    void setMicrophone(bool on);
    void endSharing();

    WorkspaceViewModel& workspace_;
    FolderOpener openFolder_;
    QWidget* folderRow_;
    ElidedLabel* folderName_;
    QCheckBox* readOnly_;
    QWidget* changeRow_;
    SoftButton* change_;
    SoftButton* stopSharing_;
    SoftButton* choose_;
    QCheckBox* microphone_;
    Note* note_;
};

} // namespace halcyon
