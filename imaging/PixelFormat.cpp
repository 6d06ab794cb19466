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
    case PixelFormat::Grey16:
        return 16;
    case PixelFormat::Rgb24:
        return 24;
    case PixelFormat::Rgb32:
        return 32;
    case PixelFormat::Rgb48:
        return 48;
    case PixelFormat::RgbFloat:
        return 96;
    case PixelFormat::GreyFloat:
        return 32;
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
    return format == PixelFormat::Rgb48 || format == PixelFormat::Grey16;
}

bool IsFloat(PixelFormat format) {
    return format == PixelFormat::RgbFloat || format == PixelFormat::GreyFloat;
}

bool IsGrey(PixelFormat format) {
    return format == PixelFormat::Grey16 || format == PixelFormat::GreyFloat;
}

}  // namespace ombrix
