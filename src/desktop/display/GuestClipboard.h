#pragma once

#include <memory>
#include <spice-client.h>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

class QClipboard;
class QMimeData;

namespace halcyon {

// The host's clipboard and the guest's, joined through the display agent on the SPICE main
// channel: UTF-8 text and PNG pictures, both ways. The host's clipboard is offered to the guest
// only while offering is on (the workspace window is active), so that a guest cannot read what
// the user copies elsewhere; an offer is a copy of the clipboard taken at that moment, and what
// the guest asks for afterwards is answered from that copy. What the guest puts on its clipboard
// is fetched at once and set on the host's clipboard (text also on the selection, where the
// platform has one). Nothing larger than sizeLimit crosses. Main thread only; pictures are
// converted on the thread pool.
class GuestClipboard final : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype sizeLimit = qsizetype{32} * 1024 * 1024;

    GuestClipboard(SpiceMainChannel* channel, QClipboard* clipboard, QObject* parent = nullptr);
    ~GuestClipboard() override;
    GuestClipboard(const GuestClipboard&) = delete;
    GuestClipboard& operator=(const GuestClipboard&) = delete;

    // On: the host's clipboard is offered now and whenever it changes. Off: an offer is taken
    // back and its copy dropped.
    void setOffering(bool offering);
    // The agent came or went, or changed what it can do.
    void agentChanged();

Q_SIGNALS:
    // The guest's clipboard has been set on the host's.
    void receivedFromGuest();

private:
    struct Offer;
    struct Incoming;

    void hostClipboardChanged();
    void offer();
    void withdraw();
    bool agentTakesClipboard() const;
    void answer(guint type);
    void guestGrabbed(const std::vector<guint32>& types);
    void guestSent(guint type, const QByteArray& data);
    void publishIncoming();

    static gboolean onGrab(SpiceMainChannel* channel, guint selection, gpointer types, guint count,
                           gpointer self);
    static gboolean onRequest(SpiceMainChannel* channel, guint selection, guint type,
                              gpointer self);
    static void onData(SpiceMainChannel* channel, guint selection, guint type, gpointer data,
                       guint size, gpointer self);

    SpiceMainChannel* channel_;
    QClipboard* clipboard_;
    bool offering_ = false;
    // What the guest was offered; none while nothing is.
    std::shared_ptr<Offer> offer_;
    std::unique_ptr<Incoming> incoming_;
    int generations_ = 0;
    // What this object put on the host's clipboard from the guest: never offered back.
    QPointer<const QMimeData> fromGuest_;
};

} // namespace halcyon
