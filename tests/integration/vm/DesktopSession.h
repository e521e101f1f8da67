#pragma once

#include <filesystem>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace halcyon::test {

// A user's desktop session of its own for an application under test: an X server (Xvfb) and a
// session bus (which starts the accessibility bus on demand), with HOME and the XDG folders
// under home. Both end with the object.
class DesktopSession {
public:
    explicit DesktopSession(const std::filesystem::path& home);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Whether the X server and the bus came up.
    bool ready() const { return !display_.isEmpty() && !busAddress_.isEmpty(); }
    // The environment of a program in the session: its X display, its bus, its folders, Qt on
    // X11 with its accessibility bridge on.
    QProcessEnvironment environment() const;
    const QString& busAddress() const { return busAddress_; }
    // The X server's process.
    qint64 displayServer() const { return displayServer_.processId(); }

private:
    std::filesystem::path home_;
    QProcess displayServer_;
    QProcess bus_;
    QString display_;
    QString busAddress_;
};

} // namespace halcyon::test
