/*
 * Reads, checks, hashes and verifies teachers' passwords, and carries out the command-line tools
 * that edit the accounts file. A command reads its password from a terminal with echo off or from
 * a plain line of input, hashes it, changes the accounts in the folder and then writes its audit
 * row. For the running server, a small pool of threads takes the slow hashing from a bounded
 * queue, and a limiter counts failed sign-ins per address and overall. Passwords are overwritten
 * in memory at the points where their holder is done with them.
 */
#include "teacher_auth.h"

#include "audit.h"
#include "backup.h"
#include "secrets.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sodium.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace pelirow::server {

namespace {

// A line of input holds the password and one line end; more is refused, never stored.
constexpr std::size_t kMaxLineBytes = kMaxTeacherPasswordBytes + 2;
// Up to and with the first LF. Bytes past kMaxLineBytes are read to the line's end and dropped,
// so that nothing typed is left for the next program to read from the terminal.
std::string readLine(std::FILE* in, bool& overflow)
{
    // `overflow` is only ever set here, never cleared, so one flag can serve several reads. End of
    // input also ends the line, which may then be empty or lack its LF.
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

// `sodium_memzero` is used because a compiler may drop an ordinary fill of memory that is not read
// again. The size must still be the full one at that point, so the clearing comes second.
void wipe(std::string& secret)
{
    sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

// Echo stays off only while reading: a signal that ends the program turns it back on first.
int g_echoFd = -1;
// Kept in globals because a signal handler is given nothing but the signal's number. Only one
// EchoOff may therefore exist at a time.
termios g_echoSaved;
constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Restores the terminal, then lets the signal do its default work. The signal is blocked while its
// handler runs, so the raised one takes effect on return and the program ends by that signal, as
// its parent expects to see.
void restoreEchoAndRaise(int signal)
{
    ::tcsetattr(g_echoFd, TCSANOW, &g_echoSaved);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class EchoOff {
public:
    // The order matters: the globals are filled before the handlers that read them are installed,
    // and the handlers are in place before echo goes off. A signal at any point between finds
    // valid settings to restore.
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
        // Only the echo flags go; line editing stays on, so backspace still works. ECHONL is
        // cleared as well, since it would show the line end even without ECHO.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        // Flushing drops what was typed ahead, which would otherwise have been shown.
        m_ok = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    // The reverse order of the constructor: echo returns while the handlers are still installed,
    // and only then do the earlier handlers come back.
    ~EchoOff()
    {
        ::tcsetattr(g_echoFd, TCSANOW, &g_echoSaved);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
            sigaction(kEndingSignals[i], &m_previous[i], nullptr);
    }
    // A copy would restore the terminal and the handlers a second time when destroyed.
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
    // The typed line end was not echoed, so one is written here to move the cursor to a new line.
    std::fputc('\n', prompts);
    std::fflush(prompts);
    return line;
}

} // namespace

// The tests build on each other: the length limit bounds the work, and the text must be valid
// UTF-8 before its characters can be counted. The maximum is in bytes and the minimum in
// characters, so "é" counts as two towards the first and one towards the second.
Result<> checkNewTeacherPassword(std::string_view password)
{
    if (password.empty())
        return failure("the password is empty");
    if (password.size() > kMaxTeacherPasswordBytes)
        return failure("the password is longer than " + std::to_string(kMaxTeacherPasswordBytes) +
                       " bytes");
    if (!isValidUtf8(password))
        return failure("the password is not UTF-8 text");
    // The cast matters where `char` is signed: the byte 0xC3 would read as -61, fall below 0x20
    // and refuse every accented letter.
    if (std::any_of(password.begin(), password.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return failure("the password holds a control character, such as a second line end");
    if (utf8Length(password) < kMinTeacherPasswordChars)
        return failure("the password is shorter than " + std::to_string(kMinTeacherPasswordChars) +
                       " characters");
    return {};
}

Result<std::string> hashTeacherPassword(std::string_view password)
{
    if (Result<> acceptable = checkNewTeacherPassword(password); !acceptable)
        return failure(acceptable.error());
    // libsodium writes a text ending in a zero byte that holds the salt and the cost settings
    // beside the hash, so `checkTeacherPassword` needs nothing else to verify it.
    std::array<char, crypto_pwhash_argon2id_STRBYTES> hash{};
    if (crypto_pwhash_argon2id_str(hash.data(), password.data(), password.size(),
                                   crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
                                   crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE) != 0)
        return failure("hashing the password failed: not enough memory");
    return std::string(hash.data());
}

Result<> setTeacherPassword(const std::string& folder, std::string_view password)
{
    // Hashed before the accounts are touched, so an unacceptable password never starts a change.
    const Result<std::string> hash = hashTeacherPassword(password);
    if (!hash)
        return failure(hash.error());
    return changeAccounts(
               folder,
               [&](AccountList& entries) -> Result<> {
                   for (AccountEntry& entry : entries)
                       if (entry.account.name == kFirstAccountName) {
                           // An existing first account keeps its role, school and rooms. It also
                           // stops signing in through the directory, as otherwise the new password
                           // would not be the one in use.
                           entry.passwordHash = *hash;
                           entry.directory = false;
                           return {};
                       }
                   // With no such account yet, one is made with the district role and neither
                   // school nor rooms.
                   entries.push_back(
                       {{std::string(kFirstAccountName), Role::District, {}, {}}, *hash, false});
                   return {};
               })
        .map([](const AccountList&) {});
}

// Refuses sizes that no stored hash or accepted password can have before doing any hashing. A hash
// must leave room for its closing zero byte within `crypto_pwhash_STRBYTES`.
bool checkTeacherPassword(const std::string& hash, std::string_view password)
{
    if (hash.size() >= crypto_pwhash_STRBYTES || password.size() > kMaxTeacherPasswordBytes)
        return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void checkNoPassword(std::string_view password)
{
    // A hash of a password nobody knows, made once, checked as a real one would be.
    static const std::string unknown = [] {
        const std::string random = randomHex(32);
        return hashTeacherPassword(random).value_or(std::string());
    }();
    (void)checkTeacherPassword(unknown, password);
}

// On a terminal it prompts twice with echo off; from a pipe or file it takes one line without a
// prompt. The password comes back without its line end and is not yet checked, which is left to
// `hashTeacherPassword`.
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
            // The inner block sets how long echo stays off: it is back on before the comparison,
            // and also on the early return, since the destructor runs either way.
            EchoOff echoOff(fd, saved);
            if (!echoOff.ok())
                return failure("cannot turn off echo on the terminal");
            first = askHidden(in, prompts, "Teacher's password: ", overflow);
            second = askHidden(in, prompts, "The same password again: ", overflow);
        }
        const bool same = withoutLineEnd(first) == withoutLineEnd(second);
        // Overflow is tested first because long lines are cut at the same length: two that differ
        // only past the cut would compare as equal. The result holds its own copy, so both lines
        // can be wiped after it.
        Result<std::string> result = overflow ? failure(tooLong)
                                     : !same  ? failure("the two passwords differ")
                                              : Result<std::string>(withoutLineEnd(first));
        wipe(first);
        wipe(second);
        return result;
    }
    // Nothing is asked for twice here, as there is nobody to mistype. A read error is told apart
    // from an end of input, which gives an empty password that the later check refuses.
    std::string line = readLine(in, overflow);
    Result<std::string> result = overflow          ? failure(tooLong)
                                 : std::ferror(in) ? failure("cannot read standard input")
                                                   : Result<std::string>(withoutLineEnd(line));
    wipe(line);
    return result;
}

namespace {

// The password for a command, read as readNewTeacherPassword reads it, then hashed.
Result<std::string> readAndHashPassword(std::FILE* in, std::FILE* err)
{
    Result<std::string> input = readNewTeacherPassword(in, err);
    if (!input)
        return failure(input.error());
    Result<std::string> hash = hashTeacherPassword(*input);
    wipe(*input);
    return hash;
}

// Returns the exit code 1, so that a command can report a problem and leave in one statement.
int told(std::FILE* err, const std::string& problem, const char* unchanged)
{
    std::fprintf(err, "pelirow-server: %s; %s\n", problem.c_str(), unchanged);
    return 1;
}

// The system user who runs the command.
std::string systemUser()
{
    // The effective user is the one whose rights the command acts with. A user without an entry in
    // the system's list is named by number, such as "uid 1001".
    const uid_t uid = ::geteuid();
    if (const passwd* user = ::getpwuid(uid); user && user->pw_name)
        return user->pw_name;
    return "uid " + std::to_string(uid);
}

// The command's row of the audit trail, after its change: 0, or 1 with why on `err`.
int audited(const std::string& folder, const std::string& store, const std::string& school,
            const std::string& what, std::FILE* err)
{
    // The row goes in with id 0 and no room. `school` is empty for a change that belongs to no
    // school.
    const AuditRow row{
        0, std::time(nullptr), systemUser(), std::string(kCommandLineRole), school, {}, what};
    if (Result<> written = recordCommandLineAudit(folder, store, row); !written) {
        std::fprintf(err,
                     "pelirow-server: the change is made, but its row of the audit trail could "
                     "not be written: %s\n",
                     written.error().c_str());
        // The change itself stays in place; the exit code of 1 reports only the missing row.
        return 1;
    }
    return 0;
}

} // namespace

int setTeacherPasswordCommand(const std::string& folder, const std::string& store, std::FILE* in,
                              std::FILE* out, std::FILE* err)
{
    Result<std::string> input = readNewTeacherPassword(in, err);
    // One result covers both failures, reading and storing, so the password is wiped on either
    // path before anything is reported.
    const Result<> stored = input ? setTeacherPassword(folder, *input) : failure(input.error());
    if (input)
        wipe(*input);
    if (!stored)
        return told(err, stored.error(), "the teacher's password is unchanged");
    std::fprintf(out, "pelirow-server: the teacher's password is set for the account '%s' (%s)\n",
                 std::string(kFirstAccountName).c_str(), accountsPath(folder).c_str());
    return audited(folder, store, {},
                   auditText("set-password", {{"name", std::string(kFirstAccountName)}}), err);
}

int addTeacherCommand(const std::string& folder, const std::string& store,
                      const AccountEntry& entry, std::FILE* in, std::FILE* out, std::FILE* err)
{
    const char* unchanged = "no account changed";
    // A bad entry is refused before the password is asked for, so nobody types one in vain.
    if (Result<> whole = checkAccountEntry(entry); !whole)
        return told(err, whole.error(), unchanged);
    AccountEntry added = entry;
    if (!added.directory) {
        Result<std::string> hash = readAndHashPassword(in, err);
        if (!hash)
            return told(err, hash.error(), unchanged);
        added.passwordHash = std::move(*hash);
    }
    bool replaced = false;
    // An account of the same name is replaced as a whole by the entry given, otherwise the entry
    // is appended; `replaced` only chooses the word in the message.
    const Result<AccountList> changed = changeAccounts(folder, [&](AccountList& entries) {
        for (AccountEntry& before : entries)
            if (before.account.name == added.account.name) {
                before = added;
                replaced = true;
                return Result<>();
            }
        entries.push_back(added);
        return Result<>();
    });
    if (!changed)
        return told(err, changed.error(), unchanged);
    std::fprintf(out, "pelirow-server: the account '%s' (%s) is %s\n", added.account.name.c_str(),
                 std::string(roleName(added.account.role)).c_str(), replaced ? "changed" : "added");
    return audited(
        folder, store, added.account.school,
        auditText("add-account", {{"name", added.account.name},
                                  {"role", std::string(roleName(added.account.role))},
                                  {"school", added.account.school},
                                  {"rooms", roomsText(added.account)},
                                  {"sign-in", added.directory ? "directory" : "password"}}),
        err);
}

int removeTeacherCommand(const std::string& folder, const std::string& store,
                         const std::string& name, std::FILE* out, std::FILE* err)
{
    std::string school;
    const Result<AccountList> changed =
        changeAccounts(folder, [&](AccountList& entries) -> Result<> {
            const auto it =
                std::find_if(entries.begin(), entries.end(),
                             [&](const AccountEntry& e) { return e.account.name == name; });
            if (it == entries.end())
                return failure("there is no account '" + name + "'");
            // Copied before the erase, which ends the entry's life, because the audit row written
            // afterwards names the school.
            school = it->account.school;
            entries.erase(it);
            return {};
        });
    if (!changed)
        return told(err, changed.error(), "no account changed");
    std::fprintf(out,
                 "pelirow-server: the account '%s' is removed; its sessions end at its next page\n",
                 name.c_str());
    return audited(folder, store, school, auditText("remove-account", {{"name", name}}), err);
}

int listTeachersCommand(const std::string& folder, std::FILE* out, std::FILE* err)
{
    const Result<AccountList> entries = readAccounts(folder);
    if (!entries) {
        std::fprintf(err, "pelirow-server: %s\n", entries.error().c_str());
        return 1;
    }
    for (const AccountEntry& entry : *entries) {
        const std::string rooms = roomsText(entry.account);
        const char* signIn = entry.directory              ? "directory"
                             : entry.passwordHash.empty() ? "no password"
                                                          : "password";
        // One account a line, separated by tabs. An empty school or room list is shown as "-", so
        // each column stays visible and keeps its place.
        std::fprintf(out, "%s\t%s\t%s\t%s\t%s\n", entry.account.name.c_str(),
                     std::string(roleName(entry.account.role)).c_str(),
                     entry.account.school.empty() ? "-" : entry.account.school.c_str(),
                     rooms.empty() ? "-" : rooms.c_str(), signIn);
    }
    return 0;
}

// PasswordChecks

std::size_t PasswordChecks::defaultThreads()
{
    // Half the processor's threads, held between 1 and 2: eight give 2, two give 1, and the 0
    // returned when the number is unknown gives 1. Few are wanted, since each check takes much
    // memory as well as time.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 2);
}

PasswordChecks::PasswordChecks(std::size_t threads, std::size_t waiting) : m_waiting(waiting)
{
    // At least one thread is started even when 0 is asked for; without one, accepted jobs would
    // wait forever.
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
        m_threads.emplace_back([this] { work(); });
}

// Jobs still waiting are wiped and dropped, and their callbacks are never called. A job already
// running is finished, and its callback may still run during the join, so whatever it uses must
// outlive this object.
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

// Returns whether the check was queued. After false `done` is never called, so the caller has to
// answer by itself; after true it is called on one of the pool's threads.
bool PasswordChecks::check(std::string hash, std::string password,
                           std::function<void(bool right)> done)
{
    return run(std::move(password),
               [hash = std::move(hash), done = std::move(done)](const std::string& password) {
                   // A name with no password here costs as long as one with a password.
                   if (hash.empty()) {
                       checkNoPassword(password);
                       return done(false);
                   }
                   done(checkTeacherPassword(hash, password));
               });
}

// Refuses work instead of letting the queue grow, and wipes the refused password. Jobs being run
// have left the queue, so with 2 threads and a limit of 4, up to 6 can be in hand.
bool PasswordChecks::run(std::string password, std::function<void(const std::string&)> work)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || m_jobs.size() >= m_waiting) {
            sodium_memzero(password.data(), password.size());
            return false;
        }
        m_jobs.push_back({std::move(password), std::move(work)});
    }
    // Woken after the lock is released, so the thread does not wake only to wait for the mutex.
    m_wake.notify_one();
    return true;
}

