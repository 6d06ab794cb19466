// A save that a test cuts short with a signal: saves to the file named by its
// first argument as on a file system that keeps no unnamed files. Its second
// argument says what it does about SIGHUP, SIGINT and SIGTERM first: "as-is"
// nothing, "own-handler" installs a handler of its own that ends it with
// status 3, "ignored" ignores them. It writes "half", says so with a byte on
// standard output, waits for a byte on standard input (the signal comes
// meanwhile), then writes the rest and finishes the save. Exit status: 0 when
// saved, 1 when the save failed, 2 for wrong arguments.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ReplacingFile.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string arrangement = argv[2];
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        if (arrangement == "own-handler")
            action.sa_handler = [](int) { ::_exit(3); };
        else if (arrangement == "ignored")
            action.sa_handler = SIG_IGN;
        else if (arrangement == "as-is")
            continue;
        else
            return 2;
        ::sigaction(signal, &action, nullptr);
    }
    ombrix::RefuseUnnamedFilesForTesting(true);
    try {
        ombrix::ReplacingFile file(argv[1]);
        file.Write("half", 4);
        char byte = 0;
        if (::write(STDOUT_FILENO, &byte, 1) != 1 || ::read(STDIN_FILENO, &byte, 1) != 1)
            return 2;
        const char rest[] = ", then whole";
        file.Write(rest, std::strlen(rest));
        file.Commit();
    } catch (const ombrix::CannotWriteError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
