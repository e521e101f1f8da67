/*
 * Breaks a name into lines by measured width, because QLabel itself wraps at word boundaries. Both
 * setName and a change of width lead to relayout, which hands QLabel the pieces joined by line
 * feeds and keeps their count in lines_. The size hints read that count, so the height asked for
 * follows the latest layout.
 */
#include "desktop/ui/ElidedLabel.h"

#include <algorithm>

#include <QFontMetrics>
#include <QResizeEvent>

namespace halcyon {
namespace {

// How many characters from the start of text fit in width, one at the least.
qsizetype fittingPrefix(const QFontMetrics& metrics, const QString& text, int width)
{
    // Starting at 1 makes relayout take at least one character off the rest each round, so its
    // loop ends even when nothing fits.
    qsizetype low = 1;
    qsizetype high = text.size();
    while (low < high) {
        // Rounded up so that low always advances: from 3 and 4 the middle is 4, while 3 would
        // repeat for ever.
        const qsizetype middle = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(text.left(middle)) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

} // namespace

ElidedLabel::ElidedLabel(int maximumLines, QWidget* parent)
    : QLabel(parent)
    , maximumLines_(std::max(1, maximumLines))
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setName(const QString& name)
{
    name_ = name;
    setAccessibleName(name);
    relayout();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(name_), metrics.lineSpacing() * lines_};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        relayout();
}

void ElidedLabel::relayout()
{
    const QFontMetrics metrics(font());
    const int width = contentsRect().width();
    QStringList lines;
    QString rest = name_;
    while (!rest.isEmpty() && width > 0) {
        // The last line allowed takes all that remains, and elidedText leaves text that fits
        // unchanged.
        if (static_cast<int>(lines.size()) == maximumLines_ - 1 ||
            metrics.horizontalAdvance(rest) <= width) {
            lines.append(metrics.elidedText(rest, Qt::ElideMiddle, width));
            break;
        }
        const qsizetype fits = fittingPrefix(metrics, rest, width);
        lines.append(rest.left(fits));
        rest = rest.mid(fits);
    }
    if (width <= 0)
        lines = {name_};
    QLabel::setText(lines.join(QLatin1Char('\n')));
    const int count = std::max(1, static_cast<int>(lines.size()));
    if (count != lines_) {
        lines_ = count;
        updateGeometry();
    }
}

} // namespace halcyon
