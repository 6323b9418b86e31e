/* label_strip.h: what label.cpp offers the labelling in strips on threads
 * (label_strips.cpp): the labelling of a band of rows on its own, what it
 * leaves for joining bands at their seams, the joining of two regions'
 * figures, and the single sweep of the whole sheet. */
#ifndef PLUK_LABEL_STRIP_H
#define PLUK_LABEL_STRIP_H

#include "capture/cuts/cuts.h"

#include <cstdint>
#include <vector>

/* A run of one row: its first and last pixels and its provisional region. */
struct LABEL_RUN {
   int left, right;
   int node;
};

/* A band of rows labelled on its own. Its provisional regions are made in
 * the raster order of their first pixels, so a strip's come before those of
 * every strip below it. */
struct LABEL_STRIP {
   int top, bottom;                  /* its rows, bottom excluded */
   std::vector<int> parents;         /* per provisional region: its parent, itself for a root */
   std::vector<CUT> nodes;           /* a cut per provisional region */
   std::vector<LABEL_RUN> first_row; /* the runs of row top, as labelled */
   std::vector<LABEL_RUN> last_row;  /* the runs of row bottom - 1, as labelled */
   std::vector<LABEL_RUN> rows;      /* room for the runs of two rows */
   std::vector<uint64_t> words;      /* room for the pixels of two rows, 64 a word */
   int failed;                       /* set when it ran out of memory */
};

/* label_strip_prepare: takes all the room that labelling the rows top to
 * bottom of a sheet w wide needs, so that the sweep itself, on whatever
 * thread, asks for memory only where the lists could not be promised it.
 * Throws std::bad_alloc. */
void label_strip_prepare(LABEL_STRIP *strip, int w);

/* label_strip_sweep: labels the rows of a prepared strip into its lists.
 * Throws std::bad_alloc. */
void label_strip_sweep(LABEL_STRIP *strip);

/* label_strip_root: the root of provisional region a of strip. */
int label_strip_root(LABEL_STRIP *strip, int a);

/* label_figures_join: puts the figures of the region whose cut is b into
 * the cut a, of a region whose first pixel in raster order comes first. */
void label_figures_join(CUT *a, const CUT *b);

/* label_sweep: the single sweep: one cut for every region of shape_bitmap
 * into *cuts, in raster order of their first pixels. Throws
 * std::bad_alloc. */
void label_sweep(std::vector<CUT> *cuts);

#endif
