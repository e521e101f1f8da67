#pragma once

#include <spice-client.h>

#include <QObject>
#include <QString>
#include <QStringList>

namespace halcyon {

// Files sent to the guest through its display agent, all in one transfer: the agent saves them
// in the guest user's folder for received files. Made by SpiceConnection for one drop; it
// reports its progress and how it ended, and cancels what is still on the way when it goes.
class GuestFileTransfer final : public QObject {
    Q_OBJECT

public:
    enum class Ending { Sent, Cancelled, Failed };

    GuestFileTransfer(SpiceMainChannel* channel, const QStringList& files,
                      QObject* parent = nullptr);
    ~GuestFileTransfer() override;
    GuestFileTransfer(const GuestFileTransfer&) = delete;
    GuestFileTransfer& operator=(const GuestFileTransfer&) = delete;

    int fileCount() const { return count_; }
    void cancel();

Q_SIGNALS:
    void progressed(qint64 sentBytes, qint64 totalBytes);
    // reason: what the agent or the connection said, for the log.
    void ended(halcyon::GuestFileTransfer::Ending ending, const QString& reason);

private:
    struct Pending;

    int count_ = 0;
    // Until the transfer has ended; it outlives this object while the channel finishes it.
    Pending* pending_ = nullptr;
};

} // namespace halcyon
