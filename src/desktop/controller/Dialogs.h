#pragma once

#include <filesystem>
#include <optional>

#include <QString>
#include <QStringList>

namespace halcyon {

// The modal panels the controller asks the user through. The application shows Qt dialogs;
// tests answer with prepared choices.
class Dialogs {
public:
    struct OpenOptions {
        QString title;
        QString message;
        QString prompt; // confirm button; empty for the platform's default
        bool files = false;
        bool folders = false;
        bool canCreateFolders = false;
        // Name filters the user picks from, as "描述 (*.ext)"; the first applies at first. None:
        // every file shows.
        QStringList nameFilters;
    };
    struct SaveOptions {
        QString title;
        QString message;
        QString proposedName;
        // The folder the panel opens in; empty: the user's home folder.
        std::filesystem::path folder;
    };

    virtual ~Dialogs() = default;
    // The chosen path, or nothing when the user cancelled.
    virtual std::optional<std::filesystem::path> open(const OpenOptions& options) = 0;
    virtual std::optional<std::filesystem::path> save(const SaveOptions& options) = 0;
    // A warning with one confirmation button, modal to the window; returns once it is shown.
    virtual void warn(const QString& message, const QString& informativeText) = 0;
    // Long work has ended: told through the desktop when the window is not in front, since the
    // user has turned to something else meanwhile; nothing when it is.
    virtual void announce(const QString& summary, const QString& body) = 0;
};

} // namespace halcyon
