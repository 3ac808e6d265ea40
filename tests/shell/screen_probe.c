/* quorvane-test-screen: looks at what the X server shows, the way a person at
   the screen would, only faster than `import` can (a frame every few ms).

     click  WID X Y [TIMEOUT_MS]
         Points at X,Y of the window, waits for the hover to be drawn, then
         clicks and prints the milliseconds until the first pixel of the
         window changes. Pixels that change by themselves while the pointer
         rests (animations) are left out of the comparison.
     record WID X Y MS SIDEBAR_W DIR [MIN_MAIN]
         Clicks X,Y and keeps looking until the window has not changed for
         2.5 s with more than MIN_MAIN (a fraction, default 0) of its main
         area drawn, at most MS milliseconds: on a loaded machine a screen
         on the way (a panel whose animation is not drawn for a while) can
         stand still that long too. Every frame that differs from the one
         before is judged: the main area (right of SIDEBAR_W) must not be
         blank, and every line of the sidebar drawn before the click must
         still be drawn. Prints one line a frame ("frame N MS main=FRACTION
         lines=DRAWN/ALL"), then "end MS main=FRACTION" for the last frame;
         writes the first failing frames, a few others and the frames before
         and after to DIR as PPM, and exits 1 when a frame failed.
     settle WID TIMEOUT_MS
         Waits until the window is drawn (more than a handful of colours)
         and has not changed for half a second; exits 1 on the timeout.
     shot   WID FILE
         Writes the window as a PPM file.
     find   FILE RRGGBB TOLERANCE X Y W H
         Prints the centre of the pixels of the rectangle whose channels are
         each within TOLERANCE of the colour, and their number: "X Y N".
     controls FILE X0 Y0 X1 Y1 MIN RRGGBB
         Walks the line from X0,Y0 to X1,Y1 (across or down) and prints, one
         "X Y W H" a line, the boxes of every stretch of at least MIN pixels
         that differs from the colour RRGGBB and has that colour on both
         ends: a control on a card of that colour. The box's other side is
         followed from the stretch's middle until the colour comes back.
     box    FILE X Y W H
         Prints the mean luminance of the rectangle, the share of dark
         (< 64) and of bright (> 150) pixels and the brightest luminance:
         "mean=… dark=… bright=… max=…".

   Luminance is Rec. 601 luma, 0..255. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

static Display* dpy;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void sleep_ms(double ms) {
  struct timespec ts = {(time_t)(ms / 1e3), (long)((ms - (time_t)(ms / 1e3) * 1e3) * 1e6)};
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

static void die(const char* what) {
  fprintf(stderr, "quorvane-test-screen: %s\n", what);
  exit(2);
}

/* The window's place on the root window and a shared-memory image of it:
   the root is read, as that is what is on screen. */
typedef struct {
  int x, y, w, h;
  XImage* img;
  XShmSegmentInfo shm;
} Grab;

static void grab_open(Grab* g, Window wid) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, wid, &a)) die("no such window");
  Window child;
  XTranslateCoordinates(dpy, wid, DefaultRootWindow(dpy), 0, 0, &g->x, &g->y, &child);
  g->w = a.width;
  g->h = a.height;
  if (!XShmQueryExtension(dpy)) die("the X server has no MIT-SHM");
  int scr = DefaultScreen(dpy);
  g->img = XShmCreateImage(dpy, DefaultVisual(dpy, scr), DefaultDepth(dpy, scr), ZPixmap, NULL, &g->shm, g->w, g->h);
  if (!g->img || g->img->bits_per_pixel != 32) die("a 24-bit screen is needed");
  g->shm.shmid = shmget(IPC_PRIVATE, (size_t)g->img->bytes_per_line * g->h, IPC_CREAT | 0600);
  if (g->shm.shmid < 0) die("no shared memory");
  g->shm.shmaddr = g->img->data = shmat(g->shm.shmid, NULL, 0);
  g->shm.readOnly = False;
  XShmAttach(dpy, &g->shm);
  XSync(dpy, False);
  /* Gone with the last detach, whatever way the program ends. */
  shmctl(g->shm.shmid, IPC_RMID, NULL);
}

