#include "OpenFileBudget.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include <sys/resource.h>

namespace ombrix {
namespace {

constexpr std::size_t kMarginFiles = 16;

// Standard input, output and error, where the system cannot list them.
constexpr std::size_t kFilesOpenAtLeast = 3;

std::size_t FilesOpenNow() {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end;
         entry.increment(error))
        ++count;
    return error || count < kFilesOpenAtLeast ? kFilesOpenAtLeast : count;
}

}  // namespace

std::size_t OpenFileBudget() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max();
    const std::size_t taken = FilesOpenNow() + kMarginFiles;
    return limit.rlim_cur > taken ? static_cast<std::size_t>(limit.rlim_cur) - taken : 0;
}

}  // namespace ombrix
