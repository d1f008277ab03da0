// Watches rows of the X display and prints, on every change, the
// CLOCK_MONOTONIC time in nanoseconds and how many sampled pixels are
// neither pure black nor pure white:
//   probe <y1> <y2> ...      (samples every 24th pixel of each row)
// Polls every 5 ms until killed. startup.py uses it to find the first frame
// that shows the page (the root window is black, a window's blank web view
// white; the page's interface draws greys and colours).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(NULL);
    if (!d) return 1;
    Window root = DefaultRootWindow(d);
    const int width = DisplayWidth(d, DefaultScreen(d));
    int last = -1;
    for (;;) {
        int coloured = 0;
        for (int i = 1; i < argc; ++i) {
            XImage* img = XGetImage(d, root, 0, atoi(argv[i]), width, 1, AllPlanes, ZPixmap);
            if (!img) continue;
            for (int x = 12; x < width; x += 24) {
                unsigned long px = XGetPixel(img, x, 0) & 0xffffff;
                if (px != 0 && px != 0xffffff) ++coloured;
            }
            XDestroyImage(img);
        }
        if (coloured != last) {
            struct timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            printf("%lld %d\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec, coloured);
            fflush(stdout);
            last = coloured;
        }
        struct timespec pause = {0, 5000000};
        nanosleep(&pause, NULL);
    }
}
