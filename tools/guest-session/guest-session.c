// The X session's helper in the arm64 test guest and the demo workspace. It keeps the X screen
// at the size the virtual GPU prefers (the host asks for a size through the display agent, and
// the GPU reports it as its output's preferred mode; a desktop would apply it, a bare X server
// does not), and, for the tests, reports on standard output what arrives on the CLIPBOARD
// selection and the screen's size and the files that the agent's file transfer completes in
// a folder, and offers known content on F9 (text) and F10 (a PNG).
//
//   guest-session [--follow] [--fill] [--report] [--offer PNG] [--files FOLDER] [--ready FILE]
//
// --fill keeps every top-level window on the whole screen and gives it the keyboard: the demo
// workspace's terminal, in an X session without a window manager.
// --ready creates FILE once the helper watches the screen, the selection, the keys and the
// folder.
//
// Cross-compiled with Debian's gcc-aarch64-linux-gnu by the guest builders.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs as one single-threaded loop: main registers for everything it wants to hear, then feeds X
// events to dispatch and folder events to onFilesEvents, with one Session holding the state they
// share. Reading the clipboard is a conversation spread over several events: a new owner is asked
// for its list of targets, then for one of them, and the answer comes whole or in chunks until
// reportArrival prints it. Offering runs the other way: a key press makes the helper's window the
// owner, and later requests are answered from a kept copy. A mode change made here comes back as a
// screen event, which prints the size and refits the windows.
static const char offeredText[] = "客户机的文字 🐧 guest-clipboard";

// A growing byte array. All zeroes is a valid empty one, so data may be NULL while size is 0. The
// bytes carry no terminator, and whoever holds the struct frees data.
struct Buffer {
    unsigned char* data;
    size_t size;
};

static void append(struct Buffer* buffer, const unsigned char* data, size_t size)
{
    // realloc of NULL allocates, which is how a zeroed buffer gets its first memory. The extra
    // byte keeps the request above zero, since realloc may return NULL for size 0 and that would
    // read as a lack of memory.
    buffer->data = realloc(buffer->data, buffer->size + size + 1);
    if (!buffer->data) {
        perror("guest-session");
        exit(1);
    }
    memcpy(buffer->data + buffer->size, data, size);
    buffer->size += size;
}

struct Session {
    Display* display;
    Window root;
    Window window;
    // The server assigns each extension its first event number at run time, so dispatch compares
    // against these plus an offset; they cannot be case labels.
    int randrEvent;
    int fixesEvent;
    int follow;
    int fill;
    int report;
    // The size last printed. It starts at 0 x 0, which no screen has, so the first report is
    // printed.
    unsigned lastWidth;
    unsigned lastHeight;
    Atom clipboard, targets, utf8, png, incr, property, textPlain;
    // What arrives: the target being read and its bytes (several chunks for an INCR transfer).
    Atom reading;
    // Set from the owner's INCR answer until its empty chunk. Outside that span onPropertyNotify
    // ignores changes of the property.
    int incremental;
    struct Buffer incoming;
    // What this helper offers while it owns CLIPBOARD.
    Atom offeredTarget;
    // A copy of what is on offer, replaced by each offer(). The PNG loaded at the start stays in
    // offeredPng, so F10 can offer it again after F9.
    struct Buffer offered;
    struct Buffer offeredPng;
};

static void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void say(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    fputs("halcyon-guest: ", stdout);
    vprintf(format, arguments);
    fputc('\n', stdout);
    // Standard output is fully buffered when it is a pipe; without the flush a waiting reader
    // would not see the line yet.
    fflush(stdout);
    va_end(arguments);
}

// Text is printed this way because its own line breaks would split the one-line report. The caller
// frees the result.
static char* base64(const unsigned char* data, size_t size)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Every started group of three bytes takes four characters, plus the terminator: 4 bytes give
    // (4 + 2) / 3 * 4 + 1 = 9.
    char* out = malloc((size + 2) / 3 * 4 + 1);
    char* p = out;
    for (size_t i = 0; i < size; i += 3) {
        // Bytes past the end count as zero bits and their characters become '='. The single byte
        // 0x4D gives chunk 0x4D0000, whose first two six-bit groups are 19 and 16: "TQ==".
        uint32_t chunk = (uint32_t)data[i] << 16;
        if (i + 1 < size)
            chunk |= (uint32_t)data[i + 1] << 8;
        if (i + 2 < size)
            chunk |= data[i + 2];
        *p++ = alphabet[(chunk >> 18) & 63];
        *p++ = alphabet[(chunk >> 12) & 63];
        *p++ = i + 1 < size ? alphabet[(chunk >> 6) & 63] : '=';
        *p++ = i + 2 < size ? alphabet[chunk & 63] : '=';
    }
    *p = 0;
    return out;
}

