/* Preloaded into framefeed-serve by the browser tests: SIGUSR1 resumes the
 * virtual camera's devices, SIGUSR2 stalls them, so that a test in another
 * process can make the camera silent and bring it back. The signals are
 * blocked before main, so every thread of the tool inherits the mask and
 * only this library's thread takes them (sigwait). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>

static void *take_signals(void *arg) {
  sigset_t *set = arg;
  void (*resume)(int) = (void (*)(int))dlsym(RTLD_DEFAULT, "vcam_resume");
  void (*stall)(int, int) = (void (*)(int, int))dlsym(RTLD_DEFAULT, "vcam_stall");
  if (!resume || !stall) {
    fprintf(stderr, "camera_signals: the program has no virtual camera\n");
    return NULL;
  }
  for (;;) {
    int sig = 0;
    if (sigwait(set, &sig) != 0) continue;
    if (sig == SIGUSR1) resume(-1);
    if (sig == SIGUSR2) stall(-1, 0);
  }
  return NULL;
}

__attribute__((constructor)) static void start(void) {
  static sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &set, NULL);
  pthread_t thread;
  if (pthread_create(&thread, NULL, take_signals, &set) == 0) pthread_detach(thread);
}
