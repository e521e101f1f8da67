#include "desktop/display/GuestFileTransfer.h"

#include <vector>

#include <QPointer>

namespace halcyon {

// Lives from the start of the transfer to its completion callback, which the channel always
// calls (also when it is cancelled or the connection goes); the transfer object may be gone by
// then.
struct GuestFileTransfer::Pending {
    QPointer<GuestFileTransfer> owner;
    GCancellable* cancellable = g_cancellable_new();

    ~Pending() { g_object_unref(cancellable); }
    Pending() = default;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    static void progress(goffset current, goffset total, gpointer self)
    {
        const auto* pending = static_cast<Pending*>(self);
        if (pending->owner)
            Q_EMIT pending->owner->progressed(current, total);
    }

    static void done(GObject* channel, GAsyncResult* result, gpointer self)
    {
        auto* pending = static_cast<Pending*>(self);
        GError* error = nullptr;
        const bool sent = spice_main_channel_file_copy_finish(SPICE_MAIN_CHANNEL(channel), result,
                                                              &error) != FALSE;
        Ending ending = Ending::Sent;
        QString reason;
        if (!sent) {
            const bool cancelled =
                error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            ending = cancelled ? Ending::Cancelled : Ending::Failed;
            reason = error != nullptr ? QString::fromUtf8(error->message) : QString();
        }
        if (error != nullptr)
            g_error_free(error);
        if (pending->owner) {
            pending->owner->pending_ = nullptr;
            Q_EMIT pending->owner->ended(ending, reason);
        }
        delete pending;
    }
};

GuestFileTransfer::GuestFileTransfer(SpiceMainChannel* channel, const QStringList& files,
                                     QObject* parent)
    : QObject(parent)
    , count_(static_cast<int>(files.size()))
    , pending_(new Pending)
{
    pending_->owner = this;
    std::vector<GFile*> sources;
    sources.reserve(files.size() + 1);
    for (const QString& file : files)
        sources.push_back(g_file_new_for_path(file.toLocal8Bit().constData()));
    sources.push_back(nullptr);
    // The channel reads the files asynchronously on GLib's main context, in pieces: the main
    // thread never waits on them.
    spice_main_channel_file_copy_async(channel, sources.data(), G_FILE_COPY_NONE,
                                       pending_->cancellable, &Pending::progress, pending_,
                                       &Pending::done, pending_);
    for (GFile* source : sources) {
        if (source != nullptr)
            g_object_unref(source);
    }
}

GuestFileTransfer::~GuestFileTransfer()
{
    if (pending_ == nullptr)
        return;
    // Whatever the channel reports from now on has no one to go to.
    pending_->owner = nullptr;
    g_cancellable_cancel(pending_->cancellable);
}

void GuestFileTransfer::cancel()
{
    if (pending_ != nullptr)
        g_cancellable_cancel(pending_->cancellable);
}

} // namespace halcyon
