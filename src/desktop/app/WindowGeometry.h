#pragma once

#include "platform/Preferences.h"

class QWidget;

namespace halcyon {

// The main window's size and place across starts, kept in the preferences under
// "windowGeometry" (Qt's geometry record, base64). A record that cannot be used (from another
// Qt, or damaged) leaves the window as it is made.
namespace WindowGeometry {
inline constexpr const char* preferencesKey = "windowGeometry";

void restore(QWidget& window, const platform::Preferences& preferences);
void save(const QWidget& window, platform::Preferences& preferences);
} // namespace WindowGeometry

} // namespace halcyon
