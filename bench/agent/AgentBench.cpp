// The guest's display agent at work, with the agent guest of scripts/build-test-guest under QEMU
// (TCG): how soon a text copied on the host is on the guest's clipboard (ROUNDS times), how
// soon a 3840x2160 picture copied on the host is there (encoded to PNG for it), and how fast a
// file of FILE_MB megabytes dropped on the guest's screen arrives whole; for each, the longest
// the main thread stalled meanwhile (lateness of a 10 ms timer, and the main thread's own
// processor time between two ticks).
//   agent_bench [ROUNDS [FILE_MB]]     (defaults 10 and 100; offscreen)
#include "StallMeter.h"
#include "core/common/FileSystem.h"
#include "desktop/controller/VMController.h"
#include "desktop/display/FileTransferNote.h"
#include "desktop/display/GuestDisplay.h"
#include "desktop/display/GuestDisplayFactory.h"
#include "platform/linux/LinuxHostInfo.h"
#include "platform/linux/vm/QemuMachine.h"
#include "platform/linux/vm/QemuVirtualizationHost.h"
#include "support/CommandOutput.h"
#include "support/TemporaryDirectory.h"
#include "support/TestEnvironment.h"
#include "support/desktop/ControllerParts.h"
#include "support/desktop/Fakes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <tuple>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDropEvent>
#include <QEventLoop>
#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {
namespace fs = std::filesystem;
using namespace halcyon;
using Clock = std::chrono::steady_clock;

constexpr int waitMs = 600'000;

double secondsSince(Clock::time_point begin)
{
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Runs the event loop as the application does (QTest's waits process events in a loop of short
// sleeps, and a timer that is due at every turn of it, such as the stall meter's, keeps GLib's
// idle sources, which SPICE's coroutines wake through, from ever running) until done says so.
bool waitUntil(const std::function<bool()>& done, int milliseconds)
{
    QEventLoop loop;
    QTimer check;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || Clock::now() > deadline)
            loop.quit();
    });
    check.start(50);
    if (!done())
        loop.exec();
    return done();
}

int positiveArgument(int argc, char** argv, int index, int fallback)
{
    if (argc <= index)
        return fallback;
    const int value = std::atoi(argv[index]); // NOLINT(cert-err34-c): checked below
    if (value <= 0) {
        std::cerr << "usage: agent_bench [ROUNDS [FILE_MB]]\n";
        std::exit(2); // NOLINT(concurrency-mt-unsafe): no threads yet
    }
    return value;
}

void printStall(const bench::StallMeter& meter)
{
    std::printf("    longest main-thread stall %.1f ms, its longest work %.1f ms\n",
                meter.longestStallMs(), meter.longestWorkMs());
}

// The agent guest under the controller's QEMU, its view in a window as the main window holds
// it, and the guest's console.
class AgentRun {
public:
    explicit AgentRun(const fs::path& workspace)
        : virtualization_{platform::QemuInstallation::find(test::environmentVariable)}
        , controller_(workspace, test::controllerParts(host_, virtualization_, preferences_,
                                                       dialogs_, [this](const auto& configuration) {
                                                           return makeMachine(configuration);
                                                       }))
    {}
    AgentRun(const AgentRun&) = delete;
    AgentRun& operator=(const AgentRun&) = delete;