static const uint32_t* grab(Grab* g) {
  if (!XShmGetImage(dpy, DefaultRootWindow(dpy), g->img, g->x, g->y, AllPlanes)) die("cannot read the screen");
  return (const uint32_t*)g->img->data;
}

static size_t stride(const Grab* g) { return (size_t)g->img->bytes_per_line / 4; }

static void copy_frame(const Grab* g, uint32_t* to) {
  for (int y = 0; y < g->h; ++y) memcpy(to + (size_t)y * g->w, g->img->data + (size_t)y * g->img->bytes_per_line, g->w * 4);
}

static void point_at(const Grab* g, int x, int y) {
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), g->x + x, g->y + y, CurrentTime);
  XFlush(dpy);
}

static void click(void) {
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XFlush(dpy);
}

static int luma(uint32_t p) {
  int r = (p >> 16) & 255, gr = (p >> 8) & 255, b = p & 255;
  return (299 * r + 587 * gr + 114 * b) / 1000;
}

static void write_ppm(const char* file, const uint32_t* px, int w, int h, size_t line) {
  FILE* f = fopen(file, "wb");
  if (!f) die("cannot write a frame");
  fprintf(f, "P6\n%d %d\n255\n", w, h);
  unsigned char* row = malloc((size_t)w * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t p = px[(size_t)y * line + x];
      row[x * 3] = (p >> 16) & 255;
      row[x * 3 + 1] = (p >> 8) & 255;
      row[x * 3 + 2] = p & 255;
    }
    fwrite(row, 3, w, f);
  }
  free(row);
  fclose(f);
}

static int cmd_click(Window wid, int x, int y, double timeout) {
  Grab g;
  grab_open(&g, wid);
  const size_t n = (size_t)g.w * g.h;
  uint32_t* base = malloc(n * 4);
  unsigned char* moving = calloc(n, 1);
  point_at(&g, x, y);
  sleep_ms(300);
  /* What keeps changing with nobody touching anything is not the click's. */
  grab(&g);
  copy_frame(&g, base);
  for (double end = now_ms() + 400; now_ms() < end; sleep_ms(4)) {
    const uint32_t* px = grab(&g);
    for (int r = 0; r < g.h; ++r) {
      const uint32_t* line = px + r * stride(&g);
      for (int c = 0; c < g.w; ++c) {
        size_t i = (size_t)r * g.w + c;
        if (line[c] != base[i]) moving[i] = 1, base[i] = line[c];
      }
    }
  }
  size_t masked = 0;
  for (size_t i = 0; i < n; ++i) masked += moving[i];
  double t0 = now_ms();
  click();
  for (;;) {
    const uint32_t* px = grab(&g);
    double t = now_ms() - t0;
    for (int r = 0; r < g.h; ++r) {
      const uint32_t* line = px + r * stride(&g);
      for (int c = 0; c < g.w; ++c) {
        size_t i = (size_t)r * g.w + c;
        if (!moving[i] && line[c] != base[i]) {
          printf("%.1f\n", t);
          if (masked > 0) fprintf(stderr, "note: %zu animated pixels left out\n", masked);
          return 0;
        }
      }
    }
    if (t > timeout) {
      printf("timeout\n");
      return 1;
    }
    sleep_ms(1);
  }
}

/* A coarse colour histogram: the region's background is its commonest bin. */
#define BIN(p) (int)((((p) >> 20) & 0xF) << 8 | (((p) >> 12) & 0xF) << 4 | (((p) >> 4) & 0xF))

static int background_bin(const uint32_t* px, size_t line, int x0, int x1, int y0, int y1, double* share) {
  static unsigned count[4096];
  memset(count, 0, sizeof count);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) ++count[BIN(px[(size_t)y * line + x])];
  int best = 0;
  for (int b = 1; b < 4096; ++b)
    if (count[b] > count[best]) best = b;
  if (share) *share = (double)count[best] / ((double)(x1 - x0) * (y1 - y0));
  return best;
}

typedef struct {
  int y0, y1;
} Band;

/* Rows of the sidebar that hold something, from the frame before the click.
   A line drawn once must be drawn in every later frame. */
