#pragma once

#include <QSize>
#include <QString>

#include <filesystem>

namespace ombrix {

// What the input list tells of a frame's file beside its name, read from the
// file's headers alone: cheap enough for a list of hundreds of files.
struct FrameFacts {
    QSize size;            // in pixels
    QString format;        // the format's usual name ("PNG")
    int bitsPerPixel = 0;  // of the bitmap its reader gives
    // Why the headers could not be read ("<file>: <reason>"), as a run would
    // say it; the other fields are then empty.
    QString failure;
};

// Reads path's headers as a run checks them at the file's turn. Never throws.
FrameFacts ReadFrameFacts(const std::filesystem::path& path);

}  // namespace ombrix
