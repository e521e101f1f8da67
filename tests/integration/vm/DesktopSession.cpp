#include "DesktopSession.h"

#include <sys/stat.h>
#include <unistd.h>

namespace halcyon::test {
namespace fs = std::filesystem;

namespace {

// The first line a starting program writes to its standard output, without its line end.
QString firstLine(QProcess& process)
{
    QByteArray line;
    while (!line.contains('\n') && process.waitForReadyRead(20000))
        line += process.readAllStandardOutput();
    return QString::fromUtf8(line.left(line.indexOf('\n'))).trimmed();
}

} // namespace

DesktopSession::DesktopSession(const fs::path& home)
    : home_(home)
{
    for (const char* folder : {"data", "config", "cache", "runtime"}) {
        fs::create_directories(home_ / folder);
        ::chmod((home_ / folder).c_str(), 0700);
    }
    // Each test process has a display number of its own: two servers left to pick a free one at
    // the same moment were seen to take the same number here, and the test that then killed its
    // server took the other's display with it. Xvfb writes the number once it accepts clients.
    displayServer_.setProcessChannelMode(QProcess::SeparateChannels);
    displayServer_.setStandardErrorFile(QProcess::nullDevice());
    displayServer_.start(
        QStringLiteral("Xvfb"),
        {QStringLiteral(":%1").arg(200 + ::getpid() % 600), QStringLiteral("-displayfd"),
         QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
         QStringLiteral("1280x860x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    const QString number = firstLine(displayServer_);
    if (!number.isEmpty())
        display_ = QLatin1Char(':') + number;

    bus_.setProcessEnvironment(environment());
    bus_.setStandardErrorFile(QProcess::nullDevice());
    bus_.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")});
    busAddress_ = firstLine(bus_);
}

DesktopSession::~DesktopSession()
{
    for (QProcess* process : {&bus_, &displayServer_}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

QProcessEnvironment DesktopSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const auto set = [&](const char* name, const fs::path& path) {
        env.insert(QString::fromLatin1(name), QString::fromStdString(path.string()));
    };
    set("HOME", home_);
    set("XDG_DATA_HOME", home_ / "data");
    set("XDG_CONFIG_HOME", home_ / "config");
    set("XDG_CACHE_HOME", home_ / "cache");
    set("XDG_RUNTIME_DIR", home_ / "runtime");
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("SESSION_MANAGER"));
    if (busAddress_.isEmpty())
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    else
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return env;
}

} // namespace halcyon::test
