// Records received from the library, and the pixel work the program does on them itself:
// reading colours, making the depth a writer needs, comparing two images.
#pragma once

#include <cstdint>
#include <string>

#include "formats.h"
#include "tessoran.h"

namespace cli {

// Owns one record and releases it with deldib; error forms included, since deldib finds
// nothing to free in them.
class image {
public:
    image() = default;
    explicit image(dibst record) : record_(record), owned_(true) {}
    ~image() { reset(); }
    image(image &&other) noexcept : record_(other.record_), owned_(other.owned_) { other.owned_ = false; }
    image &operator=(image &&other) noexcept;
    image(const image &) = delete;
    image &operator=(const image &) = delete;

    const dibst &get() const { return record_; }
    bool ok() const { return owned_ && record_.pixels && record_.info; }
    const char *error_text() const { return dib_error_text(record_); }
    void reset();

private:
    dibst record_{};
    bool owned_ = false;
};

// How a picture is made ready for its format: 24-bit pictures for 8-bit formats get an adaptive
// palette of their own colours or the library's fixed halftone palette.
enum class palette_kind { adaptive, halftone };
enum class dithering { floyd_steinberg, none };

struct save_options {
    bool exact = false;       // saved at its own depth, the writer refusing what it cannot store
    palette_kind palette = palette_kind::adaptive;
    dithering dither = dithering::floyd_steinberg;
    bool auto_orient = false; // turned by a JPEG's EXIF orientation first
};

int width_of(const dibst &dib);
int height_of(const dibst &dib);
int bits_of(const dibst &dib);

// The colour 0x00RRGGBB at (x, y), y from the top; the palette entry's colour for 1, 4 and 8
// bits. Coordinates must lie inside the image.
uint32_t colour_at(const dibst &dib, int x, int y);

// Writes a 24-bit colour 0x00RRGGBB, or a palette index at 8 bits, at (x, y).
void put_pixel(const dibst &dib, int x, int y, uint32_t value);

// A copy of a 1-, 4- or 8-bit image at 8 bits with the same colours, or at 24 bits.
image expand(const dibst &source, int bits);

// What a save of `source` as `target` needs. `use` is the record to pass to SaveDib: the
// source, or `holder` when a converted copy was made. Notes say what was changed; false when
// a needed copy could not be made (the reason is in `problem`).
bool adapt_for(const dibst &source, const format &target, const save_options &save, image &holder, const dibst *&use,
               std::string &problem);

struct comparison {
    bool same_size = false;   // same width and height, both at depths 1, 4, 8 or 24
    long differing = 0;       // pixels whose colour differs
    double mean_error = 0.0;  // mean absolute difference per channel, 0..255
};
comparison compare(const dibst &a, const dibst &b);

} // namespace cli