// The digest through busybox's sha256sum: the guest has it anyway.
static void fileDigest(const char* path, char hex[65])
{
    // Set first, so that an early return leaves an empty string for the caller to print.
    hex[0] = 0;
    int ends[2];
    if (pipe(ends) != 0)
        return;
    pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        execlp("sha256sum", "sha256sum", path, (char*)NULL);
        // _exit skips the stdio cleanup, which would otherwise write out the parent's buffered
        // output a second time from the child.
        _exit(127);
    }
    // The parent's copy of the writing end has to go: while it is open, the read below would never
    // reach end of file if the child printed nothing.
    close(ends[1]);
    FILE* output = fdopen(ends[0], "r");
    if (output) {
        // sha256sum prints the digest, then the file name. The 64 limits the read to the digest's
        // hex digits, which with the terminator fill hex exactly.
        if (fscanf(output, "%64s", hex) != 1)
            hex[0] = 0;
        fclose(output);
    } else {
        close(ends[0]);
    }
    // Collects the finished child; otherwise each digest would leave a zombie process in this
    // long-running helper.
    if (child > 0)
        waitpid(child, NULL, 0);
}

static void digest(const struct Buffer* buffer, char hex[65])
{
    // An array rather than a pointer to a literal, because mkstemp writes the chosen name over the
    // X's.
    char path[] = "/tmp/guest-session-XXXXXX";
    int fd = mkstemp(path);
    hex[0] = 0;
    if (fd < 0)
        return;
    size_t written = 0;
    while (written < buffer->size) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        ssize_t n = write(fd, buffer->data + written, buffer->size - written);
        if (n <= 0)
            break;
        written += (size_t)n;
    }
    close(fd);
    fileDigest(path, hex);
    unlink(path);
}

