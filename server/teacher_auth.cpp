#include "teacher_auth.h"

#include "secrets.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sodium.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace pelirow::server {

namespace {

// A line of input holds the password and one line end; more is refused, never stored.
constexpr std::size_t kMaxLineBytes = kMaxTeacherPasswordBytes + 2;
// The file holds one hash line; anything much longer is not one.
constexpr std::size_t kMaxPasswordFileBytes = 512;
// Base64 without padding of argon2id's 16-byte salt and 32-byte hash in libsodium's strings.
constexpr std::size_t kSaltFieldChars = 22;
constexpr std::size_t kHashFieldChars = 43;
constexpr std::size_t kTokenBytes = kTeacherTokenHexLength / 2;

std::string errnoText()
{
    return std::strerror(errno);
}

bool sameSecret(std::string_view a, std::string_view b)
{
    return !a.empty() && a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// "$argon2id$v=19$m=...,t=...,p=...$SALT$HASH" as libsodium writes it, whole.
bool isArgon2idHash(std::string_view text)
{
    if (text.size() >= crypto_pwhash_argon2id_STRBYTES ||
        text.rfind(crypto_pwhash_argon2id_STRPREFIX, 0) != 0)
        return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; }))
        return false;
    const auto hashStart = text.rfind('$');
    const auto saltStart = text.rfind('$', hashStart - 1);
    if (text.size() - hashStart - 1 != kHashFieldChars ||
        hashStart - saltStart - 1 != kSaltFieldChars)
        return false;
    const std::string terminated(text);
    // -1: the parameters or encoding cannot be read. 1 (other limits) still verifies.
    return crypto_pwhash_argon2id_str_needs_rehash(
               terminated.c_str(), crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
               crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE) >= 0;
}

bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Up to and with the first LF. Bytes past kMaxLineBytes are read to the line's end and dropped,
// so that nothing typed is left for the next program to read from the terminal.
std::string readLine(std::FILE* in, bool& overflow)
{
    std::string line;
    for (int c; (c = std::getc(in)) != EOF;) {
        if (line.size() < kMaxLineBytes)
            line.push_back(static_cast<char>(c));
        else
            overflow = true;
        if (c == '\n')
            break;
    }
    return line;
}

