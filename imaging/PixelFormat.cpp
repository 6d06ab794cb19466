#include "PixelFormat.h"

namespace ombrix {

int BitsPerPixel(PixelFormat format) {
    switch (format) {
    case PixelFormat::Indexed1:
        return 1;
    case PixelFormat::Indexed4:
        return 4;
    case PixelFormat::Indexed8:
        return 8;
    case PixelFormat::Rgb555:
    case PixelFormat::Rgb565:
        return 16;
    case PixelFormat::Rgb24:
        return 24;
    case PixelFormat::Rgb32:
        return 32;
    case PixelFormat::Rgb48:
        return 48;
    }
    return 0;
}

int BgrPixelBytes(PixelFormat format) {
    switch (format) {
    case PixelFormat::Rgb24:
        return 3;
    case PixelFormat::Rgb32:
        return 4;
    default:
        return 0;
    }
}

bool IsIndexed(PixelFormat format) {
    return format == PixelFormat::Indexed1 || format == PixelFormat::Indexed4 || format == PixelFormat::Indexed8;
}

bool IsWide(PixelFormat format) {
    return format == PixelFormat::Rgb48;
}

}  // namespace ombrix
