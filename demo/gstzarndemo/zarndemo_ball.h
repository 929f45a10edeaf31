/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The ball of videotestsrc's "ball" pattern, found in a frame's pixels: the
// demo's detector reports it, and the ball check compares a restored box
// with it.
#ifndef ZARNDEMO_BALL_H
#define ZARNDEMO_BALL_H

#include <glib.h>

struct ZarnDemoBox {
  int left, top, right, bottom; // right and bottom exclusive; empty when right <= left
};

// The box around the luma samples brighter than mid grey.
static inline ZarnDemoBox zarn_demo_bright_box(const guint8 *luma, gsize stride, int width,
                                               int height) {
  ZarnDemoBox box = {width, height, 0, 0};
  for (int y = 0; y < height; y++) {
    const guint8 *row = luma + stride * y;
    for (int x = 0; x < width; x++) {
      if (row[x] > 128) {
        box.left = MIN(box.left, x);
        box.right = MAX(box.right, x + 1);
        box.top = MIN(box.top, y);
        box.bottom = MAX(box.bottom, y + 1);
      }
    }
  }
  if (box.right <= box.left)
    return {0, 0, 0, 0};
  return box;
}

#endif
