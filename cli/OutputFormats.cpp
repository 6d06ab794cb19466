#include "OutputFormats.h"

#include <algorithm>

namespace ombrix {
namespace {

// ASCII only: the program sets the user's locale, in which std::tolower would
// fold other bytes too.
char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameLetters(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

}  // namespace

std::string FormatOptionName(const PictureFormatEntry& entry) {
    std::string name(entry.name);
    std::ranges::transform(name, name.begin(), AsciiLower);
    return name;
}

std::optional<PictureFormat> OutputFormatOfName(std::string_view name) {
    for (const PictureFormatEntry& entry : PictureFormats()) {
        if (entry.encode == nullptr)
            continue;
        if (SameLetters(FormatOptionName(entry), name))
            return entry.format;
        for (std::string_view extension : entry.extensions)
            if (SameLetters(extension.substr(1), name))
                return entry.format;
    }
    return std::nullopt;
}

}  // namespace ombrix