// Reports the files that were closed after writing, or moved into the folder.
static void onFilesEvents(int watch, const char* folder)
{
    char events[8192] __attribute__((aligned(__alignof__(struct inotify_event))));
    ssize_t length = read(watch, events, sizeof events);
    for (char* p = events; length > 0 && p < events + length;) {
        const struct inotify_event* event = (const struct inotify_event*)p;
        // Records vary in length: a fixed header, then len bytes of padded name. The step comes
        // before the checks so that every continue already points at the next record.
        p += sizeof *event + event->len;
        // A record without a name is about the watched folder itself, not a file in it.
        if (!event->len || !(event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)))
            continue;
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", folder, event->name);
        struct stat status;
        // The file may be gone again by the time its event is read, and a folder can be moved in
        // too; neither is reported.
        if (stat(path, &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        char hex[65];
        fileDigest(path, hex);
        say("file %s %s %lld", event->name, hex, (long long)status.st_size);
    }
}

static void reportScreen(struct Session* session)
{
    if (!session->report)
        return;
    int screen = DefaultScreen(session->display);
    // The size comes from Xlib's own copy, which XRRUpdateConfiguration refreshes. dispatch
    // therefore calls that before this function, or the old size would be seen and nothing
    // printed.
    unsigned width = (unsigned)DisplayWidth(session->display, screen);
    unsigned height = (unsigned)DisplayHeight(session->display, screen);
    if (width == session->lastWidth && height == session->lastHeight)
        return;
    session->lastWidth = width;
    session->lastHeight = height;
    say("screen %ux%u", width, height);
}

static void fillWindow(struct Session* session, Window window)
{
    XWindowAttributes attributes;
    // The helper's own window is left out, and so are override-redirect ones such as menus, which
    // place themselves. The window must be viewable because XSetInputFocus fails with an X error
    // on one that is not.
    if (window == session->window || !XGetWindowAttributes(session->display, window, &attributes) ||
        attributes.override_redirect || attributes.map_state != IsViewable)
        return;
    int screen = DefaultScreen(session->display);
    XMoveResizeWindow(session->display, window, 0, 0,
                      (unsigned)DisplayWidth(session->display, screen),
                      (unsigned)DisplayHeight(session->display, screen));
    XSetInputFocus(session->display, window, RevertToPointerRoot, CurrentTime);
}

static void fillScreen(struct Session* session)
{
    if (!session->fill)
        return;
    Window root, parent, *children = NULL;
    unsigned count = 0;
    if (!XQueryTree(session->display, session->root, &root, &parent, &children, &count))
        return;
    // XQueryTree lists children from bottom to top, so of the windows that qualify the topmost is
    // focused last and keeps the keyboard.
    for (unsigned i = 0; i < count; ++i)
        fillWindow(session, children[i]);
    XFree(children);
}

// An output names its modes by id alone; their sizes are in the resources' list. The result points
// into resources and must not be used after that is freed.
static XRRModeInfo* findMode(XRRScreenResources* resources, RRMode id)
{
    for (int i = 0; i < resources->nmode; ++i)
        if (resources->modes[i].id == id)
            return &resources->modes[i];
    return NULL;
}

// Puts the first connected output on its preferred mode, as xrandr --auto would.
static void followPreferredMode(struct Session* session)
{
    if (!session->follow)
        return;
    XRRScreenResources* resources = XRRGetScreenResources(session->display, session->root);
    if (!resources)
        return;
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* output =
            XRRGetOutputInfo(session->display, resources, resources->outputs[i]);
        if (!output)
            continue;
        // npreferred counts the preferred modes at the head of the output's list, so modes[0] is a
        // preferred one when it is above 0. An output without a CRTC is not being driven and is
        // passed over.
        if (output->connection != RR_Connected || output->npreferred == 0 || !output->crtc) {
            XRRFreeOutputInfo(output);
            continue;
        }
        RRMode preferred = output->modes[0];
        XRRModeInfo* mode = findMode(resources, preferred);
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(session->display, resources, output->crtc);
        // The comparison also ends the cycle: setting a mode raises output events that lead back
        // here, and this time nothing differs.
        if (mode && crtc && crtc->mode != preferred) {
            // The screen is resized with the CRTC off: neither size may hold the other.
            XGrabServer(session->display);
            XRRSetCrtcConfig(session->display, resources, output->crtc, CurrentTime, 0, 0, None,
                             RR_Rotate_0, NULL, 0);
            // 96 dots per inch, the size X reports to applications that ask.
            XRRSetScreenSize(session->display, session->root, (int)mode->width, (int)mode->height,
                             (int)(mode->width * 254 / 960), (int)(mode->height * 254 / 960));
            // Growing from 1024x768 to 1920x1080, the new mode fits once the screen has grown.
            // Going back, the old mode would have blocked the smaller screen had it still been on.
            // At 1920 pixels the width above is 1920 * 254 / 960 = 508 mm.
            XRRSetCrtcConfig(session->display, resources, output->crtc, CurrentTime, 0, 0,
                             preferred, RR_Rotate_0, &resources->outputs[i], 1);
            XUngrabServer(session->display);
            XSync(session->display, False);
        }
        if (crtc)
            XRRFreeCrtcInfo(crtc);
        XRRFreeOutputInfo(output);
        break;
    }
    XRRFreeScreenResources(resources);
}

// Ends a transfer, whole or chunked: prints it, frees the bytes and clears the state for the next
// one. An image is reported by digest and size, text by its content.
static void reportArrival(struct Session* session)
{
    struct Buffer* data = &session->incoming;
    if (session->reading == session->png) {
        char hex[65];
        digest(data, hex);
        say("clipboard image/png %s %zu", hex, data->size);
    } else {
        char* text = base64(data->data ? data->data : (unsigned char*)"", data->size);
        say("clipboard text %s", text);
        free(text);
    }
    free(data->data);
    data->data = NULL;
    data->size = 0;
    session->reading = None;
    session->incremental = 0;
}

static int hasTarget(const Atom* list, unsigned long count, Atom target)
{
    for (unsigned long i = 0; i < count; ++i)
        if (list[i] == target)
            return 1;
    return 0;
}

