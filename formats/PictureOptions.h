#pragma once

#include <string>

namespace ombrix {

// How a picture is written as JPEG.
struct JpegOptions {
    int quality = 75;  // 1 to 100
    bool progressive = false;
};

// What is known of a result beyond its pixels, for the writers whose formats
// can keep it. Its depth is the bitmap's own pixel format.
struct ResultFacts {
    int framesCombined = 0;  // 0: not known to be a run's result
    std::string method;      // as the work log names it: "clipped, kappa 3.00, iterations 5"
    std::string program;     // the program and its version
};

}  // namespace ombrix
