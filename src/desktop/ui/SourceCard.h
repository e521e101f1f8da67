#pragma once

#include "desktop/ui/Card.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace halcyon {

class ElidedLabel;

class Note;
class PrimaryButton;
class SoftButton;
class WorkspaceViewModel;

// The card "系统来源": the ways to get a system onto the disk (template download with its
// progress and pause, template import, another workspace, an installer ISO).
class SourceCard final : public Card {
    Q_OBJECT

public:
    explicit SourceCard(WorkspaceViewModel& workspace, QWidget* parent = nullptr);

    void refresh();

    PrimaryButton* download() const { return download_; }
    QProgressBar* progress() const { return progress_; }
    SoftButton* pause() const { return pause_; }
    SoftButton* importTemplate() const { return import_; }
    SoftButton* openWorkspace() const { return openWorkspace_; }
    SoftButton* chooseInstaller() const { return chooseInstaller_; }
    QWidget* installerLine() const { return installerLine_; }
    QString installerName() const;
    ElidedLabel* installerLabel() const { return installerName_; }
    QPushButton* eject() const { return eject_; }
    Note* note() const { return note_; }

private:
    WorkspaceViewModel& workspace_;
    PrimaryButton* download_;
    QProgressBar* progress_;
    SoftButton* pause_;
    SoftButton* import_;
    SoftButton* openWorkspace_;
    SoftButton* chooseInstaller_;
    QWidget* installerLine_;
    ElidedLabel* installerName_;
    QPushButton* eject_;
    Note* note_;
};

} // namespace halcyon