    ~AgentRun()
    {
        delete view_; // the view lets go of the display before the VM goes
        controller_.forceStop();
        std::ignore =
            QTest::qWaitFor([&] { return !controller_.active() && !controller_.busy(); }, 30'000);
    }

    // Starts the VM and shows its view; true once the guest's agent follows the view.
    bool start()
    {
        controller_.start();
        if (!QTest::qWaitFor([&] { return controller_.active(); }, 60'000))
            return false;
        auto* layout = new QVBoxLayout(&window_);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = static_cast<GuestDisplay*>(guestDisplayFactory()(*controller_.machine(), &window_));
        layout->addWidget(view_);
        window_.resize(1280, 800);
        window_.show();
        QApplication::setActiveWindow(&window_);
        if (!QTest::qWaitForWindowActive(&window_)) {
            std::cerr << "the view did not become the active window\n";
            return false;
        }
        if (!waitForConsole("halcyon-guest: agent ready")) {
            std::cerr << "the agent guest did not come up\n" << console();
            return false;
        }
        // The host has seen the agent too once the guest has the view's size.
        if (!waitForConsole("halcyon-guest: screen 1280x800")) {
            std::cerr << "the guest's screen did not follow the view\n" << console();
            return false;
        }
        return true;
    }

    GuestDisplay& view() { return *view_; }

    std::string console() const
    {
        const auto log = qemu_->consoleLog();
        std::error_code ignored;
        return log && fs::exists(*log, ignored) ? readFile(*log) : std::string();
    }

    bool waitForConsole(const std::string& text) const
    {
        return waitUntil([&] { return console().find(text) != std::string::npos; }, waitMs);
    }

private:
    std::unique_ptr<platform::Machine>
    makeMachine(const platform::MachineConfiguration& configuration)
    {
        auto machine = std::make_unique<platform::QemuMachine>(
            configuration, platform::QemuInstallation::find(test::environmentVariable),
            platform::QemuOptions{.vhostVsockPresent = [] { return false; }});
        qemu_ = machine.get();
        return machine;
    }

    platform::LinuxHostInfo host_;
    test::FakePreferences preferences_;
    test::FakeDialogs dialogs_;
    platform::QemuVirtualizationHost virtualization_;
    platform::QemuMachine* qemu_ = nullptr;
    VMController controller_;
    QWidget window_;
    GuestDisplay* view_ = nullptr;
};

bool measureTextCopies(AgentRun& run, bench::StallMeter& meter, int rounds)
{
    std::vector<double> latencies;
    double longestStall = 0;
    double longestWork = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString text = QStringLiteral("宿主的文字 🐧 host-clipboard ✓ %1").arg(round);
        meter.start();
        const auto copied = Clock::now();
        QGuiApplication::clipboard()->setText(text);
        if (!run.waitForConsole("halcyon-guest: clipboard text " +
                                text.toUtf8().toBase64().toStdString() + "\r\n")) {
            std::cerr << "round " << round << ": the text did not arrive\n";
            return false;
        }
        latencies.push_back(secondsSince(copied) * 1000.0);
        meter.stop();
        longestStall = std::max(longestStall, meter.longestStallMs());
        longestWork = std::max(longestWork, meter.longestWorkMs());
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("host copy to text in the guest, %d rounds: median %.0f ms, best %.0f ms, worst "
                "%.0f ms\n",
                rounds, latencies[latencies.size() / 2], latencies.front(), latencies.back());
    std::printf("    longest main-thread stall %.1f ms, its longest work %.1f ms\n", longestStall,
                longestWork);
    return true;
}

bool measurePictureCopy(AgentRun& run, bench::StallMeter& meter)
{
    QImage picture(3840, 2160, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = qRgb(x % 256, y % 256, (x * y) % 256);
    }
    meter.start();
    const auto copied = Clock::now();
    QGuiApplication::clipboard()->setImage(picture);
    if (!run.waitForConsole("halcyon-guest: clipboard image/png ")) {
        std::cerr << "the picture did not arrive\n";
        return false;
    }
    meter.stop();
    std::printf("host copy of a 3840x2160 picture to PNG in the guest: %.0f ms\n",
                secondsSince(copied) * 1000.0);
    printStall(meter);
    return true;
}

bool measureFileDrop(AgentRun& run, bench::StallMeter& meter, const fs::path& file,
                     int fileMegabytes)
{
    {
        std::vector<char> content(static_cast<std::size_t>(fileMegabytes) * 1'000'000);
        std::mt19937 random(7);
        for (char& byte : content)
            byte = static_cast<char>(random());
        std::ofstream(file, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(&run.view(), &enter);
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, {});
    meter.start();
    const auto dropped = Clock::now();
    QApplication::sendEvent(&run.view(), &drop);
    if (!run.waitForConsole("halcyon-guest: file " + file.filename().string() + " ")) {
        std::cerr << "the file did not arrive: " << run.view().transferNote().text().toStdString()
                  << "\n";
        return false;
    }
    meter.stop();
    const double seconds = secondsSince(dropped);
    std::printf("%d MB file dropped to whole in the guest: %.1f s, %.1f MB/s\n", fileMegabytes,
                seconds, fileMegabytes / seconds);
    printStall(meter);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    test::isolateUserFolders();
    test::findBuiltTools();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0); // NOLINT(concurrency-mt-unsafe): no threads yet
    QApplication application(argc, argv);
    const int rounds = positiveArgument(argc, argv, 1, 10);
    const int fileMegabytes = positiveArgument(argc, argv, 2, 100);

    const fs::path disk =
        fs::path(test::lastOutputLine("bash '" HALCYON_SOURCE_DIR "/scripts/build-test-guest'")) /
        "agent.raw";
    test::TemporaryDirectory folder;
    const fs::path workspace = folder / "workspace";
    fs::create_directories(workspace);
    fs::copy_file(disk, workspace / "disk.raw");
    test::writeText(workspace / "settings.json", R"({"cpus":2,"memoryGiB":2,"diskGiB":20})");

    AgentRun run(workspace);
    if (!run.start())
        return 1;
    bench::StallMeter meter;
    const bool measured = measureTextCopies(run, meter, rounds) && measurePictureCopy(run, meter) &&
                          measureFileDrop(run, meter, folder / "payload.bin", fileMegabytes);
    return measured ? 0 : 1;
}
