/*
 * Asks the quit question in a message box and hands the answer to a callback. ask() opens the box
 * and returns; the handler of the box's finished signal turns the clicked button into a choice.
 * open_ ties the calls together: ask() sets it, dismiss() rejects the box through it and the
 * handler clears it.
 */
#include "desktop/ui/QtQuitAlert.h"

#include <QMessageBox>
#include <QPushButton>

namespace halcyon {

void QtQuitAlert::ask(Answer answered)
{
    auto* box = new QMessageBox(parent_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(QStringLiteral("虚拟机仍在运行"));
    box->setInformativeText(QStringLiteral("「关机并退出」会让 Linux 正常关机后再退出（推荐）。"
                                           "「强制停止」相当于拔电源，可能丢失未保存的工作。"));
    QPushButton* shutDown = box->addButton(QStringLiteral("关机并退出"), QMessageBox::AcceptRole);
    QPushButton* forceStop =
        box->addButton(QStringLiteral("强制停止并退出"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box->setDefaultButton(shutDown);
    box->setEscapeButton(cancel);
    open_ = box;
    // Once, whichever way the box closes: a button, Escape, the window manager, dismiss().
    QObject::connect(box, &QMessageBox::finished, box,
                     [this, box, shutDown, forceStop, answered = std::move(answered)] {
                         // Cleared before the answer goes out. The comparison keeps a newer box in
                         // open_ if a second ask() replaced this one meanwhile.
                         if (open_ == box)
                             open_ = nullptr;
                         const QAbstractButton* clicked = box->clickedButton();
                         // A box rejected by dismiss() has no clicked button, so null falls
                         // through to cancel.
                         answered(clicked == shutDown    ? Choice::shutDownAndQuit
                                  : clicked == forceStop ? Choice::forceStopAndQuit
                                                         : Choice::cancel);
                     });
    box->open();
}

void QtQuitAlert::dismiss()
{
    if (open_)
        open_->reject();
}

} // namespace halcyon
