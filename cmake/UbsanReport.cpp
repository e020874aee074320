// Linked into every program of the sanitizer build (PELIROW_SANITIZE). GCC's UBSan runtime
// writes its reports to standard error whatever log_path says, and the server's tests read
// pelirow-server's standard error themselves. So each report is also written, with its stack,
// to a file in the folder PELIROW_SANITIZER_REPORTS names, where RunSanitized.cmake looks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" {

void __ubsan_get_current_report_data(const char** kind, const char** message, const char** file,
                                     unsigned* line, unsigned* column, char** address);
void __sanitizer_symbolize_pc(void* pc, const char* format, char* out, size_t size);

// Called by the UBSan runtime for every report, before it prints it.
void __ubsan_on_report()
{
    const char* folder = std::getenv("PELIROW_SANITIZER_REPORTS");
    if (!folder || !*folder)
        return;
    char path[4096];
    std::snprintf(path, sizeof path, "%s/ubsan.%d", folder, static_cast<int>(getpid()));
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;

    const char* kind = "";
    const char* message = "";
    const char* file = "";
    unsigned line = 0;
    unsigned column = 0;
    char* address = nullptr;
    __ubsan_get_current_report_data(&kind, &message, &file, &line, &column, &address);
    dprintf(fd, "UndefinedBehaviorSanitizer: %s at %s:%u:%u: %s\n", kind, file, line, column,
            message);

    // The stack from the code that did it: this function and the runtime's frames left out.
    void* frames[64];
    const int count = backtrace(frames, 64);
    bool inRuntime = true;
    for (int i = 0, shown = 0; i < count; ++i) {
        char where[1024];
        // A return address: the call is the instruction before it.
        __sanitizer_symbolize_pc(static_cast<char*>(frames[i]) - 1, "%F %L", where, sizeof where);
        if (inRuntime && (std::strstr(where, "__ubsan") || std::strstr(where, "libsanitizer/")))
            continue;
        inRuntime = false;
        dprintf(fd, "    #%d %p %s\n", shown++, frames[i], where);
    }
    close(fd);
}

} // extern "C"
