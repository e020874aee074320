/*
 * Signs people in against an LDAP directory and turns the directory groups they are in into a
 * role, a school and rooms. Reading the settings checks each line as it comes and then the keys
 * against one another, and stops at the first problem. A sign-in opens one connection, binds as
 * the service account if there is one, finds the person's entry, binds as that entry to test the
 * password, and then searches for the groups that hold it. A step that fails ends the sign-in with
 * an outcome and a reason for the log. Beside it runs a watchdog thread, which learns of the
 * socket through libldap's callbacks and shuts it down when the time limit passes.
 */
#include "directory.h"

#include "text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <ldap.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pelirow::server {

namespace {

constexpr std::size_t kMaxSettingsBytes = 64 * 1024;
// Checked after each block that is read, so an oversized file is given up early instead of being
// read to its end.
constexpr std::size_t kMaxPasswordFileBytes = 4096;
constexpr std::size_t kMaxFilterBytes = 1024;
constexpr std::size_t kMaxRoomsPerGroup = 256;
constexpr int kMinTimeoutSeconds = 1;
constexpr int kMaxTimeoutSeconds = 60;
// What a sign-in sends as a password at most; longer is no password of anyone's.
constexpr std::size_t kMaxPasswordBytes = 1024;
// Groups read of one teacher at most. Missing some can only narrow the role, never widen it.
constexpr int kMaxGroupEntries = 1000;
constexpr std::size_t kMaxReasonBytes = 400;

constexpr std::string_view kNamePlaceholder = "{name}";
constexpr std::string_view kDnPlaceholder = "{dn}";
constexpr std::string_view kGroupLineForm =
    "a group line reads: group GROUP-DN = ROLE [SCHOOL] [rooms=ROOM,ROOM...]";

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The DN in one spelling: libldap's LDAPv3 form, ASCII in lower case; nullopt when it is no DN.
std::optional<std::string> normalDn(std::string_view dn)
{
    const std::string text(dn);
    // libldap gets a C string, so a NUL byte would make it parse just the part before it while the
    // rest went unnoticed.
    if (text.empty() || text.find('\0') != std::string::npos)
        return std::nullopt;
    LDAPDN parsed = nullptr;
    if (ldap_str2dn(text.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS || !parsed)
        return std::nullopt;
    char* written = nullptr;
    const int rc = ldap_dn2str(parsed, &written, LDAP_DN_FORMAT_LDAPV3);
    // The parsed form is freed before the result is looked at, so the failure return below leaks
    // nothing.
    ldap_dnfree(parsed);
    if (rc != LDAP_SUCCESS || !written)
        return std::nullopt;
    std::string result(written);
    ldap_memfree(written);
    return lowerAscii(std::move(result));
}

// A filter as written in the settings: one parenthesised whole that holds `placeholder`.
bool isFilterTemplate(std::string_view filter, std::string_view placeholder)
{
    if (filter.size() > kMaxFilterBytes || filter.size() < 2 || filter.front() != '(' ||
        filter.back() != ')' || filter.find(placeholder) == std::string_view::npos)
        return false;
    int depth = 0;
    for (std::size_t i = 0; i < filter.size(); ++i) {
        const char c = filter[i];
        // An escaped character doesn't count as a parenthesis. In "(cn={name}\)" the backslash
        // skips the last ')', so depth is still 1 at the end and the filter is refused.
        if (c == '\\') {
            ++i; // an escape's first hex digit; the second is plain
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // The whole closes only at the end: "(a=1)(b=2)" is two filters.
            if (--depth < 0 || (depth == 0 && i + 1 != filter.size()))
                return false;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return depth == 0;
}

// Puts the escaped value wherever the placeholder stands. The search runs over the template and
// not over the output, so a value that itself holds "{name}" is copied as it is and not filled
// again. The placeholder must not be empty, or `at` would stop moving.
std::string filled(std::string_view filter, std::string_view placeholder, std::string_view value)
{
    const std::string escaped = escapeFilterValue(value);
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t found = filter.find(placeholder, at);
        if (found == std::string_view::npos) {
            out.append(filter.substr(at));
            return out;
        }
        out.append(filter.substr(at, found - at));
        out.append(escaped);
        at = found + placeholder.size();
    }
}

// Checks characters and length alone, so a dotted IPv4 address passes too. A '/', '@' or '?' is
// refused, which keeps paths, user parts and queries out of the url.
bool isHostName(std::string_view host)
{
    if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.')
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.';
    });
}

struct ParsedUrl {
    bool tls = false; // ldaps
    // Kept without the brackets of an IPv6 address; parseUrl puts them back when it builds the
    // url.
    std::string host;
    std::string url;
};

std::optional<ParsedUrl> parseUrl(std::string_view text)
{
    ParsedUrl parsed;
    if (text.rfind("ldaps://", 0) == 0) {
        parsed.tls = true;
        text.remove_prefix(8);
    } else if (text.rfind("ldap://", 0) == 0) {
        text.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    if (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // With the '[' at 0, a ']' before position 3 leaves fewer than two characters of address;
        // the shortest that passes is "[::]".
        if (close == std::string_view::npos || close < 3)
            return std::nullopt;
        const std::string_view address = text.substr(1, close - 1);
        if (!std::all_of(address.begin(), address.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            }))
            return std::nullopt;
        parsed.host = std::string(address);
        text.remove_prefix(close + 1);
        if (!text.empty()) {
            if (text.front() != ':')
                return std::nullopt;
            port = text.substr(1);
            // A colon with nothing after it is refused here, since an empty `port` further down
            // stands for no port given.
            if (port.empty())
                return std::nullopt;
        }
    } else {
        const std::size_t colon = text.find(':');
        // Without a colon the count is npos and substr takes all of the text.
        const std::string_view host = text.substr(0, colon);
        if (!isHostName(host))
            return std::nullopt;
        parsed.host = std::string(host);
        if (colon != std::string_view::npos) {
            port = text.substr(colon + 1);
            if (port.empty())
                return std::nullopt;
        }
    }
    if (!port.empty()) {
        // At most five digits and nothing else, so std::stoi can neither throw nor overflow; 99999
        // still gets this far and falls to the range check.
        if (port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const int number = std::stoi(std::string(port));
        if (number < 1 || number > 65535)
            return std::nullopt;
    }
    parsed.url =
        std::string(parsed.tls ? "ldaps://" : "ldap://") +
        (parsed.host.find(':') != std::string::npos ? "[" + parsed.host + "]" : parsed.host) +
        (port.empty() ? "" : ":" + std::string(port));
    return parsed;
}

// A relative name is taken from the settings file's folder, not from the process's working
// directory: "ca.pem" named in "/etc/app/directory.conf" becomes "/etc/app/ca.pem".
std::string pathBeside(const std::string& settingsPath, std::string_view name)
{
    const std::filesystem::path path(std::string{name});
    if (path.is_absolute())
        return path.string();
    return (std::filesystem::path(settingsPath).parent_path() / path).string();
}

// The first line of a file that only the server's user may read.
Result<std::string> readPasswordFile(const std::string& path)
{
    // The checks below use this descriptor and not the path, so they hold for the very file that
    // is read, even if the path is pointed at another file in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failure(path + ": cannot be read: " + std::strerror(errno));
    struct stat status {};
    std::string content;
    // Closes the descriptor on each failure after the open. The message is built before the call,
    // so close() cannot change the errno that it reports.
    const auto closeWith = [fd](Result<std::string> result) {
        ::close(fd);
        return result;
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return closeWith(failure(path + ": is no file"));
    // Any permission bit for the group or for others refuses the file, not just the read bits:
    // 0640 and 0610 both fail, 0600 and 0400 pass.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return closeWith(failure(path + ": others than its owner may read it (mode " + mode +
                                 "): it holds a password; chmod 600 it"));
    }
    // Mode 0600 alone would also fit a file of another user that a privileged process can open, so
    // the owner is checked too.
    if (status.st_uid != ::geteuid())
        return closeWith(failure(path + ": belongs to another user than the server's"));
    std::array<char, 1024> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return closeWith(failure(path + ": cannot be read: " + std::strerror(errno)));
        if (n == 0)
            break;
        content.append(buffer.data(), static_cast<std::size_t>(n));
        if (content.size() > kMaxPasswordFileBytes)
            return closeWith(failure(path + ": longer than a password file is"));
    }
    ::close(fd);
    // Without a newline find() gives npos and the whole content is the line. Just the line end is
    // taken off; spaces at either end stay part of the password.
    std::string line = content.substr(0, content.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty())
        return failure(path + ": its first line holds no password");
    if (line.find('\0') != std::string::npos)
        return failure(path + ": the password holds a NUL byte");
    return line;
}

