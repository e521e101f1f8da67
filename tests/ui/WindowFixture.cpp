/*
 * Builds the window's content for tests over fakes and gives them steps to drive it.
 * ContentFixture supplies options whose callbacks record into its own vectors; WindowFixture adds
 * a real controller, and FakeWindowFixture a view-model that tests set by hand. A whole run goes
 * through startRunning, which places a disk, starts, waits for the worker and then finishes the
 * fake machine's start.
 */
#include "WindowFixture.h"

#include "desktop/ui/Brand.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLabel>
#include <QTest>

namespace halcyon::test {

ContentFixture::ContentFixture()
{
    Brand::applyLightAppearance();
}

ContentView::Options ContentFixture::contentOptions()
{
    // Both callbacks capture this, so a view made with these options must not call them after the
    // fixture is gone.
    return {.version = QStringLiteral("1.2.3"),
            .makeGuestView =
                [this](platform::Machine& machine, QWidget* parent) {
                    guestViewsMade.push_back(&machine);
                    return new QLabel(QStringLiteral("guest"), parent);
                },
            .openFolder =
                [this](const std::filesystem::path& path) {
                    openedFolders.push_back(path);
                    return fileManagerAnswers;
                }};
}

void ContentFixture::settle()
{
    // Handling one event can post another, so a single pass might leave follow-up work queued.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

WindowFixture::WindowFixture()
{
    VMController::Dependencies parts =
        controllerParts(host, virtualization, preferences, dialogs, machines.factory());
    // Reports 2^50 bytes free whatever the path, so results don't depend on the test machine's
    // disk. It must be set before parts is moved into the controller.
    parts.freeSpace = [](const std::filesystem::path&) { return std::uintmax_t{1} << 50; };
    controller = std::make_unique<VMController>(workspace, std::move(parts));
    view = std::make_unique<ContentView>(*controller, host, contentOptions());
    view->resize(1200, 800);
    view->show();
}

WindowFixture::~WindowFixture()
{
    // The view was built on a reference to the controller, so it goes first.
    view.reset();
    controller.reset();
}

void WindowFixture::placeDisk() const
{
    const auto path = workspace / VMController::diskFileName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length to 40 GiB without writing data, so the file takes almost no real space.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(40 * gib)), 0);
    ::close(fd);
}

FakeMachine& WindowFixture::startRunning()
{
    placeDisk();
    controller->start();
    waitForStart();
    FakeMachine& machine = machines.last();
    machine.finishStart();
    settle();
    return machine;
}

void WindowFixture::waitForStart() const
{
    // The configuration is built on a worker before the VM is made.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !controller->preparingStart(); }, 10000));
}

bool WindowFixture::logEndsWith(const char* line) const
{
    // Settings are written on a worker; the log line follows the write.
    return QTest::qWaitFor([&] { return controller->log().endsWith(QString::fromUtf8(line)); },
                           5000);
}

FakeWindowFixture::FakeWindowFixture()
    : view(std::make_unique<ContentView>(model, host, contentOptions()))
{
    view->resize(1200, 800);
    view->show();
}

} // namespace halcyon::test
