#pragma once

#include <optional>

#include <QColor>
#include <QFont>
#include <QImage>

class QPainter;
class QPainterPath;
class QRectF;
class QWidget;

namespace halcyon {

// The window's palette, text styles and shared shapes. The window always has the light look,
// so every colour here is the light one.
namespace Brand {

inline const QColor blue{0x25, 0x63, 0xEB};
inline const QColor deep{0x1D, 0x4E, 0xD8};
inline const QColor sky{0x3B, 0x82, 0xF6};
inline const QColor mist{0xEF, 0xF4, 0xFF};
inline const QColor line{0xDA, 0xE4, 0xF9};
inline const QColor ink{0x17, 0x27, 0x4A};

// Fixed stand-ins for the desktop's semantic colours, so the look does not follow its theme.
inline const QColor red{0xD7, 0x00, 0x15};
inline const QColor orange{0xF5, 0x7C, 0x00};
inline const QColor green{0x28, 0xA7, 0x45};
inline const QColor gray{0x8E, 0x8E, 0x93};
inline const QColor secondaryText{0x6B, 0x72, 0x80};

// The product's one-line slogan and the credit line, shown in the sidebar and on the welcome
// screen.
inline constexpr const char* slogan = "本地 AI 工作台，开箱即用";
inline constexpr const char* credit = "岚桥澄明 · 本地优先";

// Text styles, in device-independent pixels.
enum class TextStyle { title2, title3, headline, body, callout, caption, caption2 };
QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);
// The caption style with the monospaced design (the run log).
QFont monospacedCaption();

// The logo image of the application's resources, read anew on every call; nothing when the
// resource is missing or unreadable.
std::optional<QImage> logo();

// A rounded rectangle with continuous corners: the curvature eases into the straight edges.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);

// The chip and status-capsule look on widget: a white capsule outlined 1 px in line.
void paintCapsule(QWidget& widget);

// Whether widget shows that it has the keyboard focus: it has it, and the user has moved the
// focus with the keyboard in its window (a mouse click alone shows no ring).
bool showsFocus(const QWidget& widget);
// The focus ring of the drawn buttons: a 2 px stroke of colour along shape.
void paintFocusRing(QPainter& painter, const QPainterPath& shape, const QColor& colour);

// Fusion with a fixed light palette whatever the desktop's theme, accent (highlight) blue.
void applyLightAppearance();

} // namespace Brand

} // namespace halcyon
