/*
 * Carries text and PNG pictures between the host's clipboard and the guest's over the SPICE main
 * channel. Towards the guest, offer() takes a snapshot and announces only its types; answer()
 * sends the data when the guest asks. From the guest, guestGrabbed() requests the types it can
 * use, guestSent() collects the answers, and publishIncoming() sets them on the host's clipboard
 * together. offer_ and incoming_ hold the two directions, and a grab by the guest drops the host's
 * offer. Pictures are encoded and decoded in the background, so their results are checked against
 * the current state before use.
 */
#include "desktop/display/GuestClipboard.h"

#include "desktop/async/MainThread.h"

#include <algorithm>
#include <array>
#include <optional>
#include <spice/vd_agent.h>
#include <utility>

#include <QBuffer>
#include <QClipboard>
#include <QLoggingCategory>
#include <QMimeData>

namespace halcyon {
namespace {

Q_LOGGING_CATEGORY(clipboardLog, "halcyon.display")

constexpr guint clipboardSelection = VD_AGENT_CLIPBOARD_SELECTION_CLIPBOARD;
constexpr guint textType = VD_AGENT_CLIPBOARD_UTF8_TEXT;
constexpr guint pngType = VD_AGENT_CLIPBOARD_IMAGE_PNG;

QString pngFormat()
{
    return QStringLiteral("image/png");
}

GuestClipboard* clipboardOf(gpointer self)
{
    return static_cast<GuestClipboard*>(self);
}

// A size equal to the limit still passes. Used in both directions, and logs each refusal.
bool tooLarge(qsizetype size, const char* what)
{
    if (size <= GuestClipboard::sizeLimit)
        return false;
    qCWarning(clipboardLog).nospace()
        << "a clipboard " << what << " of " << size << " bytes is over the limit of "
        << GuestClipboard::sizeLimit << " bytes and does not cross between host and guest";
    return true;
}

// An empty result stands for failure; answer() relies on that to give up the picture.
QByteArray encodePng(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return png;
}

} // namespace

// A copy of the host's clipboard as it was when offered. A picture that came as PNG is kept as
// it came; any other picture is encoded once, on the first request, off the main thread.
struct GuestClipboard::Offer {
    std::optional<QByteArray> text;
    // Whether a picture can still be had; cleared when its encoding fails or comes out too large.
    bool picture = false;
    // Empty while only the image below is known; filled by the first encoding and reused for later
    // requests.
    QByteArray png;
    QImage image;
    bool encoding = false;
    // Requests for the picture that wait for its encoding.
    int waiting = 0;
};

// What the guest put on its clipboard, as it arrives.
struct GuestClipboard::Incoming {
    // Ties a background decoding to the grab it belongs to, so a late result cannot end up in a
    // newer one.
    int generation = 0;
    // Requested types not yet dealt with; at zero the whole is published.
    int awaited = 0;
    std::optional<QString> text;
    QByteArray png;
    QImage image;
};

GuestClipboard::GuestClipboard(SpiceMainChannel* channel, QClipboard* clipboard, QObject* parent)
    : QObject(parent)
    , channel_(channel)
    , clipboard_(clipboard)
{
    // The handlers get this object as a bare pointer, so the destructor has to disconnect them
    // before the channel can signal again.
    g_signal_connect(channel_, "main-clipboard-selection-grab", G_CALLBACK(onGrab), this);
    g_signal_connect(channel_, "main-clipboard-selection-request", G_CALLBACK(onRequest), this);
    g_signal_connect(channel_, "main-clipboard-selection", G_CALLBACK(onData), this);
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        // The mouse selection of X11 reports changes here as well and is not offered to the guest.
        if (mode == QClipboard::Clipboard)
            hostClipboardChanged();
    });
}

GuestClipboard::~GuestClipboard()
{
    g_signal_handlers_disconnect_by_data(channel_, this);
}

void GuestClipboard::setOffering(bool offering)
{
    if (offering == offering_)
        return;
    offering_ = offering;
    if (offering_)
        offer();
    else
        withdraw();
}

void GuestClipboard::agentChanged()
{
    if (!agentTakesClipboard()) {
        // The agent went, and with it what it had been offered.
        offer_.reset();
        incoming_.reset();
        return;
    }
    // An agent that has just become ready knows nothing of the host's clipboard; an offer already
    // made is not repeated.
    if (offering_ && !offer_)
        offer();
}

