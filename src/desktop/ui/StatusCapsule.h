#pragma once

#include <QWidget>

class QLabel;

namespace halcyon {

// The sidebar's status line on a white capsule: a green dot while the VM is up (gray
// otherwise), the status text and the application's version.
class StatusCapsule final : public QWidget {
    Q_OBJECT

public:
    explicit StatusCapsule(const QString& version, QWidget* parent = nullptr);

    void setStatus(const QString& status, bool active);
    QString status() const;
    bool active() const { return active_; }
    QString versionText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Dot;

    Dot* dot_;
    QLabel* status_;
    QLabel* version_;
    bool active_ = false;
};

} // namespace halcyon
