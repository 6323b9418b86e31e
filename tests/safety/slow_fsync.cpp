/* slow_fsync.cpp: an LD_PRELOAD shim for the tests that makes every fsync()
 * take PLUK_SHIM_FSYNC_MS milliseconds (default 3000) before it runs, as a
 * slow disk does, so that a rewrite of the index is caught in the middle. A
 * signal does not cut the pause short. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <unistd.h>

extern "C" int fsync(int fd)
{
   const char *ms = getenv("PLUK_SHIM_FSYNC_MS");
   long wait_ms = ms ? atol(ms) : 3000;
   struct timespec left = {wait_ms / 1000, (wait_ms % 1000) * 1000000L};
   while (nanosleep(&left, &left) != 0 && errno == EINTR)
      ;
   int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
   return real(fd);
}
