#pragma once

#include <QLabel>

namespace halcyon {

// A note under controls: small secondary text, wrapped over as many lines as it needs.
class Note final : public QLabel {
    Q_OBJECT

public:
    explicit Note(const QString& text, QWidget* parent = nullptr);
};

} // namespace halcyon