// An early check that gives a readable message with a line number. It looks for the PEM marker in
// the first 64 KiB and parses no certificate; libldap does that when Connection::open() builds the
// TLS context.
Result<> checkCaFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return failure(path + ": cannot be read");
    std::string head(64 * 1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the buffer leaves the stream in a failed state, which is normal here;
    // gcount() tells how much was read.
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (head.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        return failure(path + ": holds no PEM certificate");
    return {};
}

// Reads what follows the word "group". From "cn=math,dc=example = teacher north rooms=a1,a2" come
// the DN "cn=math,dc=example", the role teacher, the school "north" and the rooms a1 and a2.
Result<DirectoryGroup> parseGroupLine(std::string_view rest)
{
    // The DN may hold '=' and spaces; the separator is the last '=' with space on both sides.
    std::size_t separator = std::string_view::npos;
    // The bounds keep a character on both sides of `i`. Each later match overwrites the earlier
    // one, which is how the last separator wins.
    for (std::size_t i = 1; i + 1 < rest.size(); ++i)
        if (rest[i] == '=' && isSpace(rest[i - 1]) && isSpace(rest[i + 1]))
            separator = i;
    if (separator == std::string_view::npos)
        return failure(std::string(kGroupLineForm));
    DirectoryGroup group;
    group.dn = std::string(trimmed(rest.substr(0, separator)));
    // Refusing the DN here is what lets readDirectorySettings() dereference normalDn() of the same
    // text without a check.
    if (!normalDn(group.dn))
        return failure("'" + group.dn + "' is no DN");

    std::vector<std::string_view> words;
    std::string_view spec = trimmed(rest.substr(separator + 1));
    while (!spec.empty()) {
        std::size_t end = 0;
        while (end < spec.size() && !isSpace(spec[end]))
            ++end;
        words.push_back(spec.substr(0, end));
        spec = trimmed(spec.substr(end));
    }
    if (words.empty())
        return failure(std::string(kGroupLineForm));
    const std::optional<Role> role = roleNamed(words.front());
    if (!role)
        return failure("'" + std::string(words.front()) +
                       "' is no role (district, school, teacher or observer)");
    group.role = *role;
    bool roomsGiven = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (word.rfind("rooms=", 0) == 0) {
            if (roomsGiven)
                return failure("rooms= given twice");
            roomsGiven = true;
            std::string_view list = word.substr(6);
            for (;;) {
                const std::size_t comma = list.find(',');
                const std::string_view room = list.substr(0, comma);
                if (!isRoomName(room))
                    return failure("'" + std::string(room) +
                                   "' is no room name (letters, digits, - and _, at most 32)");
                group.rooms.emplace(room);
                if (comma == std::string_view::npos)
                    break;
                list.remove_prefix(comma + 1);
            }
            if (group.rooms.size() > kMaxRoomsPerGroup)
                return failure("more than " + std::to_string(kMaxRoomsPerGroup) + " rooms");
        } else if (i == 1 && !roomsGiven) {
            if (!isRoomName(word))
                return failure("'" + std::string(word) +
                               "' is no school name (letters, digits, - and _, at most 32)");
            group.school = std::string(word);
        } else {
            return failure("'" + std::string(word) + "' is not understood; " +
                           std::string(kGroupLineForm));
        }
    }
    // Which fields a group may carry depends on its role, so this waits until all the words are
    // read. A teacher or observer group without rooms= is accepted, with its rooms left empty.
    switch (group.role) {
    case Role::District:
        if (!group.school.empty())
            return failure("a district group gives no school: its members reach every school");
        if (roomsGiven)
            return failure("a district group gives no rooms: its members reach every room");
        break;
    case Role::School:
        if (group.school.empty())
            return failure("a school group needs its school");
        if (roomsGiven)
            return failure("a school group gives no rooms: its members reach every room of "
                           "their school");
        break;
    case Role::Teacher:
    case Role::Observer:
        if (group.school.empty())
            return failure(group.role == Role::Teacher ? "a teacher group needs its school"
                                                       : "an observer group needs its school");
        break;
    }
    return group;
}