// Reads the property the owner wrote, deleting it (which also asks for the next INCR chunk).
static int readProperty(struct Session* session, Atom* type, struct Buffer* out)
{
    unsigned long offset = 0;
    for (;;) {
        Atom actualType;
        int format;
        unsigned long count, remaining;
        unsigned char* data = NULL;
        // Xlib takes offset and length in 4-byte units, so each round asks for up to 4 MiB. The
        // property is not deleted here, because later rounds may still need it.
        if (XGetWindowProperty(session->display, session->window, session->property,
                               (long)(offset / 4), 1 << 20, False, AnyPropertyType, &actualType,
                               &format, &count, &remaining, &data) != Success)
            return 0;
        *type = actualType;
        // Xlib hands over 32-bit items as longs. Three atoms on arm64 are 3 * 8 = 24 bytes in
        // memory, while the offset below moves by 3 * 32 / 8 = 12.
        size_t bytes = count * (size_t)(format == 32 ? sizeof(long) : (size_t)format / 8);
        if (data && bytes)
            append(out, data, bytes);
        // In bytes as the protocol counts them: a 32-bit item is a long here, 4 bytes there.
        offset += count * (unsigned long)format / 8;
        XFree(data);
        if (!remaining)
            break;
    }
    // Comes after the last round, since an INCR owner may write its next chunk as soon as the
    // property is gone.
    XDeleteProperty(session->display, session->window, session->property);
    return 1;
}

static void onSelectionNotify(struct Session* session, XSelectionEvent* event)
{
    // A property of None is the owner's refusal to convert.
    if (event->selection != session->clipboard || event->property == None)
        return;
    Atom type = None;
    struct Buffer data = {0};
    if (!readProperty(session, &type, &data))
        return;
    if (event->target == session->targets) {
        const Atom* list = (const Atom*)data.data;
        unsigned long count = data.size / sizeof(long);
        // An owner that has both is asked for the image. With neither on its list, nothing is
        // requested or reported.
        Atom wanted = hasTarget(list, count, session->png)    ? session->png
                      : hasTarget(list, count, session->utf8) ? session->utf8
                                                              : None;
        free(data.data);
        if (wanted == None)
            return;
        session->reading = wanted;
        XConvertSelection(session->display, session->clipboard, wanted, session->property,
                          session->window, CurrentTime);
        return;
    }
    // An answer to some earlier request, overtaken by a newer one, is dropped.
    if (event->target != session->reading) {
        free(data.data);
        return;
    }
    // The value that comes with INCR is a size hint, not content. readProperty has already deleted
    // the property, which tells the owner to start sending.
    if (type == session->incr) {
        // The owner sends the content in chunks, one per deletion of the property.
        session->incremental = 1;
        free(data.data);
        return;
    }
    // The buffer passes to the session here, and reportArrival frees it.
    session->incoming = data;
    reportArrival(session);
}

static void onPropertyNotify(struct Session* session, XPropertyEvent* event)
{
    // The helper's own deletions raise this event too, with state PropertyDelete; acting on them
    // would read a property that is no longer there.
    if (!session->incremental || event->atom != session->property ||
        event->state != PropertyNewValue)
        return;
    Atom type = None;
    struct Buffer chunk = {0};
    if (!readProperty(session, &type, &chunk))
        return;
    // A chunk of zero length is the owner's end mark. It allocated nothing, so there is nothing to
    // free.
    if (chunk.size == 0) {
        reportArrival(session);
        return;
    }
    append(&session->incoming, chunk.data, chunk.size);
    free(chunk.data);
}

