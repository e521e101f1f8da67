// The guest's display agent against the real one in a real guest under QEMU (TCG): the agent
// disk of scripts/build-test-guest runs an X server with the agent's daemon and session agent,
// and reports on its serial console what arrived on its clipboard, the files it received and its
// screen's size; F9 and F10 put a known text and a known picture on its clipboard.
#include "GuestWindowTest.h"
#include "desktop/display/FileTransferNote.h"

#include <fstream>
#include <iostream>
#include <random>
#include <regex>

#include <QBuffer>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

namespace halcyon::test {
namespace {
namespace fs = std::filesystem;

constexpr int agentTimeout = 300'000; // an X server and the agent under TCG
constexpr int transferTimeout = 300'000;

std::string sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
}

// A picture with some detail, as PNG.
QByteArray pngOf(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QImage picture(QColor colour)
{
    QImage image(240, 160, QImage::Format_ARGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("宿主 host"));
    return image;
}

QString guestText()
{
    return QStringLiteral("客户机的文字 🐧 guest-clipboard");
}

class GuestAgentTest : public GuestWindowTest {
protected:
    void SetUp() override
    {
        startGuest("agent.raw", 2);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitForConsole("halcyon-guest: agent ready", agentTimeout)) << console();
        // The host has seen the agent too once the guest has the view's size.
        ASSERT_TRUE(QTest::qWaitFor([&] { return guestScreen() == display->size(); }, agentTimeout))
            << "view " << display->width() << "x" << display->height() << "\n"
            << console();
    }

    static QClipboard& clipboard() { return *QGuiApplication::clipboard(); }

    std::string textLine(const QString& text) const
    {
        return "halcyon-guest: clipboard text " + text.toUtf8().toBase64().toStdString() + "\r\n";
    }

    // Another window of the desktop takes the activation.
    void activateElsewhere()
    {
        elsewhere.resize(200, 100);
        elsewhere.show();
        QApplication::setActiveWindow(&elsewhere);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isActiveWindow(); }));
    }

    void activateTheWindow()
    {
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // The last "screen WxH" the guest reported.
    QSize guestScreen() const
    {
        static const std::regex line(R"(halcyon-guest: screen (\d+)x(\d+))");
        const std::string text = console();
        QSize last;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
             it != std::sregex_iterator(); ++it)
            last = QSize(std::stoi((*it)[1]), std::stoi((*it)[2]));
        return last;
    }

    void drop(const fs::path& file)
    {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
        const QPointF at = display->rect().center();
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(display, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent event(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(display, &event);
    }

    QWidget elsewhere;
};

TEST_F(GuestAgentTest, TextCrossesBothWaysAndNothingIsOfferedWhileTheWindowIsInTheBackground)
{
    if (HasFatalFailure())
        return;
    const QString hostText = QStringLiteral("宿主的文字 🐧 host-clipboard ✓");
    const auto copied = Clock::now();
    clipboard().setText(hostText);
    ASSERT_TRUE(waitForConsole(textLine(hostText), transferTimeout)) << console();
    const auto latency = Clock::now() - copied;
    std::cout << "host copy to text in the guest: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(latency).count() << " ms\n";

    // In the background the guest sees nothing of what is copied, however long it has.
    activateElsewhere();
    if (HasFatalFailure())
        return;
    const QString secret = QStringLiteral("别的程序里复制的密码 secret");
    clipboard().setText(secret);
    QTest::qWait(static_cast<int>(std::max<qint64>(
        3000, 3 * std::chrono::duration_cast<std::chrono::milliseconds>(latency).count())));
    const QString later = QStringLiteral("回到工作台时的剪贴板 later");
    clipboard().setText(later);
    activateTheWindow();
    if (HasFatalFailure())
        return;
    // Back in the window: the clipboard as it is now is offered.
    EXPECT_TRUE(waitForConsole(textLine(later), transferTimeout)) << console();
    EXPECT_EQ(console().find(textLine(secret)), std::string::npos) << console();

    // The guest's text lands in the host's clipboard.
    display->setFocus();
    QTest::keyClick(display, Qt::Key_F9);
    ASSERT_TRUE(waitForConsole("halcyon-guest: offered text", transferTimeout)) << console();
    EXPECT_TRUE(QTest::qWaitFor([&] { return clipboard().text() == guestText(); }, 60'000))
        << clipboard().text().toStdString();
    // What the host copies after that crosses again.
    const QString last = QStringLiteral("最后 last");
    clipboard().setText(last);
    EXPECT_TRUE(waitForConsole(textLine(last), transferTimeout)) << console();
}

TEST_F(GuestAgentTest, PicturesCrossBothWaysAsPng)
{
    if (HasFatalFailure())
        return;
    // PNG bytes from another program reach the guest as they are.
    const QByteArray png = pngOf(picture(QColor(30, 90, 160)));
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), png);
    clipboard().setMimeData(mime);
    const std::string pngLine =
        "halcyon-guest: clipboard image/png " + sha256(png) + " " + std::to_string(png.size());
    EXPECT_TRUE(waitForConsole(pngLine, transferTimeout)) << console();

    // A picture without PNG bytes is encoded for the guest.
    const QImage image = picture(QColor(160, 40, 40));
    clipboard().setImage(image);
    const QByteArray encoded = pngOf(image);
    const std::string encodedLine = "halcyon-guest: clipboard image/png " + sha256(encoded) + " " +
                                    std::to_string(encoded.size());
    EXPECT_TRUE(waitForConsole(encodedLine, transferTimeout)) << console();

    // The guest's picture lands in the host's clipboard whole.
    display->setFocus();
    QTest::keyClick(display, Qt::Key_F10);
    static const std::regex offered(R"(halcyon-guest: offered image/png ([0-9a-f]{64}) (\d+))");
    std::string digest;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::string text = console();
            std::smatch match;
            if (std::regex_search(text, match, offered))
                digest = match[1];
            return !digest.empty();
        },
        transferTimeout))
        << console();
    const QMimeData* received = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            received = clipboard().mimeData();
            return received != nullptr &&
                   sha256(received->data(QStringLiteral("image/png"))) == digest;
        },
        60'000));
    ASSERT_NE(received, nullptr);
    EXPECT_FALSE(qvariant_cast<QImage>(received->imageData()).isNull());
}

