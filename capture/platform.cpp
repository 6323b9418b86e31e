/* platform.cpp: POSIX services: entry tests that ignore links, writing a
 * picture in private so that its name appears only when it is complete, and
 * a child process in which an untrusted reader can fail without harm. */
#define _DEFAULT_SOURCE
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define CHILD_SPACE (2048L << 20) /* address space a child may add to what it inherits */

static pid_t child_pid = -1;           /* the running child, or -1 */
static struct timespec child_deadline; /* when pluk stops waiting for it */

int platform_entry_exists(const char *name)
{
   struct stat st;
   return lstat(name, &st) == 0 || errno != ENOENT;
}

int platform_stage(const char *name, char *staged, size_t size)
{
   const char *slash = strrchr(name, '/');
   const char *dot = strrchr(name, '.');
   int dir_len = slash ? (int)(slash - name) + 1 : 0;
   int n = snprintf(staged, size, "%.*s.pluk-XXXXXX", dir_len, name);
   if (n < 0 || (size_t)n >= size)
      return ENAMETOOLONG;
   if (!mkdtemp(staged))
      return errno ? errno : EIO;
   size_t used = strlen(staged);
   n = snprintf(staged + used, size - used, "/picture%s", dot ? dot : "");
   if (n < 0 || (size_t)n >= size - used) {
      rmdir(staged);
      return ENAMETOOLONG;
   }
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

/* Copies the staged file into a name created exclusively; for file systems
 * without hard links. A partial copy is removed. */
static int publish_by_copy(const char *staged, const char *name)
{
   int in = open(staged, O_RDONLY);
   if (in < 0)
      return errno;
   int out = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
   if (out < 0) {
      int err = errno;
      close(in);
      return err;
   }
   int err = 0;
   char block[65536];
   for (;;) {
      ssize_t got = read(in, block, sizeof(block));
      if (got < 0 && errno == EINTR)
         continue;
      if (got <= 0) {
         err = got < 0 ? errno : 0;
         break;
      }
      err = write_all(out, block, (size_t)got);
      if (err)
         break;
   }
   if (close(out) != 0 && !err)
      err = errno;
   close(in);
   if (err)
      unlink(name);
   return err;
}

int platform_publish(const char *staged, const char *name)
{
   /* link() never follows or replaces whatever holds the name, so a taken
    * name, a racing pluk or a planted link all come back as EEXIST. */
   if (link(staged, name) == 0)
      return 0;
   int err = errno;
   if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS || err == EXDEV
       || err == EMLINK)
      return publish_by_copy(staged, name);
   return err;
}

void platform_unstage(const char *staged)
{
   char dir[STAGED_SIZE];
   snprintf(dir, sizeof(dir), "%s", staged);
   char *slash = strrchr(dir, '/');
   unlink(staged);
   if (slash && strstr(dir, ".pluk-")) {
      *slash = '\0';
      rmdir(dir);
   }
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
static void child_confine(int cpu_seconds, unsigned long held)
{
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
   /* measured before the fork, so the child's share comes on top of it */
   unsigned long held = held_address_space();
   pid_t pid = fork();
   if (pid < 0) {
      close(ends[0]);
      close(ends[1]);
      return -1;
   }
   if (pid == 0) {
      close(ends[0]);
      child_confine(cpu_seconds, held);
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
   return write_all(fd, data, size);
}

int platform_child_file(const void *data, size_t size, char *path, size_t path_size)
{
   const char *dir = getenv("TMPDIR");
   char name[4096];
   snprintf(name, sizeof(name), "%s/pluk-XXXXXX", dir && *dir ? dir : "/tmp");
   int fd = mkstemp(name);
   if (fd < 0)
      return errno;
   unlink(name);
   int err = write_all(fd, data, size);
   if (err)
      return err;
   /* the descriptor stays open for the rest of the child's short life */
   snprintf(path, path_size, "/dev/fd/%d", fd);
   return 0;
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

/* One read that waits no longer than the deadline: the bytes read, 0 at the
 * end of the stream, -1 on failure or when time has run out. */
static ssize_t child_read(int fd, void *data, size_t size)
{
   for (;;) {
      int left = child_time_left();
      if (left == 0)
         return -1;
      struct pollfd ready = {fd, POLLIN, 0};
      int n = poll(&ready, 1, left);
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
      if (child_time_left() == 0)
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
   if (child_pid > 0) {
      kill(child_pid, SIGKILL);
      while (waitpid(child_pid, NULL, 0) < 0 && errno == EINTR)
         ;
   }
   child_pid = -1;
}
