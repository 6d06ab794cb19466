#include "FolderPictures.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "FileNames.h"
#include "NaturalOrder.h"

namespace ombrix {

const PictureTypes& AllPictureTypes() {
    static const PictureTypes types = [] {
        PictureTypes all;
        for (const PictureFormatEntry& entry : PictureFormats())
            all.push_back(entry.format);
        return all;
    }();
    return types;
}

std::vector<std::filesystem::path> ListFolderPictures(const std::filesystem::path& folder, const PictureTypes& types) {
    std::error_code error;
    return ListFolderPictures(folder, types, error);
}

std::vector<std::filesystem::path> ListFolderPictures(const std::filesystem::path& folder, const PictureTypes& types,
                                                      std::error_code& error, std::size_t* skipped) {
    struct Entry {
        std::string name;
        QString shown;  // what the natural order compares
    };
    std::vector<Entry> entries;
    if (skipped)
        *skipped = 0;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().native();
        std::error_code typeError;
        const std::optional<PictureFormat> format = FormatOfName(name);
        if (name.starts_with('.'))
            continue;
        if (!format || std::find(types.begin(), types.end(), *format) == types.end()) {
            if (skipped && entry.is_regular_file(typeError))
                ++*skipped;
            continue;
        }
        if (!entry.is_regular_file(typeError))
            continue;
        QString shown = DisplayName(name);
        entries.push_back({std::move(name), std::move(shown)});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return NaturalLess(a.shown, b.shown); });
    std::vector<std::filesystem::path> paths;
    paths.reserve(entries.size());
    for (const Entry& entry : entries)
        paths.emplace_back(folder.native() + '/' + entry.name);
    return paths;
}

}  // namespace ombrix