// ---- Talking to the directory ------------------------------------------------------------------

// Ends a sign-in's connection once its time is up. libldap's TLS handshake keeps waiting on a
// server that accepts and says nothing, past every timeout it is given; a socket shut down under
// it ends the wait.
class Watchdog {
public:
    // The time runs from construction and is not restarted by any step, so the limit covers the
    // connection's whole life and not each request on its own.
    explicit Watchdog(std::chrono::seconds limit) : m_thread([this, limit] { run(limit); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            // Set under the mutex before the notify. If the thread has not begun to wait yet,
            // wait_for() tests the flag first and returns at once, so the join does not sit out
            // the time limit.
            m_finished = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // The connection's socket, from its connecting until libldap closes it.
    void watch(int fd)
    {
        std::lock_guard lock(m_mutex);
        m_fd = fd;
        // The time can run out before there is a socket, for instance during a slow name lookup.
        // The thread has ended by then, so the late socket is shut down here.
        if (m_expired && fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Once libldap lets go of the socket, its number may be given to an unrelated file or
    // connection; forgetting it keeps the watchdog from shutting that one down.
    void forget()
    {
        std::lock_guard lock(m_mutex);
        m_fd = -1;
    }
    bool expired() const
    {
        std::lock_guard lock(m_mutex);
        return m_expired;
    }

private:
    void run(std::chrono::seconds limit)
    {
        std::unique_lock lock(m_mutex);
        // True means the sign-in ended in time; false means the limit passed, and the lock is held
        // again for what follows.
        if (m_wake.wait_for(lock, limit, [this] { return m_finished; }))
            return;
        m_expired = true;
        // Done under the mutex, so forget() cannot come between the check and the call. It is
        // shutdown and not close, because the descriptor still belongs to libldap, which closes it
        // itself.
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_fd = -1;
    bool m_finished = false;
    bool m_expired = false;
    std::thread m_thread; // last: it starts once the rest is made
};

// A write to a connection the directory closed raises SIGPIPE in the writing thread; it is held
// back for the call and taken away after, whatever the process does with SIGPIPE.
class SigpipeHeld {
public:
    // Signal masks belong to a thread, so the object has to be made and destroyed on the thread
    // that makes the LDAP calls.
    SigpipeHeld()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE that was already waiting came from elsewhere in the process, and the
        // destructor must leave it there.
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_before);
    }
    ~SigpipeHeld()
    {
        sigset_t pending;
        sigpending(&pending);
        // The signal has to be taken while it is still blocked; once the mask is restored, a
        // pending SIGPIPE would be delivered. The zero timeout makes sigtimedwait() return at once
        // if there is nothing to take.
        if (!m_wasPending && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{};
            sigtimedwait(&m_pipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t m_pipe{};
    sigset_t m_before{};
    bool m_wasPending = false;
};

// One sign-in's connection and what is known of it.
class Connection {
public:
    explicit Connection(const DirectorySettings& settings)
        : m_settings(settings), m_watchdog(std::chrono::seconds(settings.timeoutSeconds))
    {
        m_callbacks.lc_add = &Connection::connected;
        m_callbacks.lc_del = &Connection::closing;
        m_callbacks.lc_arg = this;
    }
    ~Connection()
    {
        // Before the watchdog and the callbacks go: unbinding closes the socket through them.
        if (m_ld)
            ldap_unbind_ext_s(m_ld, nullptr, nullptr);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Empty on success, else why not (for the log).
    std::string open()
    {
        if (ldap_initialize(&m_ld, m_settings.url.c_str()) != LDAP_SUCCESS || !m_ld) {
            // Keeps the destructor from unbinding a handle that was not made. On the later
            // failures the handle stays, because the error texts read from it and the destructor
            // frees it.
            m_ld = nullptr;
            return "cannot use the url";
        }
        const int version = LDAP_VERSION3;
        // These bound libldap's own waits, one step at a time. Several slow steps could add up to
        // more than this, which the watchdog's single limit covers.
        const timeval timeout{m_settings.timeoutSeconds, 0};
        const int demand = LDAP_OPT_X_TLS_DEMAND;
        const int tls12 = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2;
        const int client = 0;
        // Each on this handle alone; the process's defaults (ldap.conf, LDAPTLS_*) are
        // overridden, never changed.
        if (ldap_set_option(m_ld, LDAP_OPT_PROTOCOL_VERSION, &version) != LDAP_OPT_SUCCESS ||
            // A referral would send the password to another server.
            ldap_set_option(m_ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) != LDAP_OPT_SUCCESS ||
            ldap_set_option(m_ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout) != LDAP_OPT_SUCCESS ||
            ldap_set_option(m_ld, LDAP_OPT_TIMEOUT, &timeout) != LDAP_OPT_SUCCESS ||
            ldap_set_option(m_ld, LDAP_OPT_CONNECT_CB, &m_callbacks) != LDAP_OPT_SUCCESS ||
            ldap_set_option(m_ld, LDAP_OPT_X_TLS_CACERTFILE, m_settings.caFile.c_str()) !=
                LDAP_OPT_SUCCESS ||
            // Trust the CA file alone, not also a folder named elsewhere.
            ldap_set_option(m_ld, LDAP_OPT_X_TLS_CACERTDIR, nullptr) != LDAP_OPT_SUCCESS ||
            ldap_set_option(m_ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) != LDAP_OPT_SUCCESS ||
            ldap_set_option(m_ld, LDAP_OPT_X_TLS_PROTOCOL_MIN, &tls12) != LDAP_OPT_SUCCESS)
            return "cannot set the connection's options";
        // This builds the TLS context from the TLS options set so far, so it must come after them;
        // an option set later would not be in it. It is also where a CA file that can't be loaded
        // shows up. The value 0 asks for a client's context.
        if (ldap_set_option(m_ld, LDAP_OPT_X_TLS_NEWCTX, &client) != LDAP_OPT_SUCCESS)
            return "cannot load the CA certificates of " + m_settings.caFile;

        int rc = ldap_connect(m_ld);
        if (rc != LDAP_SUCCESS)
            return connectProblem(rc, m_settings.startTls ? nullptr : "TLS");
        if (m_settings.startTls) {
            rc = ldap_start_tls_s(m_ld, nullptr, nullptr);
            // These two codes mean that the connection or its handshake broke, which calls for the
            // certificate hint; other codes are reported as the directory's refusal.
            if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR)
                return connectProblem(rc, "StartTLS");
            if (rc != LDAP_SUCCESS)
                return problem("the directory refused StartTLS", rc);
        }
        return {};
    }

    // A simple bind; LDAP_SUCCESS or libldap's error.
    int bind(const std::string& dn, std::string_view password)
    {
        // The length goes along with the pointer, so the string_view needs no NUL at its end. The
        // cast is there because berval has no const form.
        berval credentials{};
        credentials.bv_len = password.size();
        credentials.bv_val = const_cast<char*>(password.data());
        return ldap_sasl_bind_s(m_ld, dn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr,
                                nullptr);
    }

    struct Found {
        int rc = LDAP_SUCCESS;
        std::vector<std::string> dns;
    };
    // The DNs of the entries under `base` that `filter` finds, at most `limit`; rc is
    // LDAP_SIZELIMIT_EXCEEDED when there are more.
    Found search(const std::string& base, const std::string& filter, int limit)
    {
        Found found;
        // Asks for no attributes, as just the DNs are used; this keeps the answer small even for
        // groups with many members.
        std::array<char*, 2> attributes{const_cast<char*>(LDAP_NO_ATTRS), nullptr};
        timeval timeout{m_settings.timeoutSeconds, 0};
        LDAPMessage* result = nullptr;
        found.rc =
            ldap_search_ext_s(m_ld, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(),
                              attributes.data(), 1, nullptr, nullptr, &timeout, limit, &result);
        // The entries are read whatever rc says: when the size limit is exceeded, the result still
        // holds those that were sent, and the group search makes use of them.
        for (LDAPMessage* entry = result ? ldap_first_entry(m_ld, result) : nullptr; entry;
             entry = ldap_next_entry(m_ld, entry)) {
            if (char* dn = ldap_get_dn(m_ld, entry)) {
                found.dns.emplace_back(dn);
                ldap_memfree(dn);
            }
        }
        if (result)
            ldap_msgfree(result);
        return found;
    }

    // Why `rc` ended `what`, for the log.
    std::string problem(const std::string& what, int rc) const
    {
        // A socket shut down by the watchdog looks to libldap like a lost connection, so rc would
        // name the wrong cause; expired() is asked first for that reason.
        if (m_watchdog.expired() || rc == LDAP_TIMEOUT || rc == LDAP_TIMELIMIT_EXCEEDED)
            return "no answer within " + std::to_string(m_settings.timeoutSeconds) + " s (" + what +
                   ")";
        return what + ": " + ldapError(rc);
    }

private:
    std::string ldapError(int rc) const
    {
        std::string text = ldap_err2string(rc);
        char* diagnostic = nullptr;
        // The diagnostic is the server's or the TLS library's own text. libldap hands over a copy,
        // which has to be freed here.
        if (ldap_get_option(m_ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS &&
            diagnostic) {
            const std::string said(diagnostic);
            ldap_memfree(diagnostic);
            // libldap's word for a TLS error it has no text for tells nothing.
            if (!said.empty() && said != "(unknown error code)")
                text += " (" + said + ")";
        }
        return text;
    }

    // A failure while connecting: before the connection was made, or in `tls`, its TLS
    // handshake (null when the step has none).
    std::string connectProblem(int rc, const char* tls)
    {
        // The callback sets m_connected once the socket is connected. A failure before that has
        // nothing to do with certificates, so the hint about the CA is kept for failures after it.
        const bool inTls = m_connected && tls;
        if (m_watchdog.expired() || rc == LDAP_TIMEOUT)
            return problem(inTls ? tls : "connecting", rc);
        if (!inTls)
            return "cannot connect: " + ldapError(rc);
        return std::string(tls) + " failed: is the directory's certificate from the CA of " +
               m_settings.caFile + ", valid now, and for " + m_settings.host + "? (" +
               ldapError(rc) + ")";
    }

    // Called by libldap on the thread that is connecting, before the TLS handshake, so the
    // watchdog can already end a handshake that hangs.
    static int connected(LDAP*, Sockbuf* socket, LDAPURLDesc*, sockaddr*, ldap_conncb* callbacks)
    {
        auto* self = static_cast<Connection*>(callbacks->lc_arg);
        int fd = -1;
        ber_sockbuf_ctrl(socket, LBER_SB_OPT_GET_FD, &fd);
        self->m_connected = true;
        self->m_watchdog.watch(fd);
        return 0;
    }
    static void closing(LDAP*, Sockbuf*, ldap_conncb* callbacks)
    {
        static_cast<Connection*>(callbacks->lc_arg)->m_watchdog.forget();
    }

    const DirectorySettings& m_settings;
    Watchdog m_watchdog;
    // libldap keeps a pointer to this structure and not a copy, so it must live until the handle
    // is unbound.
    ldap_conncb m_callbacks{};
    bool m_connected = false;
    LDAP* m_ld = nullptr;
};

// One line of at most kMaxReasonBytes, no secret in it.
std::string forTheLog(std::string text, std::initializer_list<std::string_view> secrets)
{
    for (const std::string_view secret : secrets) {
        if (secret.empty())
            continue;
        for (std::size_t at; (at = text.find(secret)) != std::string::npos;)
            text.replace(at, secret.size(), "***");
    }
    // The text can hold what the directory sent. Line breaks and other control bytes become
    // spaces, so that it stays on one line.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    // Text that is not valid UTF-8 loses all its bytes from 0x80 up, good and bad alike; what
    // remains is plain ASCII.
    if (!isValidUtf8(text))
        text.erase(std::remove_if(text.begin(), text.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; }),
                   text.end());
    return std::string(cutBytes(text, kMaxReasonBytes));
}

bool isWrongCredentials(int rc)
{
    // No password, a locked account or a password policy's refusal are the teacher's to
    // sort out, like a wrong password.
    return rc == LDAP_INVALID_CREDENTIALS || rc == LDAP_INAPPROPRIATE_AUTH ||
           rc == LDAP_UNWILLING_TO_PERFORM || rc == LDAP_CONSTRAINT_VIOLATION;
}

} // namespace

// Each character that means something in a filter, each control byte and each byte outside ASCII
// becomes a backslash and two hex digits. '*' is 0x2A, so "a*b" becomes "a\2ab" and matches a
// literal star instead of anything. UTF-8 text is escaped byte by byte, which the directory reads
// back as the same text.
std::string escapeFilterValue(std::string_view value)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash has to be in this list too, or a value could bring escapes of its own.
        if (c == '*' || c == '(' || c == ')' || c == '\\' || byte < 0x20 || byte >= 0x7F) {
            out.push_back('\\');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

Result<DirectorySettings> readDirectorySettings(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return failure(path + ": cannot be read");
    std::string content;
    // One byte more than allowed is asked for, so a file of exactly 64 KiB passes and a longer one
    // is noticed without reading it all.
    content.resize(kMaxSettingsBytes + 1);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // bad() and not fail(): reaching the end before the buffer is full also sets the fail state,
    // and that is the usual case.
    if (in.bad())
        return failure(path + ": cannot be read");
    content.resize(static_cast<std::size_t>(in.gcount()));
    if (content.size() > kMaxSettingsBytes)
        return failure(path + ": larger than 64 KiB");
    // A UTF-8 byte order mark, as some editors write it, would otherwise become part of the first
    // key.
    if (content.rfind("\xEF\xBB\xBF", 0) == 0)
        content.erase(0, 3);

    DirectorySettings settings;
    std::map<std::string, int, std::less<>> given; // key: its line
    std::map<std::string, int> groupLines;         // normal DN: its line
    std::optional<ParsedUrl> url;
    std::string bindPasswordFile;

    std::istringstream lines(content);
    std::string rawLine;
    for (int number = 1; std::getline(lines, rawLine); ++number) {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        const auto lineFailure = [&where](const std::string& why) { return failure(where + why); };
        std::string_view line = trimmed(withoutLineEnd(rawLine));
        if (line.empty() || line.front() == '#')
            continue;
        if (!isValidUtf8(line))
            return lineFailure("not UTF-8 text");
        if (std::any_of(line.begin(), line.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }))
            return lineFailure("holds a control character");

        // A group line needs a space after "group" and something other than '=' next. "group_base
        // = ..." fails on the '_' and is read as a key, while "group = ..." goes on to the key
        // check below, which answers with the form of a group line.
        if (line.rfind("group", 0) == 0 && line.size() > 5 && isSpace(line[5]) &&
            trimmed(line.substr(5)).front() != '=') {
            Result<DirectoryGroup> group = parseGroupLine(trimmed(line.substr(5)));
            if (!group)
                return lineFailure(group.error());
            const std::string normal = *normalDn(group->dn);
            // Duplicates are found by the normal form, so the same DN with other capitals or
            // spacing is caught as well.
            if (const auto seen = groupLines.find(normal); seen != groupLines.end())
                return lineFailure("group " + group->dn + " is given on line " +
                                   std::to_string(seen->second) + " already");
            groupLines.emplace(normal, number);
            settings.groups.push_back(std::move(*group));
            continue;
        }

        // The first '=' divides key from value, so the value may hold more of them: "base =
        // dc=school,dc=example" gives "dc=school,dc=example".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return lineFailure("a line reads KEY = VALUE, or is a group line or a # comment");
        const std::string key(trimmed(line.substr(0, equals)));
        const std::string value(trimmed(line.substr(equals + 1)));
        if (key == "group")
            return lineFailure(std::string(kGroupLineForm));
        if (const auto seen = given.find(key); seen != given.end())
            return lineFailure(key + " is given on line " + std::to_string(seen->second) +
                               " already");
        if (value.empty())
            return lineFailure(key + " has no value");
        // Its message already carries the path and the line, so callers pass it on with failure();
        // lineFailure() would put the place in front twice.
        const auto checkDn = [&](const char* what) -> Result<> {
            if (!normalDn(value))
                return lineFailure(std::string(what) + " '" + value + "' is no DN");
            return {};
        };

        if (key == "url") {
            url = parseUrl(value);
            if (!url)
                return lineFailure("url '" + value +
                                   "' is not ldaps://HOST[:PORT] or ldap://HOST[:PORT]");
            settings.url = url->url;
            settings.host = url->host;
        } else if (key == "start_tls") {
            if (value != "yes" && value != "no")
                return lineFailure("start_tls is yes or no, not '" + value + "'");
            settings.startTls = value == "yes";
        } else if (key == "ca_file") {
            settings.caFile = pathBeside(path, value);
            if (Result<> usable = checkCaFile(settings.caFile); !usable)
                return lineFailure("ca_file " + usable.error());
        } else if (key == "bind_dn") {
            if (Result<> dn = checkDn("bind_dn"); !dn)
                return failure(dn.error());
            settings.bindDn = value;
        } else if (key == "bind_password_file") {
            bindPasswordFile = pathBeside(path, value);
            Result<std::string> password = readPasswordFile(bindPasswordFile);
            if (!password)
                return lineFailure("bind_password_file " + password.error());
            settings.bindPassword = std::move(*password);
        } else if (key == "base") {
            if (Result<> dn = checkDn("base"); !dn)
                return failure(dn.error());
            settings.base = value;
        } else if (key == "group_base") {
            if (Result<> dn = checkDn("group_base"); !dn)
                return failure(dn.error());
            settings.groupBase = value;
        } else if (key == "filter") {
            if (!isFilterTemplate(value, kNamePlaceholder))
                return lineFailure("filter '" + value +
                                   "' is not one parenthesised LDAP filter that holds {name}");
            settings.filter = value;
        } else if (key == "group_filter") {
            if (!isFilterTemplate(value, kDnPlaceholder))
                return lineFailure("group_filter '" + value +
                                   "' is not one parenthesised LDAP filter that holds {dn}");
            settings.groupFilter = value;
        } else if (key == "timeout_seconds") {
            // With at most two digits std::stoi can't throw. Anything else becomes 0, which is
            // below the minimum and ends in the same message.
            const bool digits =
                value.size() <= 2 && std::all_of(value.begin(), value.end(),
                                                 [](char c) { return c >= '0' && c <= '9'; });
            const int seconds = digits ? std::stoi(value) : 0;
            if (seconds < kMinTimeoutSeconds || seconds > kMaxTimeoutSeconds)
                return lineFailure("timeout_seconds is a whole number from 1 to 60, not '" + value +
                                   "'");
            settings.timeoutSeconds = seconds;
        } else {
            return lineFailure("unknown key '" + key +
                               "' (url, start_tls, ca_file, bind_dn, bind_password_file, base, "
                               "filter, group_base, group_filter, timeout_seconds, or a group "
                               "line)");
        }
        // Reached by known keys with an accepted value; the line number is kept for the duplicate
        // check and for the messages after the loop.
        given.emplace(key, number);
    }

    // Uses at(), which throws for a key that was not given, so ask only for keys known to be
    // there.
    const auto lineOf = [&given](const char* key) { return std::to_string(given.at(key)); };
    for (const char* required : {"url", "ca_file", "base"})
        if (!given.count(required))
            return failure(path + ": " + required + " is missing");
    // The keys may come in any order, so rules that join two of them wait until the whole file is
    // read. The url is required just above, so it holds a value here.
    if (!url->tls && !settings.startTls)
        return failure(path + ":" + lineOf("url") + ": " + settings.url +
                       " would send teachers' passwords in plain text: use ldaps:// or "
                       "start_tls = yes");
    if (url->tls && settings.startTls)
        return failure(path + ":" + lineOf("start_tls") +
                       ": start_tls = yes is for ldap:// urls; " + settings.url +
                       " is TLS from its start");
    // count() is 0 or 1 in this map, so the two differ exactly when one key was given without the
    // other.
    if (given.count("bind_dn") != given.count("bind_password_file"))
        return failure(path + ": " +
                       (given.count("bind_dn") ? "bind_dn needs bind_password_file"
                                               : "bind_password_file needs bind_dn"));
    if (settings.groups.empty())
        return failure(path + ": no group line: nobody could sign in");
    // Filled in after the loop, because "base" may stand below the other lines.
    if (settings.groupBase.empty())
        settings.groupBase = settings.base;
    return settings;
}

// The widest role wins, and the account takes its school and rooms from groups of that role alone.
// With "teacher north rooms=a1", "teacher south rooms=b1" and "teacher north rooms=a2" matched in
// that order, the result is a teacher of north with a1 and a2; the south group adds nothing.
std::optional<Account> accountFromGroups(const DirectorySettings& settings, std::string_view name,
                                         const std::vector<std::string>& groupDns)
{
    std::set<std::string> memberOf;
    // A DN that can't be parsed is left out and so matches no group.
    for (const std::string& dn : groupDns)
        if (std::optional<std::string> normal = normalDn(dn))
            memberOf.insert(std::move(*normal));
    std::vector<const DirectoryGroup*> matched;
    // Walking the settings and not the directory's answer makes the order of the settings file
    // decide, so the result doesn't depend on the order in which the server sends groups.
    for (const DirectoryGroup& group : settings.groups)
        if (const std::optional<std::string> normal = normalDn(group.dn);
            normal && memberOf.count(*normal))
            matched.push_back(&group);
    if (matched.empty())
        return std::nullopt;

    // Role's order is widest first.
    const Role widest =
        (*std::min_element(matched.begin(), matched.end(), [](const auto* a, const auto* b) {
            return static_cast<int>(a->role) < static_cast<int>(b->role);
        }))->role;
    Account account;
    account.name = std::string(name);
    account.role = widest;
    // A flag, and not a test for an empty school, since a district group has an empty school by
    // rule.
    bool first = true;
    for (const DirectoryGroup* group : matched) {
        if (group->role != widest)
            continue;
        if (first) {
            account.school = group->school;
            first = false;
        }
        if (group->school == account.school)
            account.rooms.insert(group->rooms.begin(), group->rooms.end());
    }
    return account;
}

DirectoryAnswer signInByDirectory(const DirectorySettings& settings, std::string_view name,
                                  std::string_view password)
{
    const auto answer = [&](DirectoryOutcome outcome, const std::string& reason) {
        return DirectoryAnswer{outcome, {}, forTheLog(reason, {password, settings.bindPassword})};
    };
    // Done before the name is used in a filter or put in a reason. The reason given here leaves
    // the name out, as it may be any text.
    if (!isAccountName(name))
        return answer(DirectoryOutcome::WrongPassword,
                      "the name is no account name; the directory was not asked");
    if (password.empty())
        return answer(DirectoryOutcome::WrongPassword,
                      std::string(name) + ": an empty password is refused before any bind");
    if (password.size() > kMaxPasswordBytes)
        return answer(DirectoryOutcome::WrongPassword,
                      std::string(name) + ": the password is longer than any is");

    // Declared before the connection and so destroyed after it: unbinding in ~Connection also
    // writes to the socket and can raise SIGPIPE.
    const SigpipeHeld sigpipeHeld;
    Connection connection(settings);
    const std::string at = settings.url + ": ";
    if (std::string problem = connection.open(); !problem.empty())
        return answer(DirectoryOutcome::Unreachable, at + problem);

    if (!settings.bindDn.empty()) {
        const int rc = connection.bind(settings.bindDn, settings.bindPassword);
        // Any failure of the service account counts as Unreachable, even a wrong password, because
        // it lies with the settings and not with the person signing in.
        if (rc != LDAP_SUCCESS)
            return answer(DirectoryOutcome::Unreachable,
                          at + connection.problem(
                                   "the service account " + settings.bindDn + " cannot bind", rc));
    }

    // A limit of 2 is enough to tell one entry from several. With exactly two matches the search
    // succeeds with two DNs; with more, the server reports the limit as exceeded. Either way
    // nobody is signed in, since picking one would be a guess.
    const Connection::Found users =
        connection.search(settings.base, filled(settings.filter, kNamePlaceholder, name), 2);
    if (users.rc == LDAP_SIZELIMIT_EXCEEDED || (users.rc == LDAP_SUCCESS && users.dns.size() > 1))
        return answer(DirectoryOutcome::WrongPassword,
                      at + std::string(name) +
                          ": the filter finds more than one entry, and must find one");
    if (users.rc != LDAP_SUCCESS)
        return answer(DirectoryOutcome::Unreachable,
                      at + connection.problem("searching " + settings.base, users.rc));
    // An entry with an empty DN is treated as none: a bind needs a name, and an empty one would
    // not stand for this person.
    if (users.dns.empty() || users.dns.front().empty())
        return answer(DirectoryOutcome::WrongPassword,
                      at + std::string(name) + ": no entry under " + settings.base);
    const std::string& userDn = users.dns.front();

    // This bind is the password check. Every outcome but LDAP_SUCCESS ends the sign-in before any
    // group is read.
    if (const int rc = connection.bind(userDn, password); rc != LDAP_SUCCESS) {
        if (isWrongCredentials(rc))
            return answer(
                DirectoryOutcome::WrongPassword,
                at + connection.problem(userDn + ": the directory refused the password", rc));
        return answer(DirectoryOutcome::Unreachable,
                      at + connection.problem("binding as " + userDn, rc));
    }

    // With a service account the groups are read with its rights, as the teacher was found;
    // without one, as the teacher, who may read more of the directory than an anonymous search.
    if (!settings.bindDn.empty()) {
        if (const int rc = connection.bind(settings.bindDn, settings.bindPassword);
            rc != LDAP_SUCCESS)
            return answer(DirectoryOutcome::Unreachable,
                          at + connection.problem("the service account " + settings.bindDn +
                                                      " cannot bind again",
                                                  rc));
    }
    const Connection::Found groups = connection.search(
        settings.groupBase, filled(settings.groupFilter, kDnPlaceholder, userDn), kMaxGroupEntries);
    // An exceeded limit is accepted and the groups received so far are used; in the user search
    // above the same code is a refusal.
    if (groups.rc != LDAP_SUCCESS && groups.rc != LDAP_SIZELIMIT_EXCEEDED)
        return answer(
            DirectoryOutcome::Unreachable,
            at + connection.problem("searching the groups under " + settings.groupBase, groups.rc));

    std::optional<Account> account = accountFromGroups(settings, name, groups.dns);
    // The password was right at this point, so the outcome is NoRole and not WrongPassword. The
    // count in the reason tells a search that found no groups from groups that the settings don't
    // name.
    if (!account)
        return answer(DirectoryOutcome::NoRole, at + userDn + " is in no group of the settings (" +
                                                    std::to_string(groups.dns.size()) +
                                                    " groups found)");
    DirectoryAnswer signedIn =
        answer(DirectoryOutcome::SignedIn,
               at + userDn + " signed in as " + std::string(roleName(account->role)));
    // answer() leaves the account empty, and this is the one path that fills it.
    signedIn.account = std::move(*account);
    return signedIn;
}

} // namespace pelirow::server