// Both are needed: a connected agent, and its ability to take an announcement of types first and
// ask for the data later.
bool GuestClipboard::agentTakesClipboard() const
{
    gboolean connected = FALSE;
    g_object_get(channel_, "agent-connected", &connected, nullptr);
    return connected != FALSE && spice_main_channel_agent_test_capability(
                                     channel_, VD_AGENT_CAP_CLIPBOARD_BY_DEMAND) != FALSE;
}

void GuestClipboard::hostClipboardChanged()
{
    if (offering_)
        offer();
}

void GuestClipboard::offer()
{
    if (!agentTakesClipboard())
        return;
    const QMimeData* mime = clipboard_->mimeData(QClipboard::Clipboard);
    // The guest's own clipboard, set here from the guest: the guest holds it already.
    if (mime != nullptr && mime == fromGuest_)
        return;
    // A new object for each offer, never a change to the old one, so an encoding still under way
    // cannot put its picture into a newer offer.
    auto next = std::make_shared<Offer>();
    if (mime != nullptr && mime->hasText()) {
        QByteArray text = mime->text().toUtf8();
        if (!tooLarge(text.size(), "text"))
            next->text = std::move(text);
    }
    if (mime != nullptr && mime->hasFormat(pngFormat())) {
        QByteArray png = mime->data(pngFormat());
        next->picture = !png.isEmpty() && !tooLarge(png.size(), "picture");
        next->png = std::move(png);
    } else if (mime != nullptr && mime->hasImage()) {
        next->image = qvariant_cast<QImage>(mime->imageData());
        // Its PNG is not known before it is encoded; one four times the limit's pixels would
        // not fit anyway.
        next->picture =
            !next->image.isNull() && !tooLarge(next->image.sizeInBytes() / 4, "picture");
    }
    std::array<guint32, 2> types{};
    int count = 0;
    if (next->text)
        types.at(count++) = textType;
    if (next->picture)
        types.at(count++) = pngType;
    // The host's clipboard now holds nothing that can cross, so the earlier offer is taken back;
    // otherwise the guest could still paste the old content.
    if (count == 0) {
        withdraw();
        return;
    }
    // Stored before the grab is sent, so that a request from the guest finds the offer it refers
    // to.
    offer_ = std::move(next);
    spice_main_channel_clipboard_selection_grab(channel_, clipboardSelection, types.data(), count);
}

void GuestClipboard::withdraw()
{
    if (!offer_)
        return;
    offer_.reset();
    if (agentTakesClipboard())
        spice_main_channel_clipboard_selection_release(channel_, clipboardSelection);
}

// Answers from the snapshot and not from the live clipboard. Text and a ready PNG go out at once;
// a picture without PNG is answered when its encoding ends.
void GuestClipboard::answer(guint type)
{
    const std::shared_ptr<Offer> offer = offer_;
    const auto send = [this, type](const QByteArray& data) {
        spice_main_channel_clipboard_selection_notify(
            channel_, clipboardSelection, type, reinterpret_cast<const guchar*>(data.constData()),
            static_cast<size_t>(data.size()));
    };
    if (offer && type == textType && offer->text) {
        send(*offer->text);
        return;
    }
    if (!offer || type != pngType || !offer->picture) {
        // Nothing of that kind: the guest hears so at once instead of waiting.
        send({});
        return;
    }
    if (!offer->png.isEmpty()) {
        send(offer->png);
        return;
    }
    ++offer->waiting;
    // Only the first request starts an encoding, later ones just add to the count: three requests
    // during one encoding lead to one PNG and three replies.
    if (std::exchange(offer->encoding, true))
        return;
    // Weak, so that the running job does not keep an offer alive that has been replaced or
    // withdrawn.
    std::weak_ptr<Offer> weak = offer;
    inBackground(
        this, [image = offer->image] { return encodePng(image); },
        [weak, send](GuestClipboard& self, const Outcome<QByteArray>& outcome) {
            const std::shared_ptr<Offer> encoded = weak.lock();
            if (!encoded)
                return;
            encoded->encoding = false;
            encoded->png = outcome.value.value_or(QByteArray());
            // The PNG replaces the image, whose pixels need not be held any longer.
            encoded->image = QImage();
            if (encoded->png.isEmpty() || tooLarge(encoded->png.size(), "picture")) {
                // Further requests then get an empty reply at once instead of starting the same
                // encoding again.
                encoded->picture = false;
                encoded->png.clear();
            }
            // Taken back meanwhile: the guest gets nothing.
            const bool current = encoded == self.offer_;
            // The guest is owed one reply for each request, so the count is run down to zero.
            for (; encoded->waiting > 0; --encoded->waiting)
                send(current ? encoded->png : QByteArray());
        });
}

