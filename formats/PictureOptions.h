#pragma once

namespace ombrix {

// How a picture is written as JPEG.
struct JpegOptions {
    int quality = 75;  // 1 to 100
    bool progressive = false;
};

}  // namespace ombrix