TEST_F(GuestAgentTest, ADroppedFileArrivesWholeWithTheProgressNoteAndALargerOneIsCancelledFromIt)
{
    if (HasFatalFailure())
        return;
    const fs::path file = folder / "payload-20mb.bin";
    QByteArray content(20'000'000, Qt::Uninitialized);
    std::mt19937 random(31);
    for (char& byte : content)
        byte = static_cast<char>(random());
    std::ofstream(file, std::ios::binary).write(content.constData(), content.size());

    const auto began = Clock::now();
    drop(file);
    if (HasFatalFailure())
        return;
    const FileTransferNote& note = display->transferNote();
    EXPECT_TRUE(note.isVisible());
    EXPECT_TRUE(note.running());
    bool progressShown = false;
    const std::string arrived = "halcyon-guest: file payload-20mb.bin " + sha256(content) + " " +
                                std::to_string(content.size());
    const bool whole = QTest::qWaitFor(
        [&] {
            progressShown = progressShown || note.text().contains(QStringLiteral(" / 20.0 MB"));
            return console().find(arrived) != std::string::npos;
        },
        transferTimeout);
    EXPECT_TRUE(whole) << console();
    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !note.running(); }, 30'000));
    EXPECT_EQ(note.text(), FileTransferNote::sentText(1));
    std::cout << "20 MB file dropped to complete in the guest: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count()
              << " ms\n";

    // A larger one is stopped with the note's button once it is on its way.
    const fs::path large = folder / "large-200mb.bin";
    {
        std::ofstream stream(large, std::ios::binary);
        const QByteArray block(1'000'000, 'x');
        for (int i = 0; i < 200; ++i)
            stream.write(block.constData(), block.size());
    }
    drop(large);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(QTest::qWaitFor([&] { return note.text().contains(QStringLiteral(" / 200.0 MB")); },
                                transferTimeout));
    auto* cancel = note.findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
    cancel->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !note.running(); }, 60'000));
    EXPECT_EQ(note.text(), FileTransferNote::cancelledText());
    EXPECT_EQ(console().find("halcyon-guest: file large-200mb.bin"), std::string::npos);
}

TEST_F(GuestAgentTest, TheGuestsScreenFollowsTheViewWhenResizedAndInFullScreen)
{
    if (HasFatalFailure())
        return;
    const auto follows = [&] {
        return QTest::qWaitFor([&] { return guestScreen() == display->size(); }, agentTimeout);
    };
    window.resize(1100, 700);
    EXPECT_TRUE(follows()) << "view " << display->width() << "x" << display->height() << "\n"
                           << console();
    EXPECT_TRUE(QTest::qWaitFor([&] { return display->guestScreenSize() == display->size(); }))
        << "the picture is drawn 1:1 again";

    window.setWindowState(Qt::WindowFullScreen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isFullScreen(); }));
    EXPECT_TRUE(follows()) << "view " << display->width() << "x" << display->height() << "\n"
                           << console();
}

} // namespace
} // namespace halcyon::test
