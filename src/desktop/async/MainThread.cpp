#include "desktop/async/MainThread.h"

#include <QEvent>
#include <QRunnable>

#if defined(__SANITIZE_THREAD__)
#define HALCYON_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HALCYON_THREAD_SANITIZER 1
#endif
#endif

#ifdef HALCYON_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address); // NOLINT(bugprone-reserved-identifier)
extern "C" void __tsan_release(void* address); // NOLINT(bugprone-reserved-identifier)
#endif

namespace halcyon {
namespace {

// What one thread did before handing an object over happens before what the receiving thread
// does with it. Qt's queues order this already; the sanitizer is told, as it cannot see them.
void handOver([[maybe_unused]] void* object)
{
#ifdef HALCYON_THREAD_SANITIZER
    __tsan_release(object);
#endif
}

void takeOver([[maybe_unused]] void* object)
{
#ifdef HALCYON_THREAD_SANITIZER
    __tsan_acquire(object);
#endif
}

class PostedWork final : public QEvent {
public:
    static QEvent::Type type()
    {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }

    explicit PostedWork(std::function<void()> work)
        : QEvent(type())
        , work_(std::move(work))
    {}

    void run() { work_(); }

private:
    std::function<void()> work_;
};

// Runs posted work on the thread it lives on: the main thread.
class MainThreadInbox final : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (event->type() != PostedWork::type())
            return QObject::event(event);
        takeOver(event);
        static_cast<PostedWork*>(event)->run();
        return true;
    }
};

class PoolWork final : public QRunnable {
public:
    explicit PoolWork(std::function<void()> work)
        : work_(std::move(work))
    {}

    void run() override
    {
        takeOver(this);
        work_();
    }

private:
    std::function<void()> work_;
};

} // namespace

void postToMainThread(std::function<void()> work)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    // Made on first use on whichever thread, then given to the main thread, where it stays for
    // the life of the process.
    static MainThreadInbox* const inbox = [application] {
        auto* made = new MainThreadInbox;
        made->moveToThread(application->thread());
        return made;
    }();
    auto* posted = new PostedWork(std::move(work));
    handOver(posted);
    QCoreApplication::postEvent(inbox, posted);
}

void startOnPool(QThreadPool* pool, std::function<void()> work)
{
    auto* task = new PoolWork(std::move(work));
    handOver(task);
    pool->start(task);
}

} // namespace halcyon
