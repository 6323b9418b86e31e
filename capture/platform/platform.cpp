/* platform.cpp: POSIX and Linux services: safe standard descriptors and an
 * orderly end on a signal, opening the sheet without blocking, entry tests
 * that ignore links, writing a picture in private so that its name appears
 * only when it is complete, and a child process in which an untrusted
 * reader can fail without harm, and large pages for large images. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "capture/platform/platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#define CHILD_SPACE (2048L << 20) /* address space a child may add to what it inherits */
#define CHILD_SLICE_MS 20         /* how often a wait for the child looks up */
#define STOP_LATE_US 700000       /* after a signal, the longest pluk may take to come round */
#define STAGE_MARK ".pluk-"       /* how a staging directory's name starts */
#define CHILD_PIPE (1 << 20)      /* bytes the pipe from the child holds, the usual most */

static volatile pid_t child_pid = -1;          /* the running child, or -1 */
static struct timespec child_deadline;         /* when pluk stops waiting for it */
static const volatile char *child_flag;        /* gives the waits up when set */
static volatile sig_atomic_t stop_signal;      /* the signal that ends pluk, or 0 */
static volatile sig_atomic_t stop_at_once = 1; /* no library to restore yet */
static int stop_held;                          /* the signals wait for the library */
static volatile sig_atomic_t stop_staged;      /* the two below hold a staging */
static char stop_file[STAGED_SIZE];            /* the staged picture */
static char stop_dir[STAGED_SIZE];             /* and its private directory */
static timer_t stop_timer;                     /* ends pluk when it does not come round */
static int stop_timer_made;                    /* whether stop_timer exists */

/* the signals that end pluk, cleanly */
static const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

/* --- start-up and signals --------------------------------------------------- */

