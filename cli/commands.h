// The four commands. Each returns the program's exit status.
#pragma once

#include <string>
#include <vector>

#include "formats.h"
#include "host.h"

namespace cli {

enum status { done = 0, input_failed = 1, usage_error = 2, output_failed = 3 };

struct convert_options {
    std::string in, out;
    const format *in_type = nullptr;  // null: from IN's name
    const format *out_type = nullptr; // null: from OUT's name
    int quality = -1;                 // -1: the library's setting
    bool exact = false;
};

struct info_options {
    std::vector<std::string> files;
    const format *in_type = nullptr;
    bool json = false;
};

struct halftone_options {
    std::string in, out;
    const format *in_type = nullptr;
    const format *out_type = nullptr;
    int width = 0, height = 0; // 0: the source's size
    bool exact = false;
};

int run_convert(session &host, const convert_options &options);
int run_info(session &host, const info_options &options);
int run_halftone(session &host, const halftone_options &options);
int run_demo(session &host, const std::string &folder);

} // namespace cli
