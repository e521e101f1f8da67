// Full-screen updates: the display guest redraws its whole screen as fast as it can (F12) for
// 20 s while the view, 1:1 and then scaled, receives and paints them. Prints the frames per
// second the view painted (painted area over the view's area), the guest's own frame rate,
// and the application's CPU use; then the same CPU figure with the guest's screen idle.
//   display_bench            (offscreen; QT_QPA_PLATFORM=xcb under Xvfb works too)
#include "core/common/FileSystem.h"
#include "desktop/async/MainThread.h"
#include "desktop/controller/VMController.h"
#include "desktop/display/GuestDisplay.h"
#include "desktop/display/GuestDisplayFactory.h"
#include "platform/HostInfo.h"
#include "platform/linux/LinuxHostInfo.h"
#include "platform/linux/vm/QemuMachine.h"
#include "platform/linux/vm/QemuVirtualizationHost.h"
#include "support/CommandOutput.h"
#include "support/TemporaryDirectory.h"
#include "support/TestEnvironment.h"
#include "support/desktop/ControllerParts.h"
#include "support/desktop/Fakes.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <tuple>

#include <QApplication>
#include <QPaintEvent>
#include <QTest>

namespace {
namespace fs = std::filesystem;
using namespace halcyon;
using Clock = std::chrono::steady_clock;

// Processor time, user and system, spent so far by all threads of this process. Child processes
// are not included, so an emulator running as one does not show up in the CPU figures. Only the
// difference between two readings is used.
double processSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Adds up what the view paints.
class PaintCounter final : public QObject {
public:
    // Sees each event before the view does and only takes notes.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            // The rectangles of a region do not overlap, so their areas add up to exactly what was
            // painted, even when an update touches only part of the view.
            for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
                area += static_cast<double>(rect.width()) * rect.height();
        }
        // Returning true would swallow the event and the view would never paint.
        return false;
    }
    int paints = 0;
    double area = 0;
};

// Frames are counted by area and paints by event: two paints of half the view each make one frame
// but two paints.
struct Figures {
    double framesPerSecond = 0, paintsPerSecond = 0, cpuPercent = 0;
};

// Expects the counter to be installed on the view already, and the view to keep its size
// throughout, since the area is divided by the size read at the end. CPU can exceed 100 % when
// several threads are busy.
Figures measure(GuestDisplay& view, PaintCounter& counter, int milliseconds)
{
    counter.paints = 0;
    counter.area = 0;
    const double cpu = processSeconds();
    const auto begin = Clock::now();
    // Waits with the event loop running; a plain sleep would block the very paints being counted.
    QTest::qWait(milliseconds);
    // The wait can overrun, so the rates use the time that really passed.
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    const double viewArea = static_cast<double>(view.width()) * view.height();
    // For example, 907,200,000 pixels painted in 7 s on a 1440x900 view (1,296,000 pixels) are 700
    // views, or 100 frames/s.
    return {counter.area / viewArea / wall, counter.paints / wall,
            100.0 * (processSeconds() - cpu) / wall};
}

void print(const char* what, const Figures& figures)
{
    std::printf("%-34s %7.1f frames/s %7.1f paints/s %6.1f %% CPU\n", what, figures.framesPerSecond,
                figures.paintsPerSecond, figures.cpuPercent);
}

// A workspace in folder whose disk is the display test guest.
fs::path prepareWorkspace(const test::TemporaryDirectory& folder)
{
    const fs::path disk =
        fs::path(test::lastOutputLine("bash '" HALCYON_SOURCE_DIR "/scripts/build-test-guest'")) /
        "display.raw";
    fs::path workspace = folder / "workspace";
    fs::create_directories(workspace);
    // The guest gets its own copy, so its writes never reach the built image.
    fs::copy_file(disk, workspace / "disk.raw");
    test::writeText(workspace / "settings.json", R"({"cpus":1,"memoryGiB":2,"diskGiB":20})");
    return workspace;
}

// Empty while there is no log yet, so callers can poll it from the start of the boot.
std::string consoleOf(const platform::QemuMachine& qemu)
{
    const auto log = qemu.consoleLog();
    std::error_code ignored;
    return log && fs::exists(*log, ignored) ? readFile(*log) : std::string();
}

