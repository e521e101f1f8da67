/*
 * Implements the controller's dialogs with Qt's modal ones over a parent widget, and passes
 * announcements to a desktop notifier while that parent is not in the active window.
 */
#pragma once

#include "desktop/controller/Dialogs.h"
#include "platform/desktop/DesktopNotifier.h"

#include <QPointer>
#include <QWidget>

namespace halcyon {

class QtDialogs final : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent = nullptr)
        : parent_(parent)
    {}
    void setParent(QWidget* parent) { parent_ = parent; }
    void setNotifier(platform::DesktopNotifier* notifier) { notifier_ = notifier; }

    std::optional<std::filesystem::path> open(const OpenOptions& options) override;
    std::optional<std::filesystem::path> save(const SaveOptions& options) override;
    void warn(const QString& message, const QString& informativeText) override;
    void announce(const QString& summary, const QString& body) override;

private:
    // Becomes null when the widget is destroyed, so no dialog gets a dangling parent.
    QPointer<QWidget> parent_;
    // Not owned; while null, announcements are dropped.
    platform::DesktopNotifier* notifier_ = nullptr;
};

} // namespace halcyon
