// An open image file's pixels read in bands of rows, from scanline and tiled files alike. For
// plates' own sources: it speaks the image library's types.
#ifndef LDW_SHOT_FILE_ROWS_H
#define LDW_SHOT_FILE_ROWS_H

#include <cstddef>

#include <OpenImageIO/imageio.h>

namespace ldw {

// The rows of a band of about `pixels` pixels of the part `spec` describes, at least one: whole
// tiles of a tiled file (its bands start on tile rows), so a band may be larger.
int rows_per_band(const OIIO::ImageSpec& spec, std::size_t pixels);

// Rows [y, y_end) of the data window (counted from its top) of part `part` of `in`, whose spec is
// `spec`, every channel in `transfer`, pixel after pixel in the file's channel order, into
// `buffer`. y is a multiple of rows_per_band(spec, ...) and y_end that band's end or the height. A
// scanline file that holds every channel in `transfer` is read straight into `buffer`; others are
// converted by the image library. False with the reader's error set when the file fails.
// With `chbegin`, `chend`, channels [chbegin, chend) alone.
bool read_band(OIIO::ImageInput& in, int part, const OIIO::ImageSpec& spec, int y, int y_end,
               OIIO::TypeDesc transfer, void* buffer, int chbegin = 0, int chend = -1);

}  // namespace ldw

#endif