static int find_bands(const uint32_t* px, size_t line, int w, int h, Band* out, int max) {
  int bg = background_bin(px, line, 0, w, 0, h, NULL);
  int n = 0, start = -1;
  for (int y = 0; y <= h; ++y) {
    int filled = 0;
    if (y < h)
      for (int x = 0; x < w; ++x) filled += BIN(px[(size_t)y * line + x]) != bg;
    if (filled >= 3 && start < 0) start = y;
    if (filled < 3 && start >= 0) {
      /* Dividers and borders (a pixel or two high) are no lines of text. */
      if (y - start >= 8 && n < max) out[n++] = (Band){start, y};
      start = -1;
    }
  }
  return n;
}

static int band_drawn(const uint32_t* px, size_t line, int w, Band b, int bg) {
  int filled = 0;
  for (int y = b.y0; y < b.y1; ++y)
    for (int x = 0; x < w; ++x) filled += BIN(px[(size_t)y * line + x]) != bg;
  return filled >= 20;
}

static int cmd_record(Window wid, int cx, int cy, double ms, int sidebar, const char* dir, double min_main) {
  Grab g;
  grab_open(&g, wid);
  if (sidebar <= 0 || sidebar >= g.w) die("the sidebar width does not fit the window");
  const size_t n = (size_t)g.w * g.h;
  uint32_t* prev = malloc(n * 4);
  point_at(&g, cx, cy);
  sleep_ms(300);
  grab(&g);
  copy_frame(&g, prev);
  Band bands[64];
  int nb = find_bands(prev, g.w, sidebar, g.h, bands, 64);
  printf("sidebar lines %d:", nb);
  for (int i = 0; i < nb; ++i) printf(" %d-%d", bands[i].y0, bands[i].y1);
  printf("\n");
  char file[4096];
  snprintf(file, sizeof file, "%s/before.ppm", dir);
  write_ppm(file, prev, g.w, g.h, g.w);
  int frames = 0, failed = 0;
  double t0 = now_ms(), changed = 0, drawn_share = 0;
  click();
  for (double t = 0; t < ms; t = now_ms() - t0) {
    const uint32_t* px = grab(&g);
    size_t line = stride(&g);
    int same = 1;
    for (int y = 0; y < g.h && same; ++y) same = memcmp(px + y * line, prev + (size_t)y * g.w, g.w * 4) == 0;
    if (same) {
      /* Still for 2.5 s after something changed: the change is over. */
      if (frames > 0 && t - changed > 2500 && drawn_share > min_main) break;
      sleep_ms(1);
      continue;
    }
    changed = t;
    copy_frame(&g, prev);
    ++frames;
    double share;
    background_bin(prev, g.w, sidebar, g.w, 0, g.h, &share);
    int bg = background_bin(prev, g.w, 0, sidebar, 0, g.h, NULL);
    int drawn = 0;
    for (int i = 0; i < nb; ++i) drawn += band_drawn(prev, g.w, sidebar, bands[i], bg);
    /* Below 0.3 % of its pixels drawn, the main area reads as empty (the
       scanning panel alone draws 0.8 %). */
    int bad = share > 0.997 || drawn < nb;
    drawn_share = 1 - share;
    printf("frame %d %.0f main=%.4f lines=%d/%d%s\n", frames, t, 1 - share, drawn, nb, bad ? " BLANK" : "");
    if ((bad && failed < 5) || frames % 10 == 1) {
      snprintf(file, sizeof file, "%s/frame-%03d%s.ppm", dir, frames, bad ? "-blank" : "");
      write_ppm(file, prev, g.w, g.h, g.w);
    }
    failed += bad;
  }
  snprintf(file, sizeof file, "%s/after.ppm", dir);
  write_ppm(file, prev, g.w, g.h, g.w);
  double share;
  background_bin(prev, g.w, sidebar, g.w, 0, g.h, &share);
  printf("end %.0f main=%.4f\n", changed, 1 - share);
  printf("%d frames, %d blank or missing a sidebar line\n", frames, failed);
  fflush(stdout);
  return failed ? 1 : 0;
}

