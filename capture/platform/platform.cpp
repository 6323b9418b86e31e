/* platform.cpp: POSIX and Linux services: safe standard descriptors and an
 * orderly end on a signal that removes what is staged, a child process in
 * which an untrusted reader can fail without harm, and large pages for large
 * images. The sheet has sheet.cpp, the files pluk writes files.cpp and
 * stage.cpp, and the plain file services under them all io.cpp. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "capture/platform/platform.h"
#include "capture/platform/stop.h"
#include "capture/platform/threads.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#define CHILD_SPACE (2048L << 20) /* address space a child may add to what it inherits */
#define CHILD_SLICE_MS 20         /* how often a wait for the child looks up */
#define STOP_LATE_US 700000       /* after a signal, the longest pluk may take to come round */
#define CHILD_PIPE (1 << 20)      /* bytes the pipe from the child holds, the usual most */

/* What the signal clean-up removes of one staging: paths built in full
 * before armed is set, so a handler never meets half a path. armed is an
 * atomic, not a plain flag: a session's index is rewritten on a thread of
 * its own, whose paths the loop's clean-up reads. */
typedef struct STAGING {
   std::atomic<int> armed; /* the paths below are whole and in use */
   char file[PATH_MAX];    /* the staged file, or "" */
   char owner[PATH_MAX];   /* the owner file of dir */
   char dir[PATH_MAX];     /* the private directory */
} STAGING;

static volatile pid_t child_pid = -1;          /* the running child, or -1 */
static struct timespec child_deadline;         /* when pluk stops waiting for it */
static const volatile char *child_flag;        /* gives the waits up when set */
static volatile sig_atomic_t stop_signal;      /* the signal that ends pluk, or 0 */
static volatile sig_atomic_t stop_at_once = 1; /* no library to restore yet */
static int stop_held;                          /* the signals wait for the library */
/* A picture published whose index entry is not written yet: a signal that
 * ends pluk meanwhile takes it back, so the pictures and the index agree. */
typedef struct PENDING {
   std::atomic<int> armed;     /* the fields below are whole and in use */
   char name[PATH_MAX];        /* the picture's name */
   char aside[PATH_MAX];       /* where it is moved to be compared */
   long long id[FILE_ID_SIZE]; /* the file written */
} PENDING;

static STAGING stop_staging[STOP_SLOTS]; /* what a signal removes */
static PENDING stop_pending;             /* what a signal takes back */
/* a handler may only touch atomics that never take a lock */
static_assert(std::atomic<int>::is_always_lock_free, "signal-safe flags");
static timer_t stop_timer;            /* ends pluk when it does not come round */
static int stop_timer_made;           /* whether stop_timer exists */
static unsigned char *fill_data;      /* the child's shared memory its fillers put in */
static size_t fill_size;              /* and its length in bytes */
static std::atomic<size_t> fill_next; /* where the next step a filler takes begins */

/* the signals that end pluk, cleanly; SIGPIPE is a closed standard output */
static const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

/* --- start-up and signals --------------------------------------------------- */

/* What a signal handler may do: remove the staging and kill the child. */
/* Takes the pending picture back, in a way a signal handler may: moved into
 * its private directory first, so that what is compared is what is removed;
 * a file that is not the one written goes back, and where its name is taken
 * again it stays there, and the directory's owner file goes, so that no
 * sweep removes it. */
static void stop_take_back(void)
{
   /* taken once, whichever of the handler and the timer comes first */
   if (!stop_pending.armed.exchange(0))
      return;
   if (rename(stop_pending.name, stop_pending.aside) != 0)
      return;
   struct stat st;
   const long long *id = stop_pending.id;
   if (lstat(stop_pending.aside, &st) == 0 && S_ISREG(st.st_mode)
       && (long long)st.st_dev == id[FILE_DEVICE] && (long long)st.st_ino == id[FILE_INODE]
       && (long long)st.st_size == id[FILE_SIZE] && (long long)st.st_mtim.tv_sec == id[FILE_MTIME_S]
       && (long long)st.st_mtim.tv_nsec == id[FILE_MTIME_NS])
      unlink(stop_pending.aside);
   else if (link(stop_pending.aside, stop_pending.name) == 0)
      unlink(stop_pending.aside);
   else
      stop_staging[STOP_PENDING].owner[0] = '\0';
}

static void stop_remove(void)
{
   stop_take_back();
   for (STAGING &st : stop_staging) {
      if (!st.armed.exchange(0))
         continue;
      if (st.file[0])
         unlink(st.file);
      if (st.owner[0])
         unlink(st.owner);
      rmdir(st.dir);
   }
   if (child_pid > 0)
      kill(child_pid, SIGKILL);
}

