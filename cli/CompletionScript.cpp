// Writes the bash completion script of ombrix-distill from its template, with
// the options of the tool's own --help, the method names from the method table
// and the format names and extensions the tool writes, so that the script
// offers what the tool takes.

#include <stdio.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "AlignOptions.h"
#include "CombineMethod.h"
#include "OutputFormats.h"

using namespace ombrix;

namespace {

void ReplaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

// Adds word to a list of words separated by separator.
void AddWord(std::string& list, std::string_view word, std::string_view separator = " ") {
    if (!list.empty())
        list += separator;
    list += word;
}

// "-o --output --format ...": the options of help's option lines
// ("  -o, --output <OUTPUT>  Write the result...").
std::string OptionsOfHelp(const std::string& tool) {
    FILE* help = ::popen(("'" + tool + "' --help").c_str(), "r");
    if (help == nullptr)
        return {};
    std::string options;
    char line[4096];
    while (std::fgets(line, sizeof line, help) != nullptr) {
        std::string_view rest = line;
        if (!rest.starts_with("  -"))
            continue;
        rest = rest.substr(0, rest.find("  ", 2));
        while (true) {
            rest.remove_prefix(std::min(rest.find('-'), rest.size()));
            if (rest.empty())
                break;
            const std::size_t end = std::min(rest.find_first_of(" ,\n"), rest.size());
            AddWord(options, rest.substr(0, end));
            const std::size_t next = rest.find(", ");
            if (next == std::string_view::npos)
                break;
            rest.remove_prefix(next + 2);
        }
    }
    return ::pclose(help) == 0 ? options : std::string();
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fputs("usage: ombrix-completion-script TEMPLATE TOOL OUTPUT\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream script;
    script << in.rdbuf();
    std::string text = script.str();

    std::string methods;
    for (const MethodInfo& method : Methods())
        AddWord(methods, method.name);
    std::string models;
    for (const AlignModelInfo& model : AlignModels())
        AddWord(models, model.name);
    std::string alignBy;
    for (const std::string_view name : AlignByNames())
        AddWord(alignBy, name);
    std::string formats;
    std::string pattern;
    for (const PictureFormatEntry& format : PictureFormats()) {
        if (format.encode != nullptr)
            AddWord(formats, FormatOptionName(format));
        for (std::string_view extension : format.extensions) {
            AddWord(pattern, "*", " | ");
            pattern += extension;
        }
    }
    ReplaceAll(text, "@OMBRIX_METHODS@", methods);
    ReplaceAll(text, "@OMBRIX_ALIGN_MODELS@", models);
    ReplaceAll(text, "@OMBRIX_ALIGN_BY@", alignBy);
    ReplaceAll(text, "@OMBRIX_FORMATS@", formats);
    ReplaceAll(text, "@OMBRIX_PICTURE_PATTERN@", pattern);
    const std::string options = OptionsOfHelp(argv[2]);
    ReplaceAll(text, "@OMBRIX_OPTIONS@", options);

    std::ofstream out(argv[3]);
    out << text;
    out.close();
    if (!in || !out || options.empty()) {
        std::fprintf(stderr, "%s: cannot be made from %s\n", argv[3], argv[1]);
        return 1;
    }
    return 0;
}
