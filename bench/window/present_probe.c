// Loaded with LD_PRELOAD into a program under measurement, so the real
// binary is measured unmodified. For every SDL_RenderPresent it appends one
// line to the file $QX_PRESENT_LOG at once (so the benchmark can follow the
// program while it runs; one small write a frame, the same in every program
// measured): the monotonic times, in nanoseconds, at which the present was
// called and returned, then the deadline and the wake-up of the last
// absolute sleep (clock_nanosleep with TIMER_ABSTIME) of the same thread
// before it, 0 0 if none. That sleep is what began the frame, so its
// wake-ups show the program's pacing apart from the time spent drawing.
// Last come the renderer's output size, the pixels the picture fills.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

struct SDL_Renderer;

static __thread long long lastDeadline, lastWake;

static long long Nanoseconds(const struct timespec* t) { return (long long)t->tv_sec * 1000000000LL + t->tv_nsec; }

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remain) {
  static int (*real)(clockid_t, int, const struct timespec*, struct timespec*);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "clock_nanosleep");
  int result = real(clock, flags, request, remain);
  if (clock == CLOCK_MONOTONIC && (flags & TIMER_ABSTIME) != 0 && result == 0) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    lastDeadline = Nanoseconds(request);
    lastWake = Nanoseconds(&now);
  }
  return result;
}

void SDL_RenderPresent(struct SDL_Renderer* renderer) {
  static void (*real)(struct SDL_Renderer*);
  static int (*outputSize)(struct SDL_Renderer*, int*, int*);
  static int log = -2;
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "SDL_RenderPresent");
  if (outputSize == NULL) *(void**)&outputSize = dlsym(RTLD_NEXT, "SDL_GetRendererOutputSize");
  if (log == -2) {
    const char* path = getenv("QX_PRESENT_LOG");
    log = path == NULL ? -1 : open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  struct timespec called, returned;
  clock_gettime(CLOCK_MONOTONIC, &called);
  real(renderer);
  clock_gettime(CLOCK_MONOTONIC, &returned);
  if (log < 0) return;
  int w = 0, h = 0;
  if (outputSize != NULL) outputSize(renderer, &w, &h);
  char line[128];
  int length = snprintf(line, sizeof line, "%lld %lld %lld %lld %d %d\n", Nanoseconds(&called),
                        Nanoseconds(&returned), lastDeadline, lastWake, w, h);
  if (write(log, line, (size_t)length) < 0) log = -1;
}
