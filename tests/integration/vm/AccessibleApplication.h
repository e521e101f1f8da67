#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QDBusConnection>
#include <QString>

namespace halcyon::test {

// A running application seen as a screen reader sees it, through the session's accessibility
// bus: finds its elements by their accessible names and presses buttons, as a user would click.
class AccessibleApplication {
public:
    // The application whose process is pid, in the session whose bus is at sessionBus.
    AccessibleApplication(const QString& sessionBus, qint64 pid);
    ~AccessibleApplication();
    AccessibleApplication(const AccessibleApplication&) = delete;
    AccessibleApplication& operator=(const AccessibleApplication&) = delete;

    // Presses the button named name once it shows up; false if it does not within timeout.
    bool press(const QString& name, std::chrono::milliseconds timeout);
    // Whether an element whose name holds text shows up within timeout.
    bool shows(const QString& text, std::chrono::milliseconds timeout);

private:
    struct Element {
        QString service;
        QString path;
    };
    bool connect();
    std::optional<Element>
    find(const std::function<bool(const QString& name, const Element&)>& matches);
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    qint64 pid_;
    QString sessionName_;
    QString accessibilityName_;
    std::optional<QDBusConnection> session_;
    std::optional<QDBusConnection> accessibility_;
    QString service_; // the application's name on the accessibility bus
};

} // namespace halcyon::test