void wipe(std::string& secret)
{
    sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

// Echo stays off only while reading: a signal that ends the program turns it back on first.
int g_echoFd = -1;
termios g_echoSaved;
constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restoreEchoAndRaise(int signal)
{
    ::tcsetattr(g_echoFd, TCSANOW, &g_echoSaved);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class EchoOff {
public:
    EchoOff(int fd, const termios& saved)
    {
        g_echoFd = fd;
        g_echoSaved = saved;
        struct sigaction action {};
        action.sa_handler = restoreEchoAndRaise;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
            sigaction(kEndingSignals[i], &action, &m_previous[i]);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        // Flushing drops what was typed ahead, which would otherwise have been shown.
        m_ok = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        ::tcsetattr(g_echoFd, TCSANOW, &g_echoSaved);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
            sigaction(kEndingSignals[i], &m_previous[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    bool ok() const { return m_ok; }

private:
    std::array<struct sigaction, kEndingSignals.size()> m_previous{};
    bool m_ok = false;
};

std::string askHidden(std::FILE* in, std::FILE* prompts, const char* prompt, bool& overflow)
{
    std::fputs(prompt, prompts);
    std::fflush(prompts);
    std::string line = readLine(in, overflow);
    std::fputc('\n', prompts);
    std::fflush(prompts);
    return line;
}

} // namespace

std::string teacherPasswordPath(const std::string& folder)
{
    return (std::filesystem::path(folder) / kTeacherPasswordFileName).string();
}

Result<> checkNewTeacherPassword(std::string_view password)
{
    if (password.empty())
        return failure("the password is empty");
    if (password.size() > kMaxTeacherPasswordBytes)
        return failure("the password is longer than " + std::to_string(kMaxTeacherPasswordBytes) +
                       " bytes");
    if (!isValidUtf8(password))
        return failure("the password is not UTF-8 text");
    if (std::any_of(password.begin(), password.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return failure("the password holds a control character, such as a second line end");
    if (utf8Length(password) < kMinTeacherPasswordChars)
        return failure("the password is shorter than " + std::to_string(kMinTeacherPasswordChars) +
                       " characters");
    return {};
}

Result<std::string> setTeacherPassword(const std::string& folder, std::string_view password)
{
    if (Result<> acceptable = checkNewTeacherPassword(password); !acceptable)
        return failure(acceptable.error());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder)) {
        return failure("cannot use data folder '" + folder +
                       "': " + (ec ? ec.message() : std::string("not a folder")));
    }
    ::chmod(folder.c_str(), S_IRWXU); // the server's user's alone, like the store

    std::array<char, crypto_pwhash_argon2id_STRBYTES> hash{};
    if (crypto_pwhash_argon2id_str(hash.data(), password.data(), password.size(),
                                   crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
                                   crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE) != 0) {
        return failure("hashing the password failed: not enough memory");
    }
    const std::string hashText(hash.data());

    const std::string path = teacherPasswordPath(folder);
    std::string temporary = (std::filesystem::path(folder) / ".teacher-password-XXXXXX").string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return failure("cannot write in data folder '" + folder + "': " + errnoText());
    }
    // mkostemp makes the file 0600 already; the mode is the point, so it is stated.
    const bool written =
        ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, hashText + "\n") && ::fsync(fd) == 0;
    std::string problem = written ? std::string() : "cannot write " + path + ": " + errnoText();
    if (::close(fd) != 0 && problem.empty())
        problem = "cannot write " + path + ": " + errnoText();
    if (problem.empty() && ::rename(temporary.c_str(), path.c_str()) != 0)
        problem = "cannot replace " + path + ": " + errnoText();
    if (!problem.empty()) {
        ::unlink(temporary.c_str());
        return failure(problem);
    }
    // The rename is durable once the folder is.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return hashText;
}

Result<std::optional<std::string>> loadTeacherPassword(const std::string& folder)
{
    const std::string path = teacherPasswordPath(folder);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            return failure("cannot read " + path + ": " + errnoText());
        return std::nullopt;
    }
    std::string content;
    std::array<char, 256> buffer;
    bool failed = false;
    while (content.size() <= kMaxPasswordFileBytes) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        content.append(buffer.data(), static_cast<std::size_t>(n));
    }
    const std::string readError = failed ? errnoText() : std::string();
    ::close(fd);
    if (failed) {
        return failure("cannot read " + path + ": " + readError);
    }
    if (!content.empty() && content.back() == '\n')
        content.pop_back();
    if (content.size() > kMaxPasswordFileBytes || !isArgon2idHash(content)) {
        return failure(
            path + " holds no password hash; set the password again with --set-teacher-password");
    }
    return content;
}

