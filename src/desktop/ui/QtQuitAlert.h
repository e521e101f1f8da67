#pragma once

#include "desktop/ui/QuitAlert.h"

#include <QPointer>

class QMessageBox;
class QWidget;

namespace halcyon {

// The quit question as a window-modal message box over the main window.
class QtQuitAlert final : public QuitAlert {
public:
    void setParent(QWidget* parent) { parent_ = parent; }

    void ask(Answer answered) override;
    void dismiss() override;

private:
    QPointer<QWidget> parent_;
    QPointer<QMessageBox> open_;
};

} // namespace halcyon
