/*
 * Keeps a value and its range and shows them as a label with two buttons. Steps by the user go
 * through stepBy, which clamps, redraws and then reports; setRange and setValue only redraw and
 * stay silent.
 */
#include "desktop/ui/Stepper.h"

#include "desktop/ui/Brand.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace halcyon {

Stepper::Stepper(QString prefix, QString suffix, int step, QWidget* parent)
    : QWidget(parent)
    , prefix_(std::move(prefix))
    , suffix_(std::move(suffix))
    , step_(step)
    , label_(new QLabel(this))
    , down_(new QToolButton(this))
    , up_(new QToolButton(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    label_->setFont(Brand::font(Brand::TextStyle::callout));
    row->addWidget(label_);
    row->addStretch();
    down_->setText(QStringLiteral("−"));
    up_->setText(QStringLiteral("+"));
    down_->setAccessibleName(QStringLiteral("减少"));
    up_->setAccessibleName(QStringLiteral("增加"));
    for (QToolButton* button : {down_, up_}) {
        button->setFixedSize(24, 22);
        // A held button keeps emitting clicked, so valueEdited can come many times in one press.
        button->setAutoRepeat(true);
        row->addWidget(button);
    }
    connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
    connect(up_, &QToolButton::clicked, this, [this] { stepBy(1); });
    refresh();
}

// Raises a maximum below the minimum to the minimum, because std::clamp requires ordered bounds.
// The value itself is not moved into the new range.
void Stepper::setRange(std::int64_t minimum, std::int64_t maximum)
{
    minimum_ = minimum;
    maximum_ = std::max(minimum, maximum);
    refresh();
}

void Stepper::setValue(std::int64_t value)
{
    value_ = value;
    refresh();
}

QString Stepper::text() const
{
    return label_->text();
}

// Clamps the target instead of refusing it: from 64 with step 10 and maximum 70, a step up gives
// 70. A step that changes nothing emits nothing.
void Stepper::stepBy(int direction)
{
    const std::int64_t next = std::clamp(value_ + direction * step_, minimum_, maximum_);
    if (next == value_)
        return;
    value_ = next;
    refresh();
    Q_EMIT valueEdited(value_);
}

// At a limit the matching button is disabled; if both limits equal the value, both are.
void Stepper::refresh()
{
    label_->setText(prefix_ + QString::asprintf("%lld", static_cast<long long>(value_)) + suffix_);
    setAccessibleName(label_->text());
    down_->setEnabled(value_ > minimum_);
    up_->setEnabled(value_ < maximum_);
}

} // namespace halcyon
