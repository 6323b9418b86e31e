/* one_cut_floor.cpp: the floor of one process per cut: a process that
 * reads the whole sheet with read() and writes one file of the picture's
 * size from its bytes with open, write and close, and does nothing else.
 * Usage: pluk_one_cut_floor SHEET OUT BYTES. */
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
   if (argc != 4)
      return 2;
   int fd = open(argv[1], O_RDONLY);
   struct stat st;
   if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0)
      return 1;
   char *sheet = (char *)malloc((size_t)st.st_size);
   if (!sheet || read(fd, sheet, (size_t)st.st_size) != st.st_size)
      return 1;
   close(fd);
   size_t left = strtoul(argv[3], NULL, 10);
   int out = open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0644);
   if (out < 0)
      return 1;
   while (left > 0) {
      size_t n = left < (size_t)st.st_size ? left : (size_t)st.st_size;
      if (write(out, sheet, n) != (ssize_t)n)
         return 1;
      left -= n;
   }
   return close(out) != 0;
}
