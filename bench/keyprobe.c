// keyprobe X Y W H KEYSYM N: presses KEYSYM with XTest N times, each after
// 1.3 s of watching the region (frames seen then, such as a blinking cursor,
// do not count), and prints for each press the wall-clock microseconds of
// the press and of the first new frame in the region: "press <us> pixels <us>".
// The key to pixels benchmark lines these up with the program's own marks.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static long long wall_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

static unsigned long region_hash(Display* d, int x, int y, int w, int h) {
  XImage* im = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
  unsigned long s = 1469598103934665603UL;
  int n = im->bytes_per_line * h;
  for (int i = 0; i < n; i++) {
    s ^= (unsigned char)im->data[i];
    s *= 1099511628211UL;
  }
  XDestroyImage(im);
  return s;
}

static int seen(const unsigned long* frames, int n, unsigned long s) {
  for (int i = 0; i < n; i++)
    if (frames[i] == s) return 1;
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 7) {
    fprintf(stderr, "usage: keyprobe X Y W H KEYSYM N\n");
    return 2;
  }
  Display* d = XOpenDisplay(0);
  if (!d) return 1;
  int x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]), n = atoi(argv[6]);
  KeyCode code = XKeysymToKeycode(d, XStringToKeysym(argv[5]));
  for (int k = 0; k < n; k++) {
    unsigned long frames[8];
    int count = 0;
    long long watch = wall_us();
    while (wall_us() - watch < 1300000) {
      unsigned long s = region_hash(d, x, y, w, h);
      if (!seen(frames, count, s) && count < 8) frames[count++] = s;
      usleep(20000);
    }
    long long press = wall_us();
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    XFlush(d);
    long long pixels = -1;
    while (wall_us() - press < 5000000) {
      if (!seen(frames, count, region_hash(d, x, y, w, h))) {
        pixels = wall_us();
        break;
      }
      usleep(2000);
    }
    printf("press %lld pixels %lld\n", press, pixels);
    fflush(stdout);
  }
  return 0;
}
