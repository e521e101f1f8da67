/*
 * Supplies the fonts, logo, outlines and application-wide palette that the custom-drawn widgets
 * share. Text styles pass through one size table, so the proportional and monospaced fonts of a
 * style agree in size. The shape functions build on a single path routine, which cards use
 * directly and capsules use with a radius of half their height. Nothing here keeps state of its
 * own; the appearance function changes the QApplication instead.
 */
#include "desktop/ui/Brand.h"

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

namespace halcyon::Brand {
namespace {

constexpr const char* sansFamily = "Noto Sans CJK SC";
constexpr const char* monoFamily = "Noto Sans Mono CJK SC";

int pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::title2:
        return 17;
    case TextStyle::title3:
        return 15;
    case TextStyle::headline:
    case TextStyle::body:
        return 13;
    case TextStyle::callout:
        return 12;
    case TextStyle::caption:
        return 11;
    case TextStyle::caption2:
        return 10;
    }
    // Reached only by a value outside the enumerators; the switch has no default label.
    return 12;
}

} // namespace

QFont font(TextStyle style, QFont::Weight weight)
{
    QFont result(QString::fromLatin1(sansFamily));
    result.setPixelSize(pixelSize(style));
    // A headline asked for with the normal weight, which is also the default argument, comes out
    // demi-bold; any other weight is kept. An explicit QFont::Normal therefore can't make a
    // headline light.
    result.setWeight(style == TextStyle::headline && weight == QFont::Normal ? QFont::DemiBold
                                                                             : weight);
    return result;
}

QFont monospacedCaption()
{
    QFont result(QString::fromLatin1(monoFamily));
    // The hint steers Qt to another fixed-pitch font when the named family is not installed.
    result.setStyleHint(QFont::Monospace);
    result.setPixelSize(pixelSize(TextStyle::caption));
    return result;
}

std::optional<QImage> logo()
{
    QImage image(QStringLiteral(":/halcyon/logo.png"));
    if (image.isNull())
        return std::nullopt;
    return image;
}

QPainterPath continuousRoundedRect(const QRectF& rect, double radius)
{
    // A squircle-like corner: the curve starts further along the edge than a circular arc
    // (1.28 × radius) and its control points pull it into the straight edge.
    const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
    // Both limits stop opposite corners from overlapping. For a 100 × 40 rectangle with radius 12,
    // r is 12, reach 15.36 and pull about 8.45; with radius 20, reach would be 25.6 but is cut to
    // 20, so the left and right sides shrink to nothing and the ends are round.
    const double reach = std::min(r * 1.28, std::min(rect.width(), rect.height()) / 2);
    const double pull = reach * 0.55;
    const double l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();
    QPainterPath path;
    // Runs clockwise from the top edge, just after the upper left corner; each curve must start
    // where the previous line ends.
    path.moveTo(l + reach, t);
    path.lineTo(rt - reach, t);
    path.cubicTo(rt - reach + pull, t, rt, t + reach - pull, rt, t + reach);
    path.lineTo(rt, b - reach);
    path.cubicTo(rt, b - reach + pull, rt - reach + pull, b, rt - reach, b);
    path.lineTo(l + reach, b);
    path.cubicTo(l + reach - pull, b, l, b - reach + pull, l, b - reach);
    path.lineTo(l, t + reach);
    path.cubicTo(l, t + reach - pull, l + reach - pull, t, l + reach, t);
    path.closeSubpath();
    return path;
}

bool showsFocus(const QWidget& widget)
{
    const QWidget* window = widget.window();
    return widget.hasFocus() && window != nullptr &&
           window->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintFocusRing(QPainter& painter, const QPainterPath& shape, const QColor& colour)
{
    // The caller's pen, brush and render hints come back afterwards, so the ring can be drawn in
    // the middle of other painting.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.strokePath(shape, QPen(colour, 2));
    painter.restore();
}

void paintCapsule(QWidget& widget)
{
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1 px stroke is centred on its path, so half a pixel of inset keeps the outline within the
    // widget instead of clipping its outer half.
    const QRectF area = QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = continuousRoundedRect(area, area.height() / 2);
    painter.fillPath(shape, Qt::white);
    painter.strokePath(shape, QPen(line, 1));
}

void applyLightAppearance()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xF6, 0xF8, 0xFC));
    palette.setColor(QPalette::WindowText, QColor(0x1F, 0x23, 0x2B));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, mist);
    palette.setColor(QPalette::Text, QColor(0x1F, 0x23, 0x2B));
    palette.setColor(QPalette::Button, Qt::white);
    palette.setColor(QPalette::ButtonText, QColor(0x1F, 0x23, 0x2B));
    palette.setColor(QPalette::BrightText, red);
    palette.setColor(QPalette::Highlight, blue);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, blue);
    palette.setColor(QPalette::ToolTipBase, Qt::white);
    palette.setColor(QPalette::ToolTipText, ink);
    palette.setColor(QPalette::PlaceholderText, secondaryText);
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Midlight, mist);
    palette.setColor(QPalette::Mid, line);
    palette.setColor(QPalette::Dark, gray);
    // setColor without a group fills the active, inactive and disabled groups alike, so the grey
    // for disabled text has to be set after the general colours.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, gray);
    QApplication::setPalette(palette);
    QFont base(QString::fromLatin1(sansFamily));
    // Same size as the body style, for widgets that set no font of their own.
    base.setPixelSize(13);
    QApplication::setFont(base);
}

} // namespace halcyon::Brand