static void onSelectionRequest(struct Session* session, XSelectionRequestEvent* request)
{
    // The reply starts out as a refusal, property None, and is turned into a success where data
    // has been written.
    XSelectionEvent reply = {.type = SelectionNotify,
                             .display = request->display,
                             .requestor = request->requestor,
                             .selection = request->selection,
                             .target = request->target,
                             .property = None,
                             .time = request->time};
    // Old clients send no property name; the convention is then to use the target's atom as the
    // name.
    Atom property = request->property != None ? request->property : request->target;
    if (request->target == session->targets) {
        // Room for the longest case: two entries for an image, four for text, which goes by two
        // more names.
        Atom list[4] = {session->targets, session->offeredTarget};
        int count = 2;
        if (session->offeredTarget == session->utf8) {
            list[count++] = session->textPlain;
            list[count++] = XA_STRING;
        }
        XChangeProperty(session->display, request->requestor, property, XA_ATOM, 32,
                        PropModeReplace, (unsigned char*)list, count);
        reply.property = property;
    } else if (request->target == session->offeredTarget ||
               (session->offeredTarget == session->utf8 &&
                (request->target == session->textPlain || request->target == XA_STRING))) {
        XChangeProperty(session->display, request->requestor, property, request->target, 8,
                        PropModeReplace, session->offered.data, (int)session->offered.size);
        reply.property = property;
    }
    // Sent for refusals as well, since the requestor waits for an answer, and after the data is
    // written, since it reads the property on receiving this.
    XSendEvent(session->display, request->requestor, False, 0, (XEvent*)&reply);
}

static void offer(struct Session* session, Atom target, const unsigned char* data, size_t size)
{
    free(session->offered.data);
    session->offered.data = NULL;
    session->offered.size = 0;
    // The bytes are copied, so the caller keeps its own. They must not come from session->offered,
    // which was freed just above.
    append(&session->offered, data, size);
    session->offeredTarget = target;
    XSetSelectionOwner(session->display, session->clipboard, session->window, CurrentTime);
    // XSetSelectionOwner returns no result, so the server is asked who owns the selection before
    // an offer is announced.
    if (XGetSelectionOwner(session->display, session->clipboard) != session->window)
        return;
    if (target == session->png) {
        char hex[65];
        digest(&session->offered, hex);
        say("offered image/png %s %zu", hex, size);
    } else {
        say("offered text");
    }
}

static void onKeyPress(struct Session* session, XKeyEvent* event)
{
    // Index 0 is the key's symbol without modifiers, so F9 and F10 count whatever else is held
    // down.
    KeySym symbol = XLookupKeysym(event, 0);
    if (symbol == XK_F9)
        offer(session, session->utf8, (const unsigned char*)offeredText, strlen(offeredText));
    else if (symbol == XK_F10 && session->offeredPng.size)
        offer(session, session->png, session->offeredPng.data, session->offeredPng.size);
}

static void grabKey(struct Session* session, KeySym symbol)
{
    KeyCode code = XKeysymToKeycode(session->display, symbol);
    // A keycode of 0 means that the keyboard lacks the key. To XGrabKey it would mean AnyKey and
    // take the whole keyboard.
    if (code)
        XGrabKey(session->display, code, AnyModifier, session->root, True, GrabModeAsync,
                 GrabModeAsync);
}

// Returns 0 when the file cannot be opened. An empty file loads as size 0, and F10 then offers
// nothing.
static int loadFile(const char* path, struct Buffer* out)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return 0;
    unsigned char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        append(out, chunk, n);
    fclose(file);
    return 1;
}

static void dispatch(struct Session* session, XEvent* event)
{
    if (event->type == session->randrEvent + RRScreenChangeNotify) {
        // Must precede the two calls below, which both read the screen size that it updates in
        // Xlib.
        XRRUpdateConfiguration(event);
        reportScreen(session);
        fillScreen(session);
    } else if (event->type == session->randrEvent + RRNotify) {
        followPreferredMode(session);
    } else if (event->type == session->fixesEvent + XFixesSelectionNotify) {
        XFixesSelectionNotifyEvent* notify = (XFixesSelectionNotifyEvent*)event;
        // The helper's own offers and a selection left without an owner are not arrivals. For
        // others the list of targets is asked first; onSelectionNotify picks from it.
        if (session->report && notify->owner != None && notify->owner != session->window)
            XConvertSelection(session->display, session->clipboard, session->targets,
                              session->property, session->window, CurrentTime);
    } else {
        switch (event->type) {
        case SelectionNotify:
            onSelectionNotify(session, &event->xselection);
            break;
        case PropertyNotify:
            onPropertyNotify(session, &event->xproperty);
            break;
        case SelectionRequest:
            onSelectionRequest(session, &event->xselectionrequest);
            break;
        case KeyPress:
            onKeyPress(session, &event->xkey);
            break;
        case MapNotify:
            if (session->fill && !event->xmap.override_redirect)
                fillWindow(session, event->xmap.window);
            break;
        default:
            break;
        }
    }
}

