#include "desktop/async/MainThread.h"

#include <mutex>
#include <stdexcept>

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
class InboxReceiver final : public QObject {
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

// The inbox that lives now; posting holds the mutex so that the inbox cannot go meanwhile.
struct LivingInbox {
    std::mutex mutex;
    QObject* receiver = nullptr;
};

LivingInbox& livingInbox()
{
    static LivingInbox living;
    return living;
}

} // namespace

MainThreadInbox::MainThreadInbox()
    : receiver_(std::make_unique<InboxReceiver>())
{
    LivingInbox& living = livingInbox();
    const std::scoped_lock hold(living.mutex);
    if (living.receiver != nullptr)
        throw std::logic_error("one main-thread inbox at a time");
    living.receiver = receiver_.get();
}

MainThreadInbox::~MainThreadInbox()
{
    {
        LivingInbox& living = livingInbox();
        const std::scoped_lock hold(living.mutex);
        living.receiver = nullptr;
    }
    // Takes the work still waiting with it, unrun.
    receiver_.reset();
}

void postToMainThread(std::function<void()> work)
{
    LivingInbox& living = livingInbox();
    const std::scoped_lock hold(living.mutex);
    if (living.receiver == nullptr) {
        // A program without an application object (a self-check) has no main loop to run it.
        if (QCoreApplication::instance() != nullptr)
            qWarning("work for the main thread posted while no inbox lives: dropped");
        return;
    }
    auto* posted = new PostedWork(std::move(work));
    handOver(posted);
    QCoreApplication::postEvent(living.receiver, posted);
}

void startOnPool(QThreadPool* pool, std::function<void()> work)
{
    auto* task = new PoolWork(std::move(work));
    handOver(task);
    pool->start(task);
}

} // namespace halcyon
