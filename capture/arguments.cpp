/* arguments.cpp: the start-up state of the capture module and the command
 * line that fills it. */
#include "capture.h"

#include <cstdio>
#include <cstring>

PALETTE source_palette;          /* filled by the loader with the image */
BITMAP *source_bitmap = NULL;    /* the image pictures are cut from */
char result_prefix[PREFIX_SIZE]; /* "res" unless given */
char result_type[TYPE_SIZE];     /* "bmp" unless given */

/* Copies arg into a field of size bytes; non-zero when it does not fit. */
static int argument_copy(char *field, size_t size, const char *arg)
{
   if (strlen(arg) >= size)
      return 1;
   strcpy(field, arg);
   return 0;
}

int read_arguments(int argc, char **argv)
{
   /* a name cut short would silently differ from the one asked for */
   if (argument_copy(result_prefix, sizeof(result_prefix), argc >= 3 ? argv[2] : "res")) {
      fprintf(stderr, "Result prefix is longer than 7 characters\n");
      return -1;
   }
   if (argument_copy(result_type, sizeof(result_type), argc >= 4 ? argv[3] : "bmp")) {
      fprintf(stderr, "Result type is longer than 3 characters\n");
      return -1;
   }
   return 0;
}
