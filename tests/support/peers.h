// Running installed peer programs from tests (Linux only): whether a tool is there, a shell
// command's standard output, and the pixels of a binary PPM (P6) as red, green, blue triples.
#pragma once

#ifndef _WIN32
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testing_support
{

inline bool have_tool(const char *name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Standard output of a shell command, or false when it fails.
inline bool run_command(const std::string &command, std::vector<uint8_t> *out)
{
    FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return false;
    out->clear();
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out->insert(out->end(), buffer, buffer + n);
    return pclose(pipe) == 0;
}

inline std::string shell_quote(const std::string &path)
{
    return "'" + path + "'";
}

// A P6 file of maxval 255: its size and its pixels. False for anything else.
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
    if (file.size() < 2 || file[0] != 'P' || file[1] != '6')
        return false;
    p = 2;
    if (!number(&image->width) || !number(&image->height) || !number(&maxval) || maxval != 255)
        return false;
    ++p; // the one whitespace byte before the pixels
    size_t bytes = size_t(image->width) * size_t(image->height) * 3;
    if (file.size() - p < bytes)
        return false;
    image->rgb.assign(file.begin() + p, file.begin() + p + bytes);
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
#endif
