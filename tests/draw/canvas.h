// A small image for the drawing tests, released when the test ends, with its pixels as text.
#pragma once

#include <string>
#include <vector>

#include "tessoran.h"

namespace draw_test {

struct Canvas {
    dibst dib;
    int width, height;

    Canvas(int w, int h, int bits = 8) : dib(newdib(w, h, bits, nullptr, 0)), width(w), height(h) {}
    ~Canvas() { deldib(dib); }
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    size_t bytes() const { return size_t(dib.stride) * size_t(height); }

    // One string per row from the top: '#' where getpixel is non-zero, '.' elsewhere.
    std::vector<std::string> picture() const
    {
        std::vector<std::string> rows;
        for (int y = 0; y < height; ++y) {
            std::string row;
            for (int x = 0; x < width; ++x)
                row += getpixel(dib, x, y) ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }
};

} // namespace draw_test