// The guest's screen idle, then flooded by the guest (F12) at 1:1 and scaled.
void measureGuestUpdates(GuestDisplay& view, const platform::QemuMachine& qemu)
{
    PaintCounter counter;
    view.installEventFilter(&counter);
    // The idle figure has to come first, before the key sets off the flood.
    print("idle guest screen", measure(view, counter, 5000));

    QTest::keyClick(&view, Qt::Key_F12);
    QTest::qWait(3000); // the guest makes its noise frame first
    // The waits and measurements after the key add up to 3 + 7 + 0.5 + 7 = 17.5 s, which fits
    // within the guest's 20 s of redrawing.
    print("full-screen updates, 1:1", measure(view, counter, 7000));
    view.resize(960, 600);
    QTest::qWait(500);
    print("full-screen updates, scaled 2/3", measure(view, counter, 7000));
    if (!QTest::qWaitFor([&] { return consoleOf(qemu).find("flood frames") != std::string::npos; },
                         30'000))
        std::fprintf(stderr, "the guest did not report its flood frames within 30 s\n");
    view.removeEventFilter(&counter);
    const std::string log = consoleOf(qemu);
    // The log is read again after the wait. If the line has no newline yet, substr stops at the
    // end of the log.
    const auto at = log.find("flood frames");
    if (at != std::string::npos)
        std::printf("guest wrote: %s\n", log.substr(at, log.find('\n', at) - at).c_str());
}

// The view's own ceiling: whole-screen repaints back to back, 1:1 and scaled.
void measureRepaintCeiling(GuestDisplay& view)
{
    // Sets the full size again first, because the guest measurement leaves the view at 960x600.
    for (const QSize size : {QSize(1440, 900), QSize(960, 600)}) {
        view.resize(size);
        QTest::qWait(200);
        constexpr int repaints = 200;
        const auto begin = Clock::now();
        // repaint() paints before it returns, whereas update() would merge the requests into fewer
        // paints.
        for (int i = 0; i < repaints; ++i)
            view.repaint();
        const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
        std::printf("whole-view repaints at %dx%d: %7.1f frames/s\n", size.width(), size.height(),
                    repaints / wall);
    }
}

} // namespace

int main(int argc, char** argv)
{
    test::isolateUserFolders();
    test::findBuiltTools();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0); // NOLINT(concurrency-mt-unsafe): no threads yet
    QApplication application(argc, argv);
    const MainThreadInbox inbox;

    // Declared before the controller and so destroyed after it: the workspace outlives the machine
    // that uses it.
    test::TemporaryDirectory folder;
    const fs::path workspace = prepareWorkspace(folder);
    platform::LinuxHostInfo host;
    test::FakePreferences preferences;
    test::FakeDialogs dialogs;
    // Not owned. The factory below fills it in when the controller asks for its machine, so it is
    // used only once the controller is active.
    platform::QemuMachine* qemu = nullptr;
    platform::QemuVirtualizationHost virtualization{
        platform::QemuInstallation::find(test::environmentVariable)};
    VMController controller(
        workspace, test::controllerParts(
                       host, virtualization, preferences, dialogs,
                       [&](const platform::MachineConfiguration& configuration)
                           -> std::unique_ptr<platform::Machine> {
                           auto machine = std::make_unique<platform::QemuMachine>(
                               configuration,
                               platform::QemuInstallation::find(test::environmentVariable),
                               platform::QemuOptions{.vhostVsockPresent = [] { return false; }});
                           qemu = machine.get();
                           return machine;
                       }));
    controller.start();
    if (!QTest::qWaitFor([&] { return controller.active(); }, 60'000))
        return 1;
    // The cast relies on this factory making a GuestDisplay. The view has no parent, hence the
    // delete below.
    auto* view = static_cast<GuestDisplay*>(guestDisplayFactory()(*controller.machine(), nullptr));
    view->resize(1440, 900);
    view->show();
    const bool ready = QTest::qWaitFor(
        [&] {
            // Both are needed: the keyboard for F12 to have an effect, and a known screen size for
            // there to be a picture to paint.
            return consoleOf(*qemu).find("keyboard ready") != std::string::npos &&
                   !view->guestScreenSize().isEmpty();
        },
        180'000);
    if (!ready) {
        std::cerr << "the display guest did not come up\n";
        return 1;
    }
    QTest::qWait(2000);
    measureGuestUpdates(*view, *qemu);
    measureRepaintCeiling(*view);
    // The view was made from the controller's machine, so it goes before that machine is stopped.
    delete view;
    controller.forceStop();
    // Keeps the event loop running while the stop completes. A late stop is reported but does not
    // change the exit status, as the figures are already printed.
    if (!QTest::qWaitFor([&] { return !controller.active() && !controller.busy(); }, 30'000))
        std::fprintf(stderr, "the VM did not stop within 30 s of the forced stop\n");
    return 0;
}