void GuestClipboard::guestGrabbed(const std::vector<guint32>& types)
{
    // The guest holds the clipboard now; what the host offered before is gone.
    offer_.reset();
    // Replaces a transfer that is still incomplete; the new generation number makes its pending
    // decodings void.
    incoming_ = std::make_unique<Incoming>();
    incoming_->generation = ++generations_;
    for (const guint type : {textType, pngType}) {
        if (std::find(types.begin(), types.end(), type) == types.end())
            continue;
        ++incoming_->awaited;
        spice_main_channel_clipboard_selection_request(channel_, clipboardSelection, type);
    }
    // The guest offered neither text nor PNG, so no answer will come and the host's clipboard
    // stays as it is.
    if (incoming_->awaited == 0)
        incoming_.reset();
}

void GuestClipboard::guestSent(guint type, const QByteArray& data)
{
    if (!incoming_ || incoming_->awaited == 0)
        return;
    if (type == pngType && !data.isEmpty()) {
        // Remembered now, because another grab may have replaced incoming_ by the time the
        // decoding ends.
        const int generation = incoming_->generation;
        inBackground(
            this,
            [data] {
                QImage image;
                image.loadFromData(data, "PNG");
                return image;
            },
            [generation, data](GuestClipboard& self, Outcome<QImage> outcome) {
                if (!self.incoming_ || self.incoming_->generation != generation)
                    return;
                if (outcome.value && !outcome.value->isNull()) {
                    self.incoming_->image = std::move(*outcome.value);
                    self.incoming_->png = data;
                }
                // Counted down even if the decoding failed, so a broken picture does not hold back
                // the text that came with it.
                if (--self.incoming_->awaited == 0)
                    self.publishIncoming();
            });
        return;
    }
    // Empty data sets nothing but still counts as an answer, as the guest may have nothing to send
    // for a type.
    if (type == textType && !data.isEmpty())
        incoming_->text = QString::fromUtf8(data);
    if (--incoming_->awaited == 0)
        publishIncoming();
}

void GuestClipboard::publishIncoming()
{
    // Moved out first, so that incoming_ is already empty when setting the clipboard sets off
    // signals that lead back here.
    const std::unique_ptr<Incoming> incoming = std::move(incoming_);
    if (!incoming->text && incoming->image.isNull())
        return;
    auto* mime = new QMimeData;
    if (incoming->text)
        mime->setText(*incoming->text);
    if (!incoming->image.isNull()) {
        mime->setImageData(incoming->image);
        // The guest's own PNG bytes go along with the decoded image, so programs asking for
        // image/png get them without another encoding.
        mime->setData(pngFormat(), incoming->png);
    }
    // Set before the clipboard is, because its change signal leads to offer(), which must
    // recognise this object and not send it back to the guest.
    fromGuest_ = mime;
    clipboard_->setMimeData(mime, QClipboard::Clipboard);
    if (incoming->text && clipboard_->supportsSelection()) {
        // A second object is needed, as the clipboard takes ownership of each one it is given.
        // Only the text goes to the selection.
        auto* selection = new QMimeData;
        selection->setText(*incoming->text);
        clipboard_->setMimeData(selection, QClipboard::Selection);
    }
    Q_EMIT receivedFromGuest();
}

gboolean GuestClipboard::onGrab(SpiceMainChannel*, guint selection, gpointer types, guint count,
                                gpointer self)
{
    if (selection == clipboardSelection) {
        const auto* first = static_cast<const guint32*>(types);
        clipboardOf(self)->guestGrabbed(std::vector<guint32>(first, first + count));
    }
    return TRUE;
}

gboolean GuestClipboard::onRequest(SpiceMainChannel* channel, guint selection, guint type,
                                   gpointer self)
{
    if (selection == clipboardSelection)
        clipboardOf(self)->answer(type);
    else
        spice_main_channel_clipboard_selection_notify(channel, selection, type, nullptr, 0);
    return TRUE;
}

void GuestClipboard::onData(SpiceMainChannel*, guint selection, guint type, gpointer data,
                            guint size, gpointer self)
{
    if (selection != clipboardSelection)
        return;
    if (tooLarge(size, type == textType ? "text" : "picture")) {
        // Passed on as empty data instead of being dropped, so that the count of awaited answers
        // still reaches zero.
        clipboardOf(self)->guestSent(type, {});
        return;
    }
    // QByteArray copies the bytes here, which the picture's decoding needs, since it runs after
    // this handler has returned.
    clipboardOf(self)->guestSent(
        type, QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(size)));
}

} // namespace halcyon