static int cmd_settle(Window wid, double timeout) {
  Grab g;
  grab_open(&g, wid);
  const size_t n = (size_t)g.w * g.h;
  uint32_t* prev = calloc(n, 4);
  double t0 = now_ms(), quiet_since = t0;
  static unsigned char seen[4096];
  for (;;) {
    const uint32_t* px = grab(&g);
    int same = 1;
    for (int y = 0; y < g.h && same; ++y) same = memcmp(px + y * stride(&g), prev + (size_t)y * g.w, g.w * 4) == 0;
    double t = now_ms();
    if (!same) {
      copy_frame(&g, prev);
      quiet_since = t;
    } else if (t - quiet_since >= 500) {
      memset(seen, 0, sizeof seen);
      int colours = 0;
      for (size_t i = 0; i < n; i += 7) {
        int b = BIN(prev[i]);
        colours += !seen[b];
        seen[b] = 1;
      }
      if (colours > 16) return 0;
    }
    if (t - t0 > timeout) {
      fprintf(stderr, "quorvane-test-screen: the window did not settle\n");
      return 1;
    }
    sleep_ms(20);
  }
}

static int cmd_shot(Window wid, const char* file) {
  Grab g;
  grab_open(&g, wid);
  const uint32_t* px = grab(&g);
  write_ppm(file, px, g.w, g.h, stride(&g));
  return 0;
}

static unsigned char* read_ppm(const char* file, int* iw, int* ih) {
  FILE* f = fopen(file, "rb");
  if (!f) die("cannot read the image");
  int maxv;
  if (fscanf(f, "P6 %d %d %d", iw, ih, &maxv) != 3 || maxv != 255) die("not an 8-bit PPM file");
  fgetc(f);
  unsigned char* rgb = malloc((size_t)*iw * *ih * 3);
  if (fread(rgb, 3, (size_t)*iw * *ih, f) != (size_t)*iw * *ih) die("the PPM file is cut short");
  fclose(f);
  return rgb;
}

static int near(const unsigned char* p, const unsigned char* q, int tol) {
  return abs(p[0] - q[0]) <= tol && abs(p[1] - q[1]) <= tol && abs(p[2] - q[2]) <= tol;
}

static int cmd_find(const char* file, const char* hex, int tol, int x0, int y0, int w, int h) {
  int iw, ih;
  unsigned char* rgb = read_ppm(file, &iw, &ih);
  unsigned long c = strtoul(hex, NULL, 16);
  unsigned char want[3] = {(unsigned char)(c >> 16), (unsigned char)(c >> 8), (unsigned char)c};
  if (x0 < 0 || y0 < 0 || w <= 0 || h <= 0 || x0 + w > iw || y0 + h > ih) die("the box lies outside the image");
  long n = 0;
  double sx = 0, sy = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      if (near(rgb + ((size_t)y * iw + x) * 3, want, tol)) ++n, sx += x, sy += y;
  if (n == 0) {
    printf("none\n");
    return 1;
  }
  printf("%.0f %.0f %ld\n", sx / n, sy / n, n);
  return 0;
}

/* Steps from x,y by dx,dy while the colour differs from bg, and gives the
   last differing place; three pixels of bg in a row end it. */
static int reach(const unsigned char* rgb, int iw, int ih, int x, int y, int dx, int dy, const unsigned char* bg) {
  int last = dx ? x : y, quiet = 0;
  for (;;) {
    x += dx, y += dy;
    if (x < 0 || y < 0 || x >= iw || y >= ih) break;
    if (near(rgb + ((size_t)y * iw + x) * 3, bg, 4)) {
      if (++quiet == 3) break;
    } else {
      quiet = 0;
      last = dx ? x : y;
    }
  }
  return last;
}

