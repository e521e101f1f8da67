/*
 * Lays out a dot, the status text and the version in one row on a painted capsule. The owner
 * pushes each change through setStatus, which updates the text, the accessible name and the dot
 * together; the version is fixed at construction.
 */
#include "desktop/ui/StatusCapsule.h"

#include "desktop/ui/Brand.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace halcyon {

// Paints itself from on, a plain field: whoever changes it must also call update(), as setStatus
// does.
class StatusCapsule::Dot final : public QWidget {
public:
    explicit Dot(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(8, 8);
    }
    bool on = false;

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor colour = on ? Brand::green : Brand::gray;
        // The idle gray is drawn at half opacity and lets the capsule show through.
        if (!on)
            colour.setAlphaF(0.5F);
        painter.setBrush(colour);
        painter.drawEllipse(rect());
    }
};

StatusCapsule::StatusCapsule(const QString& version, QWidget* parent)
    : QWidget(parent)
    , dot_(new Dot(this))
    , status_(new QLabel(this))
    , version_(new QLabel(QStringLiteral("v") + version, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    status_->setFont(Brand::font(Brand::TextStyle::caption, QFont::Medium));
    version_->setFont(Brand::font(Brand::TextStyle::caption2));
    // Changes the text colour in a copy of the label's palette, which keeps its other colours.
    QPalette secondary = version_->palette();
    secondary.setColor(QPalette::WindowText, Brand::secondaryText);
    version_->setPalette(secondary);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(status_, 0, Qt::AlignVCenter);
    row->addStretch();
    row->addWidget(version_, 0, Qt::AlignVCenter);
}

// The label repaints itself when its text changes, but the dot needs the explicit update() after
// its field is set.
void StatusCapsule::setStatus(const QString& status, bool active)
{
    status_->setText(status);
    setAccessibleName(status);
    active_ = active;
    dot_->on = active;
    dot_->update();
}

QString StatusCapsule::status() const
{
    return status_->text();
}

QString StatusCapsule::versionText() const
{
    return version_->text();
}

void StatusCapsule::paintEvent(QPaintEvent* /*event*/)
{
    Brand::paintCapsule(*this);
}

} // namespace halcyon
