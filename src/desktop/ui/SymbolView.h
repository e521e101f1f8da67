#pragma once

#include "desktop/ui/Symbols.h"

#include <QWidget>

namespace halcyon {

// One symbol in a small square, in one colour.
class SymbolView final : public QWidget {
    Q_OBJECT

public:
    SymbolView(Symbol symbol, const QColor& colour, int side, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol symbol_;
    QColor colour_;
};

} // namespace halcyon