static int cmd_controls(const char* file, int x0, int y0, int x1, int y1, int min, const char* hex) {
  int iw, ih;
  unsigned char* rgb = read_ppm(file, &iw, &ih);
  if (x0 < 0 || y0 < 0 || x1 >= iw || y1 >= ih || (x0 != x1 && y0 != y1)) die("the line must run across or down inside the image");
  const int down = x0 == x1;
  unsigned long c = strtoul(hex, NULL, 16);
  unsigned char bg[3] = {(unsigned char)(c >> 16), (unsigned char)(c >> 8), (unsigned char)c};
  const int from = down ? y0 : x0, to = down ? y1 : x1;
  int start = -1, found = 0, on_card = 0;
  for (int i = from; i <= to; ++i) {
    const unsigned char* p = rgb + ((size_t)(down ? i : y0) * iw + (down ? x0 : i)) * 3;
    int differs = !near(p, bg, 4);
    if (differs && start < 0) start = on_card ? i : -2;
    if (!differs) on_card = 1;
    if (!differs && start == -2) start = -1;
    if (!differs && start >= 0) {
      if (i - start >= min) {
        /* Across the stretch at its middle, clear of rounded corners. */
        int a = (start + i) / 2;
        int lo, hi;
        if (down) {
          lo = reach(rgb, iw, ih, x0, a, -1, 0, bg);
          hi = reach(rgb, iw, ih, x0, a, 1, 0, bg);
          printf("%d %d %d %d\n", lo, start, hi - lo + 1, i - start);
        } else {
          lo = reach(rgb, iw, ih, a, y0, 0, -1, bg);
          hi = reach(rgb, iw, ih, a, y0, 0, 1, bg);
          printf("%d %d %d %d\n", start, lo, i - start, hi - lo + 1);
        }
        ++found;
      }
      start = -1;
    }
  }
  return found ? 0 : 1;
}

static int cmd_box(const char* file, int x0, int y0, int w, int h) {
  int iw, ih;
  unsigned char* rgb = read_ppm(file, &iw, &ih);
  if (x0 < 0 || y0 < 0 || w <= 0 || h <= 0 || x0 + w > iw || y0 + h > ih) die("the box lies outside the image");
  double sum = 0;
  long dark = 0, bright = 0;
  int top = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const unsigned char* p = rgb + ((size_t)y * iw + x) * 3;
      int l = luma((uint32_t)p[0] << 16 | p[1] << 8 | p[2]);
      sum += l;
      dark += l < 64;
      bright += l > 150;
      if (l > top) top = l;
    }
  double area = (double)w * h;
  printf("mean=%.1f dark=%.3f bright=%.3f max=%d\n", sum / area, dark / area, bright / area, top);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "box") == 0 && argc == 7)
    return cmd_box(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]));
  if (argc >= 3 && strcmp(argv[1], "find") == 0 && argc == 9)
    return cmd_find(argv[2], argv[3], atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), atoi(argv[7]), atoi(argv[8]));
  if (argc >= 3 && strcmp(argv[1], "controls") == 0 && argc == 9)
    return cmd_controls(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), atoi(argv[7]), argv[8]);
  if (argc < 3) {
    fprintf(stderr,
            "usage: quorvane-test-screen click WID X Y [TIMEOUT_MS] | record WID X Y MS SIDEBAR_W DIR [MIN_MAIN] |"
            " settle WID TIMEOUT_MS | shot WID FILE | find FILE RRGGBB TOL X Y W H |"
            " controls FILE X0 Y0 X1 Y1 MIN RRGGBB | box FILE X Y W H\n");
    return 2;
  }
  dpy = XOpenDisplay(NULL);
  if (!dpy) die("cannot open the display");
  Window wid = (Window)strtoul(argv[2], NULL, 0);
  if (strcmp(argv[1], "click") == 0 && (argc == 5 || argc == 6))
    return cmd_click(wid, atoi(argv[3]), atoi(argv[4]), argc == 6 ? atof(argv[5]) : 5000);
  if (strcmp(argv[1], "record") == 0 && (argc == 8 || argc == 9))
    return cmd_record(wid, atoi(argv[3]), atoi(argv[4]), atof(argv[5]), atoi(argv[6]), argv[7],
                      argc == 9 ? atof(argv[8]) : 0);
  if (strcmp(argv[1], "settle") == 0 && argc == 4) return cmd_settle(wid, atof(argv[3]));
  if (strcmp(argv[1], "shot") == 0 && argc == 4) return cmd_shot(wid, argv[3]);
  fprintf(stderr, "quorvane-test-screen: unknown command or wrong arguments\n");
  return 2;
}
