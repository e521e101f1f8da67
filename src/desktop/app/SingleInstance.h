#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace halcyon {

// One window per user and identifier: the first copy holds "<identifier>.window.lock" in the
// user's runtime folder and listens on the local socket "<identifier>.window" beside it; a later
// copy asks it there to show its window and ends, instead of failing later on the workspace's
// lock. Scoped like the instance lock (the runtime folder), so copies with private runtime
// folders never meet.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        first,   // this copy shows the window
        another, // a running copy has it
    };

    explicit SingleInstance(const std::string& identifier, QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Also first when the runtime folder cannot be used: that copy then runs on its own.
    Claim claim();
    // Asks the first copy to show its window, with the token the desktop gave this start to
    // bring a window forward (Wayland's xdg-activation; may be empty); false when none answers
    // within the timeout.
    bool activateOther(const QString& activationToken = QString(),
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

Q_SIGNALS:
    // A later start asked for the window, with its activation token (empty for none).
    void activated(const QString& activationToken);

private:
    void answer(class QLocalSocket* connection);

    std::string identifier_;
    std::filesystem::path socket_;
    std::shared_ptr<void> lock_;
    QLocalServer server_;
};

} // namespace halcyon
