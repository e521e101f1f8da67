#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace halcyon {

// A label "<prefix><value><suffix>" with a minus and a plus button that move the value by
// step within [minimum, maximum]. The value shown is the one last set; the stepper reports
// the user's steps through valueEdited and leaves storing them to its owner.
class Stepper final : public QWidget {
    Q_OBJECT

public:
    Stepper(QString prefix, QString suffix, int step, QWidget* parent = nullptr);

    void setRange(std::int64_t minimum, std::int64_t maximum);
    void setValue(std::int64_t value);
    std::int64_t value() const { return value_; }
    std::int64_t minimum() const { return minimum_; }
    std::int64_t maximum() const { return maximum_; }
    QString text() const;
    QToolButton* decrementButton() const { return down_; }
    QToolButton* incrementButton() const { return up_; }

Q_SIGNALS:
    void valueEdited(std::int64_t value);

private:
    void stepBy(int direction);
    void refresh();

    QString prefix_;
    QString suffix_;
    int step_;
    std::int64_t minimum_ = 0;
    std::int64_t maximum_ = 0;
    std::int64_t value_ = 0;
    QLabel* label_;
    QToolButton* down_;
    QToolButton* up_;
};

} // namespace halcyon