void PasswordChecks::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            // The condition is tested under the lock and again after each wake, so neither a
            // spurious wake nor a job queued before the wait began is missed.
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs without the lock, so the other threads can take jobs and new ones can be queued
        // meanwhile. The work gets the password by reference and may use it only until it returns,
        // as it is wiped next.
        job.work(job.password);
        sodium_memzero(job.password.data(), job.password.size());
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

// `m_allFailures` holds at most the newest `m_maxFailuresInAll` times, oldest first, so a full
// queue whose front is inside the window means too many at once. With a limit of 3 and a window of
// 60 seconds, failures at 0, 10 and 50 close sign-in until second 60.
bool SignInLimiter::closedToAll(SteadyTime now) const
{
    return m_allFailures.size() >= m_maxFailuresInAll && now - m_allFailures.front() < m_window;
}

// The overall limit comes first and shuts out every address, even one with no failure of its own.
// Asking records nothing; the caller reports the outcome through `failed` or `succeeded`.
bool SignInLimiter::allowed(const std::string& address, SteadyTime now) const
{
    if (closedToAll(now))
        return false;
    return m_failures.countWithin(address, now, m_window) < m_maxFailures;
}

void SignInLimiter::failed(const std::string& address, SteadyTime now)
{
    ++m_failuresInAll;
    // The oldest time makes way for the new one, which keeps the queue at its limit and its front
    // the one that `closedToAll` has to look at. Times must be passed in rising order for that.
    if (m_allFailures.size() >= m_maxFailuresInAll)
        m_allFailures.pop_front();
    m_allFailures.push_back(now);
    m_failures.add(address, now);
}

void SignInLimiter::succeeded(const std::string& address)
{
    // Only this address starts afresh. The overall queue keeps its times, so one right password
    // does not reopen sign-in for all.
    m_failures.forget(address);
}

} // namespace pelirow::server
