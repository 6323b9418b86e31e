/* threads.cpp: the cores the process may use and the signals of
 * its worker threads, through the system's calls. */
#include "capture/platform/threads.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

int platform_affinity(void)
{
   /* which a container or taskset may hold below the machine's */
   cpu_set_t set;
   CPU_ZERO(&set);
   if (sched_getaffinity(0, sizeof(set), &set) != 0)
      return 1;
   int n = CPU_COUNT(&set);
   return n > 0 ? n : 1;
}

int platform_cores(void)
{
   /* under a limit on the address space every thread takes a stack and a
    * heap of its own from it, which the work itself may need */
   struct rlimit space;
   if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
      return 1;
   return platform_affinity();
}

void platform_workers_prepare(void)
{
   /* A heap of their own per thread would reserve tens of megabytes of
    * address space each, and keep what they freed for no one; the workers
    * ask for next to nothing. */
   mallopt(M_ARENA_MAX, 1);
   /* Large blocks stay mapped apart from the heap whatever was freed
    * before, so that the lists the workers filled give their memory back
    * as each is let go, not only at the end. */
   mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void platform_worker_begin(void)
{
   sigset_t all;
   sigfillset(&all);
   pthread_sigmask(SIG_BLOCK, &all, NULL);
}
