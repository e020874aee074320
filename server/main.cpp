/*
 * Turns the command line into one action and its exit code. Signal handling is set first, then the
 * options are parsed, and the first option that matches, in the order tested here, decides what
 * runs. Account, backup, restore and copy commands return their own result without a Server being
 * made. With none of them given, the server starts and its run() supplies the exit code.
 */
#include "backup.h"
#include "options.h"
#include "server.h"
#include "teacher_auth.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    using namespace pelirow::server;
    // Writing to a connection the other end has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // A file that may not grow (a file size limit) fails the write, which the store reports and
    // recovers from, instead of killing the server.
    std::signal(SIGXFSZ, SIG_IGN);

    const Result<Options> parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) {
        std::fprintf(stderr, "pelirow-server: %s\nTry 'pelirow-server --help'.\n",
                     parsed.error().c_str());
        // Bad usage exits with 2, while a server that fails to start exits with 1, so a calling
        // script can tell them apart.
        return 2;
    }
    if (parsed->help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (parsed->version) {
        std::printf("pelirow-server %s\n", PELIROW_VERSION);
        return 0;
    }
    if (parsed->setTeacherPassword)
        return setTeacherPasswordCommand(parsed->dataFolder, parsed->store, stdin, stdout, stderr);
    if (!parsed->addTeacher.empty()) {
        AccountEntry entry{
            {parsed->addTeacher, *roleNamed(parsed->role), parsed->school, {}}, {}, false};
        // Splits the comma-separated rooms. For "a,,b", start goes 0, 2, 3, 5: "a" and "b" are
        // inserted and the empty piece is skipped. An empty list never enters the loop.
        for (std::size_t start = 0; start <= parsed->rooms.size() && !parsed->rooms.empty();) {
            // After the last comma find() gives npos, which min() cuts to the length, so the last
            // name ends there and the next start ends the loop.
            const std::size_t comma =
                std::min(parsed->rooms.find(',', start), parsed->rooms.size());
            if (comma > start)
                entry.account.rooms.insert(parsed->rooms.substr(start, comma - start));
            start = comma + 1;
        }
        return addTeacherCommand(parsed->dataFolder, parsed->store, entry, stdin, stdout, stderr);
    }
    if (!parsed->removeTeacher.empty())
        return removeTeacherCommand(parsed->dataFolder, parsed->store, parsed->removeTeacher,
                                    stdout, stderr);
    if (parsed->listTeachers)
        return listTeachersCommand(parsed->dataFolder, stdout, stderr);
    if (!parsed->backupFile.empty())
        return backupCommand(parsed->dataFolder, parsed->backupFile, stdout, stderr);
    if (!parsed->restoreFile.empty())
        return restoreCommand(parsed->dataFolder, parsed->restoreFile, parsed->replace, stdout,
                              stderr);
    if (!parsed->copyTo.empty())
        return copyToCommand(parsed->dataFolder, parsed->copyTo, stdout, stderr);
    try {
        std::fprintf(stderr, "pelirow-server: release %s\n", PELIROW_VERSION);
        Server server(*parsed);
        if (const Result<> started = server.start(); !started) {
            std::fprintf(stderr, "pelirow-server: %s\n", started.error().c_str());
            return 1;
        }
        // Printed only once start() has succeeded.
        std::fprintf(stderr, "pelirow-server: listening on %s://%s/ (data in %s)\n",
                     parsed->tlsCertFile.empty() ? "http" : "https", server.listenAddress().c_str(),
                     parsed->dataFolder.c_str());
        if (const std::string metrics = server.metricsAddress(); !metrics.empty())
            std::fprintf(stderr, "pelirow-server: metrics on http://%s/metrics\n", metrics.c_str());
        return server.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelirow-server: %s\n", e.what());
        return 1;
    }
}
