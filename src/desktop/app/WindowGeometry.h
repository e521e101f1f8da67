#pragma once

#include "platform/Preferences.h"

#include <optional>
#include <string>

#include <QRect>
#include <QSize>

class QWidget;

namespace halcyon {

// The main window's size and place across starts, kept in the preferences under
// "windowGeometry". A record from another screen is fitted to the current one, never replayed
// as it was: a size larger than the screen's free area is cut to it, a place outside it moved
// in, and a maximized state saved on a screen of another size dropped (the window opens
// normal). Full screen is never restored. A record that cannot be read (damaged, or of an
// earlier version) leaves the window as it is made.
namespace WindowGeometry {
inline constexpr const char* preferencesKey = "windowGeometry";

struct Record {
    // The window's place and size (without its frame) while neither maximized nor full screen.
    QRect normal;
    bool maximized = false;
    // The size of the free area of the screen it was on.
    QSize screen;

    bool operator==(const Record&) const = default;
};

std::optional<Record> parse(const std::string& text);
std::string format(const Record& record);

// Where the window of a record goes on a screen whose free area has this size, inside being
// where a window's inside may go there.
Record fitted(const Record& record, const QRect& inside, QSize screen);

void restore(QWidget& window, const platform::Preferences& preferences);
void save(const QWidget& window, platform::Preferences& preferences);
} // namespace WindowGeometry

} // namespace halcyon