bool checkTeacherPassword(const std::string& hash, std::string_view password)
{
    if (hash.size() >= crypto_pwhash_STRBYTES || password.size() > kMaxTeacherPasswordBytes)
        return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string_view withoutLineEnd(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

Result<std::string> readNewTeacherPassword(std::FILE* in, std::FILE* prompts)
{
    const std::string tooLong =
        "the password is longer than " + std::to_string(kMaxTeacherPasswordBytes) + " bytes";
    bool overflow = false;
    const int fd = ::fileno(in);
    termios saved;
    if (::isatty(fd) && ::tcgetattr(fd, &saved) == 0) {
        std::string first;
        std::string second;
        {
            EchoOff echoOff(fd, saved);
            if (!echoOff.ok())
                return failure("cannot turn off echo on the terminal");
            first = askHidden(in, prompts, "Teacher's password: ", overflow);
            second = askHidden(in, prompts, "The same password again: ", overflow);
        }
        const bool same = withoutLineEnd(first) == withoutLineEnd(second);
        Result<std::string> result = overflow ? failure(tooLong)
                                     : !same  ? failure("the two passwords differ")
                                              : Result<std::string>(withoutLineEnd(first));
        wipe(first);
        wipe(second);
        return result;
    }
    std::string line = readLine(in, overflow);
    Result<std::string> result = overflow          ? failure(tooLong)
                                 : std::ferror(in) ? failure("cannot read standard input")
                                                   : Result<std::string>(withoutLineEnd(line));
    wipe(line);
    return result;
}

int setTeacherPasswordCommand(const std::string& folder, std::FILE* in, std::FILE* out,
                              std::FILE* err)
{
    Result<std::string> input = readNewTeacherPassword(in, err);
    const Result<std::string> stored =
        input ? setTeacherPassword(folder, *input) : failure(input.error());
    if (input)
        wipe(*input);
    if (!stored) {
        std::fprintf(err, "pelirow-server: %s; the teacher's password is unchanged\n",
                     stored.error().c_str());
        return 1;
    }
    std::fprintf(out, "pelirow-server: the teacher's password is set (%s)\n",
                 teacherPasswordPath(folder).c_str());
    return 0;
}

// TeacherSessions

TeacherSessions::TeacherSessions(std::chrono::seconds idleExpiry, std::size_t capacity)
    : m_idleExpiry(idleExpiry), m_capacity(std::max<std::size_t>(capacity, 1))
{
    m_sessions.reserve(m_capacity);
}

void TeacherSessions::dropExpired(SteadyTime now)
{
    std::erase_if(m_sessions,
                  [&](const TeacherSession& s) { return now - s.lastUse > m_idleExpiry; });
}

TeacherSession TeacherSessions::create(SteadyTime now)
{
    dropExpired(now);
    if (m_sessions.size() >= m_capacity) {
        const auto leastRecent = std::min_element(
            m_sessions.begin(), m_sessions.end(),
            [](const TeacherSession& a, const TeacherSession& b) { return a.lastUse < b.lastUse; });
        m_sessions.erase(leastRecent);
    }
    TeacherSession session{randomHex(kTokenBytes), randomHex(kTokenBytes), now,
                           randomHex(kTokenBytes).substr(0, 8)};
    m_sessions.push_back(session);
    return session;
}

std::optional<TeacherSession> TeacherSessions::find(std::string_view cookieToken, SteadyTime now)
{
    dropExpired(now);
    if (cookieToken.size() != kTeacherTokenHexLength)
        return std::nullopt;
    TeacherSession* found = nullptr;
    for (TeacherSession& session : m_sessions)
        if (sameSecret(session.cookieToken, cookieToken))
            found = &session;
    if (!found)
        return std::nullopt;
    found->lastUse = std::max(found->lastUse, now);
    return *found;
}

bool TeacherSessions::end(std::string_view cookieToken)
{
    return std::erase_if(m_sessions, [&](const TeacherSession& s) {
               return sameSecret(s.cookieToken, cookieToken);
           }) != 0;
}

bool TeacherSessions::checkFormToken(const TeacherSession& session, std::string_view token)
{
    return sameSecret(session.formToken, token);
}

// PasswordChecks

std::size_t PasswordChecks::defaultThreads()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 2);
}

PasswordChecks::PasswordChecks(std::size_t threads, std::size_t waiting) : m_waiting(waiting)
{
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
        m_threads.emplace_back([this] { work(); });
}

PasswordChecks::~PasswordChecks()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (Job& job : m_jobs)
            sodium_memzero(job.password.data(), job.password.size());
        m_jobs.clear();
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

bool PasswordChecks::check(std::string hash, std::string password,
                           std::function<void(bool right)> done)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || m_jobs.size() >= m_waiting) {
            sodium_memzero(password.data(), password.size());
            return false;
        }
        m_jobs.push_back({std::move(hash), std::move(password), std::move(done)});
    }
    m_wake.notify_one();
    return true;
}

void PasswordChecks::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        const bool right = checkTeacherPassword(job.hash, job.password);
        sodium_memzero(job.password.data(), job.password.size());
        job.done(right);
    }
}

// SignInLimiter

SignInLimiter::SignInLimiter(std::size_t maxFailures, std::chrono::seconds window,
                             std::size_t capacity, std::size_t maxFailuresInAll)
    : m_maxFailures(std::max<std::size_t>(maxFailures, 1)), m_window(window),
      m_maxFailuresInAll(std::max<std::size_t>(maxFailuresInAll, 1)),
      m_failures(m_maxFailures, capacity)
{
}

bool SignInLimiter::closedToAll(SteadyTime now) const
{
    return m_allFailures.size() >= m_maxFailuresInAll && now - m_allFailures.front() < m_window;
}

bool SignInLimiter::allowed(const std::string& address, SteadyTime now) const
{
    if (closedToAll(now))
        return false;
    return m_failures.countWithin(address, now, m_window) < m_maxFailures;
}

void SignInLimiter::failed(const std::string& address, SteadyTime now)
{
    ++m_failuresInAll;
    if (m_allFailures.size() >= m_maxFailuresInAll)
        m_allFailures.pop_front();
    m_allFailures.push_back(now);
    m_failures.add(address, now);
}

void SignInLimiter::succeeded(const std::string& address)
{
    m_failures.forget(address);
}

} // namespace pelirow::server