/* What a signal handler may do: remove the staging and kill the child. */
static void stop_remove(void)
{
   if (stop_staged) {
      stop_staged = 0;
      unlink(stop_file);
      rmdir(stop_dir);
   }
   if (child_pid > 0)
      kill(child_pid, SIGKILL);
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

/* --- the sheet -------------------------------------------------------------- */

FILE *platform_regular_open(const char *path, int *fd)
{
   /* Opening a FIFO or a device could wait for ever; nothing waits with
    * O_NONBLOCK, and fstat then tells what was opened. */
   int d = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
   if (d < 0)
      return NULL;
   struct stat st;
   int flags = fcntl(d, F_GETFL);
   if (fstat(d, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0
       || fcntl(d, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      int err = fstat(d, &st) == 0 && !S_ISREG(st.st_mode) ? EINVAL : errno;
      close(d);
      errno = err;
      return NULL;
   }
   FILE *f = fdopen(d, "rb");
   if (!f) {
      close(d);
      return NULL;
   }
   *fd = d;
   return f;
}

int platform_sheet_path(int fd, char *path, size_t size)
{
   int n = snprintf(path, size, "/proc/self/fd/%d", fd);
   return n < 0 || (size_t)n >= size;
}

/* --- pictures ---------------------------------------------------------------- */

int platform_entry_exists(const char *name)
{
   struct stat st;
   return lstat(name, &st) == 0 || errno != ENOENT;
}

/* The process that made a staging directory of this name, or 0 when the
 * name is not one. */
static long stage_owner(const char *entry)
{
   if (strncmp(entry, STAGE_MARK, strlen(STAGE_MARK)))
      return 0;
   char *end;
   long pid = strtol(entry + strlen(STAGE_MARK), &end, 10);
   return pid > 0 && *end == '-' && strlen(end) == 7 ? pid : 0;
}

/* Empties and removes the directory entry inside the directory dir, when it
 * is a real directory of this user's; nothing inside it is followed. */
static void stage_remove(int dir, const char *entry)
{
   struct stat before, st;
   if (fstatat(dir, entry, &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(before.st_mode)
       || before.st_uid != geteuid())
      return;
   int fd = openat(dir, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   if (fd < 0)
      return;
   /* the entry may have been swapped since it was looked at */
   if (fstat(fd, &st) != 0 || st.st_dev != before.st_dev || st.st_ino != before.st_ino) {
      close(fd);
      return;
   }
   DIR *d = fdopendir(fd);
   if (!d) {
      close(fd);
      return;
   }
   while (struct dirent *e = readdir(d)) {
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
         unlinkat(fd, e->d_name, 0); /* removes a link, never what it names */
   }
   closedir(d);
   unlinkat(dir, entry, AT_REMOVEDIR);
}

void platform_sweep(const char *name)
{
   const char *slash = strrchr(name, '/');
   char dir_name[STAGED_SIZE];
   int n = slash ? snprintf(dir_name, sizeof(dir_name), "%.*s", (int)(slash - name) + 1, name)
                 : snprintf(dir_name, sizeof(dir_name), ".");
   if (n < 0 || (size_t)n >= sizeof(dir_name))
      return;
   DIR *d = opendir(dir_name);
   if (!d)
      return;
   while (struct dirent *e = readdir(d)) {
      long pid = stage_owner(e->d_name);
      /* a process that cannot be signalled for want of permission lives */
      if (pid && pid != (long)getpid() && kill((pid_t)pid, 0) != 0 && errno == ESRCH)
         stage_remove(dirfd(d), e->d_name);
   }
   closedir(d);
}

int platform_stage(const char *name, char *staged, size_t size)
{
   const char *slash = strrchr(name, '/');
   const char *dot = strrchr(name, '.');
   int dir_len = slash ? (int)(slash - name) + 1 : 0;
   /* the owner's number lets a later pluk clear what a killed one left */
   int n = snprintf(staged, size, "%.*s" STAGE_MARK "%ld-XXXXXX", dir_len, name, (long)getpid());
   if (n < 0 || (size_t)n >= size || (size_t)n >= sizeof(stop_dir))
      return ENAMETOOLONG;
   if (!mkdtemp(staged))
      return errno ? errno : EIO;
   size_t used = strlen(staged);
   n = snprintf(staged + used, size - used, "/picture%s", dot ? dot : "");
   if (n < 0 || (size_t)n >= size - used) {
      rmdir(staged);
      return ENAMETOOLONG;
   }
   /* a signal handler removes these; never while they are being changed */
   stop_staged = 0;
   memcpy(stop_dir, staged, used);
   stop_dir[used] = '\0';
   snprintf(stop_file, sizeof(stop_file), "%s", staged);
   stop_staged = 1;
   return 0;
}

/* Writes all size bytes to fd. Returns 0, or the error number of the
 * failure. */
static int write_all(int fd, const void *data, size_t size)
{
   const char *at = (const char *)data;
   while (size > 0) {
      ssize_t put = write(fd, at, size);
      if (put < 0 && errno == EINTR)
         continue;
      if (put <= 0)
         return put < 0 ? errno : EIO;
      at += put;
      size -= (size_t)put;
   }
   return 0;
}

static int lacks_links(int err)
{
   return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK;
}

int platform_publish(const char *staged, const char *name)
{
   /* a picture being written when a signal came is not published */
   platform_signal_serve();
   /* link() never follows or replaces whatever holds the name, so a taken
    * name, a racing pluk or a planted link all come back as EEXIST. */
   if (link(staged, name) == 0)
      return 0;
   int err = errno;
   if (!lacks_links(err))
      return err;
   /* The whole file moves in one step and, like the link, never replaces
    * an entry; a copy could leave half a picture under the name. */
   if (renameat2(AT_FDCWD, staged, AT_FDCWD, name, RENAME_NOREPLACE) == 0)
      return 0;
   int moved = errno;
   return moved == EEXIST ? EEXIST : moved == EINVAL || lacks_links(moved) ? err : moved;
}

void platform_unstage(const char *staged)
{
   char dir[STAGED_SIZE];
   snprintf(dir, sizeof(dir), "%s", staged);
   char *slash = strrchr(dir, '/');
   stop_staged = 0;
   unlink(staged);
   if (slash && strstr(dir, STAGE_MARK)) {
      *slash = '\0';
      rmdir(dir);
   }
}

int platform_file_create(const char *path, int *err)
{
   int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
   *err = fd < 0 ? errno : 0;
   return fd;
}

int platform_file_write(int fd, const void *data, size_t size)
{
   return write_all(fd, data, size);
}

int platform_file_memory(char *path, size_t size, int *err)
{
   int fd = memfd_create("pluk-picture", MFD_CLOEXEC);
   *err = fd < 0 ? errno : 0;
   if (fd >= 0 && platform_sheet_path(fd, path, size)) {
      close(fd);
      *err = ENAMETOOLONG;
      return -1;
   }
   return fd;
}

int platform_file_copy(int from, int to)
{
   char block[65536];
   for (off_t at = 0;;) {
      ssize_t got = pread(from, block, sizeof(block), at);
      if (got < 0 && errno == EINTR)
         continue;
      if (got <= 0)
         return got < 0 ? errno : 0;
      int err = write_all(to, block, (size_t)got);
      if (err)
         return err;
      at += got;
   }
}

int platform_file_close(int fd)
{
   return close(fd) == 0 ? 0 : errno;
}

FILE *platform_memory_stream(unsigned char *data, size_t size)
{
   return fmemopen(data, size, "r+b");
}

/* --- the identity of a written file --------------------------------------- */

int platform_identify(const char *name, long long id[FILE_ID_SIZE])
{
   struct stat st;
   if (lstat(name, &st) != 0)
      return errno;
   if (!S_ISREG(st.st_mode))
      return EINVAL;
   id[FILE_DEVICE] = (long long)st.st_dev;
   id[FILE_INODE] = (long long)st.st_ino;
   id[FILE_SIZE] = (long long)st.st_size;
   id[FILE_MTIME_S] = (long long)st.st_mtim.tv_sec;
   id[FILE_MTIME_NS] = (long long)st.st_mtim.tv_nsec;
   return 0;
}

/* Whether path is still the regular file that id describes. */
static int file_is(const char *path, const long long id[FILE_ID_SIZE])
{
   long long now[FILE_ID_SIZE];
   return platform_identify(path, now) == 0 && memcmp(now, id, sizeof(now)) == 0;
}

int platform_remove_same(const char *name, const long long id[FILE_ID_SIZE])
{
   char staged[STAGED_SIZE];
   if (!file_is(name, id) || platform_stage(name, staged, sizeof(staged)) != 0)
      return 1;
   /* Once moved, the file can no longer be swapped under us: what is
    * compared is what is removed. */
   if (rename(name, staged) != 0) {
      platform_unstage(staged);
      return 1;
   }
   if (file_is(staged, id)) {
      platform_unstage(staged);
      return 0;
   }
   /* changed in the moment between the two looks: it goes back, never over
    * a newcomer; where it cannot, it stays in the private directory */
   if (link(staged, name) == 0
       || (errno != EEXIST && !platform_entry_exists(name) && rename(staged, name) == 0))
      platform_unstage(staged);
   return 1;
}

void platform_unstage_file(const char *staged)
{
   unlink(staged);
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
         return write_all(fd, at, size);
      at += put;
      size -= (size_t)put;
   }
#endif
   return write_all(fd, at, size);
}

int platform_child_file(const void *data, size_t size, char *path, size_t path_size)
{
   /* in memory, so neither $TMPDIR nor any folder has to be writable */
   int err;
   int fd = platform_file_memory(path, path_size, &err);
   if (fd < 0)
      return err;
   /* the descriptor stays open for the rest of the child's short life */
   return write_all(fd, data, size);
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
   while (result == 0) {
      int status;
      pid_t done = waitpid(child_pid, &status, WNOHANG);
      if (done == child_pid) {
         child_pid = -1;
         return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
      }
      if (done < 0 && errno != EINTR)
         break;
      platform_signal_serve();
      if (child_time_left() == 0 || (child_flag && *child_flag))
         result = 1;
      else {
         struct timespec pause = {0, 1000000L};
         nanosleep(&pause, NULL);
      }
   }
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

/* --- the index of cuts: one whole rewrite at a time ------------------------ */

int platform_lock(const char *path, int *fd)
{
   int f = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
   /* a lock needs no write access, so a lock file left by another user serves */
   if (f < 0 && (errno == EACCES || errno == EROFS)) {
      int err = errno;
      f = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (f < 0)
         return err; /* the reason it could not be made, not that it is missing */
   }
   if (f < 0)
      return errno;
   while (flock(f, LOCK_EX) != 0) {
      if (errno != EINTR) {
         int err = errno;
         close(f);
         return err;
      }
   }
   *fd = f;
   return 0;
}

void platform_unlock(int fd)
{
   /* closing the last descriptor of the open file releases its lock */
   close(fd);
}

int platform_replace(const char *path, const void *data, size_t size)
{
   const char *slash = strrchr(path, '/');
   int dir_len = slash ? (int)(slash - path) + 1 : 0;
   char temp[4096];
   int n = snprintf(temp, sizeof(temp), "%.*s.%s.XXXXXX", dir_len, path, path + dir_len);
   if (n < 0 || (size_t)n >= sizeof(temp))
      return ENAMETOOLONG;
   /* the new file takes the old one's permissions, or what a plain create
    * would give it; mkstemp's private 0600 would hide it from a web server */
   struct stat st;
   mode_t mode;
   if (stat(path, &st) == 0)
      mode = st.st_mode & 07777;
   else {
      mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
   }
   int fd = mkstemp(temp);
   if (fd < 0)
      return errno;
   int err = fchmod(fd, mode) != 0 ? errno : 0;
   if (!err)
      err = write_all(fd, data, size);
   /* the data reaches the disk before the name does, so a crash after the
    * rename cannot leave the name on an empty file */
   if (!err && fsync(fd) != 0)
      err = errno;
   if (close(fd) != 0 && !err)
      err = errno;
   if (!err && rename(temp, path) != 0)
      err = errno;
   if (err) {
      unlink(temp);
      return err;
   }
   char dir[4096];
   snprintf(dir, sizeof(dir), "%.*s", dir_len ? dir_len : 1, dir_len ? path : ".");
   int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (d >= 0) {
      /* the rename is already visible; this only makes it last a crash */
      fsync(d);
      close(d);
   }
   return 0;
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
