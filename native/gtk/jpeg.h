#pragma once
// JPEG pictures of captured pages, written by libjpeg-turbo from cairo image surfaces.
#include <cairo.h>

#include <string>

namespace qm::gtk {

// The opaque image (ARGB32 or RGB24 image surface; alpha ignored) as a baseline JPEG at `quality`
// (0 to 1, the compression factor); empty when the surface is not such an image or the encoder fails.
std::string encode_jpeg(cairo_surface_t* image, double quality);

// A rectangle in pixels.
struct Box {
  double x = 0, y = 0, width = 0, height = 0;
};

// A new opaque white image of width x height pixels; nullptr when it cannot be made.
cairo_surface_t* white_image(int width, int height);
// Draws the `from` part of `source` scaled into the `to` part of `target` with cairo's best filter.
bool draw_scaled(cairo_surface_t* target, cairo_surface_t* source, Box from, Box to);

}  // namespace qm::gtk