void stop_note(int slot, const char *file, const char *dir)
{
   STAGING *st = &stop_staging[slot];
   /* never while the paths are being changed */
   st->armed = 0;
   snprintf(st->file, sizeof(st->file), "%s", file ? file : "");
   snprintf(st->owner, sizeof(st->owner), "%s/" STAGE_OWNER, dir);
   snprintf(st->dir, sizeof(st->dir), "%s", dir);
   st->armed = 1;
}

void stop_forget(int slot)
{
   stop_staging[slot].armed = 0;
}

void stop_pending_note(const char *name, const char *aside, const long long id[FILE_ID_SIZE])
{
   PENDING *p = &stop_pending;
   p->armed = 0;
   snprintf(p->name, sizeof(p->name), "%s", name);
   snprintf(p->aside, sizeof(p->aside), "%s", aside);
   memcpy(p->id, id, sizeof(p->id));
   p->armed = 1;
}

void stop_pending_forget(void)
{
   stop_pending.armed = 0;
}

/* The library's exit cannot run inside a handler, so the signal is only
 * noted, and pluk ends at its next platform_signal_serve; a timer ends it
 * from here if that takes too long. */
static void stop_caught(int sig)
{
   int first = !stop_signal;
   if (first)
      stop_signal = sig;
   if (child_pid > 0)
      kill(child_pid, SIGKILL);
   if (stop_at_once) {
      stop_remove();
      _exit(128 + stop_signal);
   }
   /* armed once, so that more signals cannot put the end off; both calls
    * are safe in a handler, the whole second only where no timer was made */
   if (first) {
      struct itimerspec late = {{0, 0}, {0, STOP_LATE_US * 1000L}};
      if (!stop_timer_made || timer_settime(stop_timer, 0, &late, NULL) != 0)
         alarm(1);
   }
}

static void stop_late(int)
{
   stop_remove();
   _exit(128 + stop_signal);
}

static void stop_catch(int sig, void (*handler)(int))
{
   struct sigaction action;
   memset(&action, 0, sizeof(action));
   action.sa_handler = handler;
   /* no SA_RESTART: a wait in progress returns, to look at the flag */
   sigfillset(&action.sa_mask);
   sigaction(sig, &action, NULL);
}

/* Blocks or unblocks the signals that end pluk, in this thread and the
 * threads it starts from now on. */
static void stop_hold(int hold)
{
   sigset_t set;
   sigemptyset(&set);
   for (int sig : stop_signals)
      sigaddset(&set, sig);
   /* the library runs threads of its own by now */
   pthread_sigmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, NULL);
   stop_held = hold;
}

void platform_start(void)
{
   for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
      if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
         continue;
      /* the lowest free descriptor is this one */
      int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
         dup2(null, fd);
         close(null);
      }
   }
   for (int sig : stop_signals)
      stop_catch(sig, stop_caught);
   /* The library's start puts handlers of its own on these signals, which
    * shut it down and carry on; held until platform_catch_signals, a signal
    * never meets them. The library's threads, started meanwhile, keep them
    * blocked, so every signal comes to this thread and cuts its waits. */
   stop_hold(1);
}

void platform_catch_signals(void)
{
   struct sigevent late;
   memset(&late, 0, sizeof(late));
   late.sigev_notify = SIGEV_SIGNAL;
   late.sigev_signo = SIGALRM;
   if (!stop_timer_made)
      stop_timer_made = timer_create(CLOCK_MONOTONIC, &late, &stop_timer) == 0;
   stop_catch(SIGALRM, stop_late);
   for (int sig : stop_signals)
      stop_catch(sig, stop_caught);
   stop_at_once = 0;
   stop_hold(0);
   platform_signal_serve();
}

void platform_signal_serve(void)
{
   /* a start that never came to platform_catch_signals holds none back */
   if (stop_held)
      stop_hold(0);
   if (!stop_signal || stop_at_once)
      return;
   platform_child_stop(-1);
   stop_remove();
   /* whatever may go wrong on the way out writes no core */
   struct rlimit none = {0, 0};
   setrlimit(RLIMIT_CORE, &none);
   /* exit() runs the library's own exit, which gives the screen back */
   exit(128 + stop_signal);
}

/* --- a child process for untrusted work ----------------------------------- */

/* Bytes of address space this process holds now; 0 when that is unknown. */
static unsigned long held_address_space(void)
{
   unsigned long pages = 0;
   FILE *statm = fopen("/proc/self/statm", "r");
   if (!statm)
      return 0;
   if (fscanf(statm, "%lu", &pages) != 1)
      pages = 0;
   fclose(statm);
   return pages * (unsigned long)sysconf(_SC_PAGESIZE);
}

/* Lowers a limit, never above the hard limit already in force, which only
 * a privileged process could raise. */
