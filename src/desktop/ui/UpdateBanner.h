#pragma once

#include <QWidget>

class QLabel;

namespace halcyon {

class SoftButton;
class UpdateController;
class WorkspaceViewModel;

// The sidebar's view of the self-update: one caption line while a manual check has found
// nothing newer, a download runs or a check failed; the ready card once an update is staged;
// nothing (and no room taken) otherwise. The ready card offers "重启并更新" only while the
// update can be installed and the workspace is neither running nor busy.
class UpdateBanner final : public QWidget {
    Q_OBJECT

public:
    UpdateBanner(UpdateController& updater, WorkspaceViewModel& workspace,
                 QWidget* parent = nullptr);

    // The caption line of the states other than ready.
    QLabel* line() const { return line_; }
    QWidget* readyCard() const { return card_; }
    QLabel* readyTitle() const { return title_; }
    QLabel* notes() const { return notes_; }
    QLabel* blockedNote() const { return blocked_; }
    QLabel* workspaceNote() const { return workspaceNote_; }
    SoftButton* restart() const { return restart_; }

Q_SIGNALS:
    // The installer was started: the application should now quit the normal way.
    void quitRequested();

private:
    class ReadyCard;

    void refresh();
    void restartAndUpdate();

    UpdateController& updater_;
    WorkspaceViewModel& workspace_;
    QLabel* line_;
    QWidget* card_;
    QLabel* title_;
    QLabel* notes_;
    QLabel* blocked_;
    QLabel* workspaceNote_;
    SoftButton* restart_;
};

} // namespace halcyon
