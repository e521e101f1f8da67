#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace halcyon {

// The note over the guest's screen while files dropped on it go to the guest: how far the
// transfer is, with a button that cancels it; afterwards how it ended, with a button that
// closes the note (a transfer that went well closes it by itself after a while).
class FileTransferNote final : public QWidget {
    Q_OBJECT

public:
    explicit FileTransferNote(QWidget* parent = nullptr);

    void showStarted(int fileCount);
    void showProgress(qint64 sentBytes, qint64 totalBytes);
    // ok: the note closes by itself after a while.
    void showEnded(const QString& text, bool ok);

    QString text() const;
    bool running() const { return running_; }

    static QString startedText(int fileCount);
    static QString progressText(int fileCount, qint64 sentBytes, qint64 totalBytes);
    static QString sentText(int fileCount);
    static QString cancelledText();
    static QString noAgentText();
    static QString failedText();

Q_SIGNALS:
    void cancelRequested();

private:
    void place();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QLabel* label_;
    QProgressBar* bar_;
    QPushButton* button_;
    int fileCount_ = 0;
    bool running_ = false;
    int closeTimer_ = 0;
    void timerEvent(QTimerEvent* event) override;
};

} // namespace halcyon