static void child_limit(int resource, rlim_t soft, rlim_t hard)
{
   struct rlimit limit;
   if (getrlimit(resource, &limit) == 0 && limit.rlim_max != RLIM_INFINITY && hard > limit.rlim_max)
      hard = limit.rlim_max;
   limit.rlim_cur = soft < hard ? soft : hard;
   limit.rlim_max = hard;
   setrlimit(resource, &limit);
}

/* Puts the child on its own: nothing it does reaches the terminal, pluk's
 * handlers or a core file, and it cannot take more than its share. */
static void child_confine(int cpu_seconds, unsigned long held, pid_t parent)
{
   /* a child outliving pluk would hold its memory and processor for nothing */
   prctl(PR_SET_PDEATHSIG, SIGKILL);
   if (getppid() != parent)
      _exit(1);
   /* the inherited handlers shut down the display that pluk still uses */
   for (int s = 1; s < NSIG; s++)
      signal(s, SIG_DFL);
   sigset_t none;
   sigemptyset(&none);
   sigprocmask(SIG_SETMASK, &none, NULL);

   child_limit(RLIMIT_CORE, 0, 0);
   /* the soft limit stops a busy child; the hard one a child that ignores it */
   child_limit(RLIMIT_CPU, (rlim_t)cpu_seconds, (rlim_t)cpu_seconds + 1);
   child_limit(RLIMIT_AS, held + CHILD_SPACE, held + CHILD_SPACE);

   int null = open("/dev/null", O_RDWR);
   if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      if (null > STDERR_FILENO)
         close(null);
   }
}

int platform_child_start(int cpu_seconds, long wall_ms, int *fd)
{
   int ends[2];
   if (pipe(ends) != 0)
      return -1;
#ifdef F_SETPIPE_SZ
   /* an image comes through in fewer turns of the two processes; the
    * default stands where the system refuses */
   fcntl(ends[1], F_SETPIPE_SZ, CHILD_PIPE);
#endif
   /* measured before the fork, so the child's share comes on top of it */
   unsigned long held = held_address_space();
   pid_t parent = getpid();
   pid_t pid = fork();
   if (pid < 0) {
      close(ends[0]);
      close(ends[1]);
      return -1;
   }
   if (pid == 0) {
      close(ends[0]);
      child_confine(cpu_seconds, held, parent);
      *fd = ends[1];
      return 0;
   }
   close(ends[1]);
   child_pid = pid;
   clock_gettime(CLOCK_MONOTONIC, &child_deadline);
   child_deadline.tv_sec += wall_ms / 1000;
   child_deadline.tv_nsec += (wall_ms % 1000) * 1000000L;
   if (child_deadline.tv_nsec >= 1000000000L) {
      child_deadline.tv_sec++;
      child_deadline.tv_nsec -= 1000000000L;
   }
   *fd = ends[0];
   return 1;
}

void *platform_shared_memory(size_t size)
{
   void *data = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
   if (data == MAP_FAILED)
      return NULL;
   platform_memory_large(data, size);
   return data;
}

#define FILL_STEP (2UL << 20) /* bytes a filler puts in at a time */
#define FILL_THREADS 4        /* fillers at most: the pages come about as fast again with each */

/* A filler's thread: the next step not yet taken, from the first on, so
 * the writer behind finds the pages in place. */
static void *shared_fill_run(void *)
{
   platform_worker_begin();
#ifdef MADV_POPULATE_WRITE
   for (;;) {
      size_t at = fill_next.fetch_add(FILL_STEP, std::memory_order_relaxed);
      if (at >= fill_size)
         break;
      madvise(fill_data + at, fill_size - at < FILL_STEP ? fill_size - at : FILL_STEP,
              MADV_POPULATE_WRITE);
   }
#endif
   return NULL;
}

void platform_shared_fill(void *data, size_t size)
{
   /* shared memory comes a small page a fault, which costs as much as
    * writing the page many times over; other cores take that, in the
    * child's own page tables, while the child decodes. One core is left to
    * the child itself. */
   int threads = platform_affinity() - 1;
   threads = threads < FILL_THREADS ? threads : FILL_THREADS;
   fill_data = (unsigned char *)data;
   fill_size = size;
   fill_next.store(0, std::memory_order_relaxed);
   pthread_attr_t attr;
   /* a small image is written before a thread would have started */
   if (threads < 1 || size <= 2 * FILL_STEP || pthread_attr_init(&attr) != 0)
      return;
   if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0) {
      for (int i = 0; i < threads; i++) {
         pthread_t filler;
         if (pthread_create(&filler, &attr, shared_fill_run, NULL) != 0)
            break;
      }
   }
   pthread_attr_destroy(&attr);
}

