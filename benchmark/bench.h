/* bench.h: what the files of the benchmark share: its mode, its table, the
 * count of disagreements, the images its cases are measured on and the few
 * measures every case takes the same way. Every file times through timing.h,
 * so that all figures of the table are taken the same way. */
#ifndef PLUK_BENCH_H
#define PLUK_BENCH_H

#include "capture/capture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/* One line of the table. */
struct BENCH_ROW {
   const char *name;
   int w, h;
   double pluk, peer, floor; /* milliseconds; peer < 0 when there is none */
   BOX box;                  /* the box pluk found */
   int runs;                 /* rounds behind the row's figures */
   double blob_rows;         /* ms to read the rows of the box pluk found; 0 when not timed */
};

extern int bench_small;      /* --small: tiny images, results checked, times ignored */
extern int bench_mismatches; /* results that disagree with the peer or the truth */

/* bench_row_add: puts a measured row at the end of the table; its ratio line
 * is printed with the others. */
void bench_row_add(const BENCH_ROW &row);

/* bench_read_pass: one read of n bytes from pixels, in the widest vectors
 * the machine has, ORed (floors.cpp): the floor of any work that must look
 * at every pixel. Returns the OR, for the caller to keep where the compiler
 * cannot drop the pass. */
uint64_t bench_read_pass(const unsigned char *pixels, size_t n);

/* bench_read_unit: the name of the vectors bench_read_pass reads in. */
const char *bench_read_unit(void);

/* bench_open_floor: the least that opening the sheet at path costs: its
 * bytes read into fresh memory, and for PCX and PNG their plain decode into
 * fresh memory too (open_floors.cpp). The decoded pixels, w x h, go into
 * *pixels when it is given (none for an uncompressed file). Returns 0, or 1
 * when the file could not be read or decoded. */
int bench_open_floor(const char *path, std::vector<unsigned char> *pixels);

/* bench_process: times the real program end to end (bench_process.cpp),
 * prints its table, and returns the number of runs that failed or made the
 * wrong files; small: small sheets, whose times mean nothing. */
int bench_process(int small);

/* bench_index: times a screen session's rewrite of a large index of cuts
 * (bench_index.cpp), prints its table, and returns the number of cases
 * that failed; small: a smaller index. */
int bench_index(int small);

/* bench_status_bytes: a field of /proc/self/status given in kB ("VmRSS:",
 * "VmHWM:"), in bytes; 0 when the kernel does not tell. */
size_t bench_status_bytes(const char *field);

/* bench_peak_reset: lets the peak resident set (VmHWM) start again from the
 * current one. Returns 0, or non-zero when the kernel does not allow it. */
int bench_peak_reset(void);

/* --- images ----------------------------------------------------------------
 * All are w x h 8-bit memory bitmaps whose rows are one block, so that OpenCV
 * and the floors can see them as one array; the same arguments give the same
 * pixels in every file. pages says how the pixels are mapped: */
#define IMAGE_PAGES_PLAIN 0 /* as any allocation is */
#define IMAGE_PAGES_LARGE 1 /* as pluk's loaded sheets are: large pages where offered */

#define SHEET_PITCH 128 /* image_sheet: one blob per 128 x 128 cell */
#define SHEET_BLOB 100  /* the blob's width and height */
#define SHEET_EDGE 14   /* blank pixels between a cell's corner and its blob */

/* image_new: all zero; a bitmap that cannot be made ends the bench with 2. */
BITMAP *image_new(int w, int h, int pages);
/* image_full: every pixel non-zero, with varied values. */
BITMAP *image_full(int w, int h, int pages);
/* image_serpentine: one corridor, 1 pixel wide, down every even column and
 * up the next, the ends joined through the odd column between them: one
 * region of runs one pixel long. */
BITMAP *image_serpentine(int w, int h, int pages);
/* image_noise: 55% of the pixels non-zero, from a fixed seed. */
BITMAP *image_noise(int w, int h, int pages);
/* image_specks: 20% of the pixels non-zero, from the same seed: specks, most
 * of them regions of their own, the most regions of any density. */
BITMAP *image_specks(int w, int h, int pages);
/* image_dots: a pixel on every second column of every second row: as many
 * regions as an image can hold, each of one pixel. */
BITMAP *image_dots(int w, int h, int pages);
/* image_sheet: a sprite sheet: in every cell a disc of SHEET_BLOB pixels
 * across with a square hole, so that its rows hold one or two runs. */
BITMAP *image_sheet(int w, int h, int pages);
/* image_sparse: five pixels near the centre, the rest zero. */
BITMAP *image_sparse(int w, int h, int pages);
/* image_sprites: 640 x 400, 1000 small sprites, 40 across and 25 down in
 * cells of 16 x 16, each a different shape made of two parts touching at a
 * corner. */
BITMAP *image_sprites(int pages);

#endif
