// qvn_window_grab: takes pictures of a playing window the way a viewer sees it, from the X
// server, while the program that owns the window runs on.
//
//   qvn_window_grab --title NAME --out PREFIX --at SECONDS [--at SECONDS ...] [--wait SECONDS]
//                   [--from-picture]
//
// Waits (up to --wait, 60 s by default) for a mapped window called NAME on $DISPLAY; the moment
// it is first seen is time 0, or with --from-picture the moment it first shows anything but
// black (the program's first frame, however long it loaded). At each --at time it reads the
// window's pixels and writes
// PREFIX<i>.tga (i from 0), and prints "grab <i> <seconds> <give or take>" with the time the
// picture was taken and how far off that may be. Exits 1 when the window never shows up or goes
// away before the last picture.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gfx/image.h"

namespace {

using Clock = std::chrono::steady_clock;

// Xlib's default handler ends the program on any error. A window that is briefly unmapped while
// its program sets it up makes XGetImage fail with BadMatch: that read is tried again instead.
int g_x_errors = 0;
int CountXError(Display*, XErrorEvent*) {
    ++g_x_errors;
    return 0;
}

Window FindWindow(Display* display, Window window, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        const bool same = title == name;
        XFree(name);
        XWindowAttributes attributes;
        if (same && XGetWindowAttributes(display, window, &attributes) &&
            attributes.map_state == IsViewable)
            return window;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = FindWindow(display, children[i], title);
    if (children) XFree(children);
    return found;
}

XImage* ReadWindowOnce(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return nullptr;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    XSync(display, False);
    return image;
}

// Tries for up to a second; null when the window stayed unreadable (it is gone).
XImage* ReadWindow(Display* display, Window window) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (XImage* image = ReadWindowOnce(display, window)) return image;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
}

// -1 when the window is gone.
int ShowsPicture(Display* display, Window window) {
    XImage* image = ReadWindow(display, window);
    if (!image) return -1;
    bool lit = false;
    for (int y = 0; y < image->height && !lit; y += 4)
        for (int x = 0; x < image->width && !lit; x += 4)
            lit = (XGetPixel(image, x, y) & 0xFFFFFFu) != 0;
    XDestroyImage(image);
    return lit ? 1 : 0;
}

bool SaveWindow(Display* display, Window window, const std::string& path) {
    XImage* image = ReadWindow(display, window);
    if (!image) return false;
    qvn::Image picture;
    qvn::ImageDescription description;
    description.width = static_cast<uint32_t>(image->width);
    description.height = static_cast<uint32_t>(image->height);
    description.format = qvn::FormatXRGB32;
    bool ok = picture.Create(description) == 0;
    for (int y = 0; ok && y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const uint32_t xrgb = 0xFF000000u | static_cast<uint32_t>(pixel & 0xFFFFFFu);
            std::memcpy(picture.PixelAddress(static_cast<uint32_t>(x), static_cast<uint32_t>(y)),
                        &xrgb, 4);
        }
    XDestroyImage(image);
    return ok && picture.SaveTga(path) == 0;
}

int Usage(const char* why) {
    std::fprintf(stderr,
                 "qvn_window_grab: %s\nusage: qvn_window_grab --title NAME --out PREFIX --at "
                 "SECONDS [--at SECONDS ...] [--wait SECONDS]\n",
                 why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string title, prefix;
    std::vector<double> times;
    double wait = 60.0;
    bool from_picture = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--from-picture") {
            from_picture = true;
            continue;
        }
        if (i + 1 >= argc) return Usage(("a value must follow " + arg).c_str());
        const char* value = argv[++i];
        if (arg == "--title")
            title = value;
        else if (arg == "--out")
            prefix = value;
        else if (arg == "--at")
            times.push_back(std::atof(value));
        else if (arg == "--wait")
            wait = std::atof(value);
        else
            return Usage(("unknown option " + arg).c_str());
    }
    if (title.empty() || prefix.empty() || times.empty())
        return Usage("--title, --out and --at are needed");
    Display* display = XOpenDisplay(nullptr);
    if (!display) return Usage("cannot open the X display ($DISPLAY)");
    XSetErrorHandler(CountXError);
    const Clock::time_point waiting = Clock::now();
    Window window = 0;
    while (!(window = FindWindow(display, DefaultRootWindow(display), title))) {
        if (std::chrono::duration<double>(Clock::now() - waiting).count() > wait) {
            std::fprintf(stderr, "qvn_window_grab: no window called \"%s\" within %.0f s\n",
                         title.c_str(), wait);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The program's first frame: until then the window holds nothing but black.
    while (from_picture) {
        const int shows = ShowsPicture(display, window);
        if (shows < 0) {
            std::fprintf(stderr,
                         "qvn_window_grab: the window went away before its first picture\n");
            return 1;
        }
        if (shows > 0) break;
        if (std::chrono::duration<double>(Clock::now() - waiting).count() > wait) {
            std::fprintf(stderr, "qvn_window_grab: \"%s\" showed no picture within %.0f s\n",
                         title.c_str(), wait);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Clock::time_point seen = Clock::now();
    for (size_t i = 0; i < times.size(); ++i) {
        std::this_thread::sleep_until(seen + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(times[i])));
        const std::string path = prefix + std::to_string(i) + ".tga";
        const Clock::time_point before = Clock::now();
        if (!SaveWindow(display, window, path)) {
            std::fprintf(stderr, "qvn_window_grab: the window went away before picture %zu\n", i);
            return 1;
        }
        // The picture was read somewhere between the two readings of the clock: the middle,
        // give or take half the read (long on a busy machine).
        const Clock::duration read = Clock::now() - before;
        const Clock::time_point taken = before + read / 2;
        std::printf("grab %zu %.4f %.4f\n", i, std::chrono::duration<double>(taken - seen).count(),
                    std::chrono::duration<double>(read / 2).count());
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