int main(int argc, char** argv)
{
    struct Session session = {0};
    const char* pngPath = NULL;
    const char* readyPath = NULL;
    const char* filesPath = NULL;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--follow"))
            session.follow = 1;
        else if (!strcmp(argv[i], "--fill"))
            session.fill = 1;
        else if (!strcmp(argv[i], "--report"))
            session.report = 1;
        else if (!strcmp(argv[i], "--offer") && i + 1 < argc)
            pngPath = argv[++i];
        else if (!strcmp(argv[i], "--files") && i + 1 < argc)
            filesPath = argv[++i];
        else if (!strcmp(argv[i], "--ready") && i + 1 < argc)
            readyPath = argv[++i];
        else {
            fprintf(stderr,
                    "usage: guest-session [--follow] [--fill] [--report] [--offer PNG] [--files "
                    "FOLDER] [--ready FILE]\n");
            return 2;
        }
    }
    if (pngPath && !loadFile(pngPath, &session.offeredPng)) {
        perror(pngPath);
        return 1;
    }
    session.display = XOpenDisplay(NULL);
    if (!session.display) {
        fprintf(stderr, "guest-session: cannot open the display\n");
        return 1;
    }
    Display* display = session.display;
    session.root = DefaultRootWindow(display);
    // Never mapped: it exists to own the selection and to receive converted data. The property
    // events selected next are what drive a chunked transfer.
    session.window = XCreateSimpleWindow(display, session.root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, session.window, PropertyChangeMask);
    session.clipboard = XInternAtom(display, "CLIPBOARD", False);
    session.targets = XInternAtom(display, "TARGETS", False);
    session.utf8 = XInternAtom(display, "UTF8_STRING", False);
    session.png = XInternAtom(display, "image/png", False);
    session.incr = XInternAtom(display, "INCR", False);
    session.textPlain = XInternAtom(display, "text/plain;charset=utf-8", False);
    session.property = XInternAtom(display, "HALCYON_SELECTION", False);

    int error;
    if (!XRRQueryExtension(display, &session.randrEvent, &error) ||
        !XFixesQueryExtension(display, &session.fixesEvent, &error)) {
        fprintf(stderr, "guest-session: the X server lacks RandR or XFixes\n");
        return 1;
    }
    XRRSelectInput(display, session.root, RRScreenChangeNotifyMask | RROutputChangeNotifyMask);
    XFixesSelectSelectionInput(display, session.root, session.clipboard,
                               XFixesSetSelectionOwnerNotifyMask);
    // A grab takes the keys from every other application, so it is made for the tests' reporting
    // alone.
    if (session.report) {
        grabKey(&session, XK_F9);
        grabKey(&session, XK_F10);
    }
    int watch = -1;
    if (filesPath) {
        watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0 || inotify_add_watch(watch, filesPath, IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
            perror(filesPath);
            return 1;
        }
    }
    // Selected before the first fillScreen, so a window mapped around that moment is met by one or
    // the other.
    if (session.fill)
        XSelectInput(display, session.root, SubstructureNotifyMask);
    // Events tell of changes from now on; these three calls deal with the state already there.
    followPreferredMode(&session);
    reportScreen(&session);
    fillScreen(&session);
    // Waits until the server has handled the requests so far, so the selections and key grabs are
    // in force before the ready file appears.
    XSync(display, False);
    if (readyPath) {
        FILE* ready = fopen(readyPath, "w");
        if (ready)
            fclose(ready);
    }
    for (;;) {
        // Xlib may already have read events into its own queue, where select cannot see them. The
        // queue is emptied first, or they would wait for the next traffic; XPending also sends
        // buffered requests.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            dispatch(&session, &event);
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(ConnectionNumber(display), &readable);
        if (watch >= 0)
            FD_SET(watch, &readable);
        // Without a folder watch is -1, and the connection's number is the highest.
        int highest = ConnectionNumber(display) > watch ? ConnectionNumber(display) : watch;
        if (select(highest + 1, &readable, NULL, NULL, NULL) < 0)
            continue;
        // The X connection needs no check of its own, because the next round starts with XPending.
        if (watch >= 0 && FD_ISSET(watch, &readable))
            onFilesEvents(watch, filesPath);
    }
}
