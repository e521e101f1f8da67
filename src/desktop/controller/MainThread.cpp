#include "desktop/controller/MainThread.h"

#include <QCoreApplication>

namespace halcyon {

void onMainThread(std::function<void()> work)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

} // namespace halcyon
