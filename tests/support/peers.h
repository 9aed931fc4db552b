// The pictures peer programs read and write: the pixels of a binary PPM (P6) or PGM (P5) as
// red, green, blue triples, and a PPM built from them. The programs themselves run through
// support.h's peer_installed, run_peer and quoted (Linux only); the files they left behind are
// read on every build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support
{

// A P6 or P5 file of maxval 255: its size and its pixels (a grey sample as three equal
// channels). False for anything else.
struct ppm_image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

inline bool parse_ppm(const std::vector<uint8_t> &file, ppm_image *image)
{
    size_t p = 0;
    auto number = [&](int *value) {
        while (p < file.size() &&
               (file[p] == ' ' || file[p] == '\n' || file[p] == '\r' || file[p] == '\t' || file[p] == '#')) {
            if (file[p] == '#')
                while (p < file.size() && file[p] != '\n')
                    ++p;
            else
                ++p;
        }
        if (p >= file.size() || file[p] < '0' || file[p] > '9')
            return false;
        *value = 0;
        while (p < file.size() && file[p] >= '0' && file[p] <= '9')
            *value = *value * 10 + (file[p++] - '0');
        return true;
    };
    int maxval = 0;
    if (file.size() < 2 || file[0] != 'P' || (file[1] != '6' && file[1] != '5'))
        return false;
    const size_t channels = file[1] == '6' ? 3 : 1;
    p = 2;
    if (!number(&image->width) || !number(&image->height) || !number(&maxval) || maxval != 255)
        return false;
    ++p; // the one whitespace byte before the pixels
    size_t bytes = size_t(image->width) * size_t(image->height) * channels;
    if (p > file.size() || file.size() - p < bytes)
        return false;
    image->rgb.clear();
    if (channels == 3)
        image->rgb.assign(file.begin() + p, file.begin() + p + bytes);
    else
        for (size_t i = 0; i < bytes; ++i)
            image->rgb.insert(image->rgb.end(), 3, file[p + i]);
    return true;
}

inline std::vector<uint8_t> make_ppm(int width, int height, const std::vector<uint8_t> &rgb)
{
    std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), rgb.begin(), rgb.end());
    return out;
}

} // namespace testing_support
