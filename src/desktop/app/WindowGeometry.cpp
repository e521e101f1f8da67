/*
 * Both functions share one key, and the binary geometry record travels as base64 because the
 * preference holds a string.
 */
#include "desktop/app/WindowGeometry.h"

#include <QByteArray>
#include <QWidget>

namespace halcyon::WindowGeometry {

void restore(QWidget& window, const platform::Preferences& preferences)
{
    const auto stored = preferences.string(preferencesKey);
    if (!stored)
        return;
    // Decoding skips invalid characters instead of failing, so damaged text can still yield bytes.
    const QByteArray record = QByteArray::fromBase64(QByteArray::fromStdString(*stored));
    if (!record.isEmpty())
        window.restoreGeometry(record); // returns false and changes nothing for a bad record
}

void save(const QWidget& window, platform::Preferences& preferences)
{
    preferences.setString(preferencesKey, window.saveGeometry().toBase64().toStdString());
}

} // namespace halcyon::WindowGeometry