void platform_shared_release(void *data, size_t size)
{
   munmap(data, size);
}

int platform_child_send(int fd, const void *data, size_t size)
{
   const char *at = (const char *)data;
#ifdef SPLICE_F_GIFT
   /* the pipe takes the child's pages as they are, and only pluk's read
    * copies them: an image crosses with one copy instead of two */
   while (size > 0) {
      struct iovec part = {(void *)at, size};
      ssize_t put = vmsplice(fd, &part, 1, 0);
      if (put < 0 && errno == EINTR)
         continue;
      if (put <= 0)
         return platform_file_write(fd, at, size);
      at += put;
      size -= (size_t)put;
   }
#endif
   return platform_file_write(fd, at, size);
}

int platform_child_file(const void *data, size_t size, char *path, size_t path_size)
{
   /* in memory, so neither $TMPDIR nor any folder has to be writable */
   int err;
   int fd = platform_file_memory(path, path_size, &err);
   if (fd < 0)
      return err;
   /* the descriptor stays open for the rest of the child's short life */
   return platform_file_write(fd, data, size);
}

void platform_child_leave(int status)
{
   _exit(status);
}

/* Milliseconds left before the deadline, 0 once it has passed. */
static int child_time_left(void)
{
   struct timespec now;
   clock_gettime(CLOCK_MONOTONIC, &now);
   long ms = (child_deadline.tv_sec - now.tv_sec) * 1000L
             + (child_deadline.tv_nsec - now.tv_nsec) / 1000000L;
   return ms <= 0 ? 0 : ms > 60000 ? 60000 : (int)ms;
}

void platform_child_watch(const volatile char *flag)
{
   child_flag = flag;
}

/* One read that waits no longer than the deadline: the bytes read, 0 at the
 * end of the stream, -1 on failure, when time has run out or when the
 * watched flag is set. */
static ssize_t child_read(int fd, void *data, size_t size)
{
   for (;;) {
      platform_signal_serve();
      int left = child_time_left();
      if (left == 0 || (child_flag && *child_flag))
         return -1;
      struct pollfd ready = {fd, POLLIN, 0};
      int n = poll(&ready, 1, left < CHILD_SLICE_MS ? left : CHILD_SLICE_MS);
      if (n < 0 && errno == EINTR)
         continue;
      if (n < 0)
         return -1;
      if (n == 0)
         continue;
      ssize_t got = read(fd, data, size);
      if (got < 0 && errno == EINTR)
         continue;
      return got;
   }
}

int platform_child_receive(int fd, void *data, size_t size)
{
   char *at = (char *)data;
   while (size > 0) {
      ssize_t got = child_read(fd, at, size);
      if (got <= 0)
         return 1;
      at += got;
      size -= (size_t)got;
   }
   return 0;
}

int platform_child_end(int fd)
{
   char extra;
   int result = child_read(fd, &extra, 1) == 0 ? 0 : 1;
   close(fd);
   /* the child's exit wakes pluk at once, where a sleep would wait on */
   int exited = result == 0 ? (int)syscall(SYS_pidfd_open, child_pid, 0) : -1;
   while (result == 0) {
      int status;
      pid_t done = waitpid(child_pid, &status, WNOHANG);
      if (done == child_pid) {
         child_pid = -1;
         if (exited >= 0)
            close(exited);
         return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
      }
      if (done < 0 && errno != EINTR)
         break;
      platform_signal_serve();
      int left = child_time_left();
      if (left == 0 || (child_flag && *child_flag))
         result = 1;
      else if (exited >= 0) {
         struct pollfd gone = {exited, POLLIN, 0};
         poll(&gone, 1, left < CHILD_SLICE_MS ? left : CHILD_SLICE_MS);
      }
      else {
         struct timespec pause = {0, 1000000L};
         nanosleep(&pause, NULL);
      }
   }
   if (exited >= 0)
      close(exited);
   platform_child_stop(-1);
   return 1;
}

void platform_child_stop(int fd)
{
   if (fd >= 0)
      close(fd);
   pid_t pid = child_pid;
   if (pid > 0) {
      kill(pid, SIGKILL);
      /* before the wait, so no handler signals the number once it is free */
      child_pid = -1;
      while (waitpid(pid, NULL, 0) < 0 && errno == EINTR)
         ;
   }
}

void platform_memory_large(void *data, size_t size)
{
#ifdef MADV_HUGEPAGE
   const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
   uintptr_t start = ((uintptr_t)data + page - 1) & ~(page - 1);
   uintptr_t end = ((uintptr_t)data + size) & ~(page - 1);
   if (end > start)
      madvise((void *)start, end - start, MADV_HUGEPAGE);
#else
   (void)data;
   (void)size;
#endif
}
