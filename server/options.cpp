/*
 * Turns the command line into Options and the addresses file into a list of rooms with their
 * addresses. parseOptions goes through the arguments once, checks each value as it is stored and
 * remembers the names seen; only then does it test which options may stand together, so their
 * order does not matter. Its helpers parseListen and storeUrlProblem judge single values. Errors
 * are returned as text for the person who typed them, and the first one found ends the work.
 */
#include "options.h"

#include "text.h"

#include <boost/asio/ip/address.hpp>
#include <fstream>
#include <set>
#include <sstream>

namespace pelirow::server {

namespace {

// Compared with the content after it has been read in full, so it bounds what is parsed, not what
// is read.
constexpr std::size_t kMaxAddressesFileBytes = 1024 * 1024;

// A fragment for the message of readAddressesFile, which asks only when there is a problem; None
// gives an empty text.
std::string addressProblemText(AddressProblem problem)
{
    switch (problem) {
    case AddressProblem::Empty:
        return "empty";
    case AddressProblem::TooLong:
        return "longer than 15 bytes";
    case AddressProblem::BadCharacter:
        return "holds a space, '#', a control character or invalid UTF-8";
    case AddressProblem::None:
        break;
    }
    return {};
}

// An option that takes a whole number from 1 to `most`.
struct NumberOption {
    std::string_view name;
    long long most;
    void (*set)(Options&, long long);
};

// A new numeric option needs a row here and its lines in usageText; parseOptions finds it by name.
// Zero is refused for all of them, so none can be switched off by giving 0. Each upper limit must
// fit the type its setter casts to, after any shift.
const NumberOption kNumberOptions[] = {
    {"--pin-idle-hours", 24 * 31, [](Options& o, long long n) { o.pinIdleHours = n; }},
    {"--max-new-addresses", 100000,
     [](Options& o, long long n) { o.maxNewAddresses = static_cast<std::size_t>(n); }},
    {"--max-rooms", 100000,
     [](Options& o, long long n) { o.limits.rooms = static_cast<std::size_t>(n); }},
    {"--max-addresses", 100000,
     [](Options& o, long long n) { o.limits.addressesPerRoom = static_cast<std::size_t>(n); }},
    {"--max-waiting-mail", 1000000,
     [](Options& o, long long n) { o.limits.waitingMailPerAddress = static_cast<std::size_t>(n); }},
    {"--max-open-pages", 1000,
     [](Options& o, long long n) { o.limits.openPagesPerAddress = static_cast<std::size_t>(n); }},
    {"--max-waiting-mib", 1 << 20,
     [](Options& o, long long n) { o.limits.waitingBytes = static_cast<std::size_t>(n) << 20; }},
    {"--max-room-waiting-mib", 1 << 20,
     [](Options& o, long long n) {
         // Mebibytes become bytes by a shift of 20: 32 gives 33554432. The cast comes before the
         // shift, so it is done in size_t; the largest value, 2^20, gives 2^40 bytes, which needs
         // a 64-bit size_t.
         o.limits.waitingBytesPerRoom = static_cast<std::size_t>(n) << 20;
     }},
    {"--max-spam-mail", 1000000,
     [](Options& o, long long n) { o.limits.spamMailPerRoom = static_cast<std::size_t>(n); }},
    {"--max-sends-per-minute", 100000,
     [](Options& o, long long n) { o.limits.sendsPerMinute = static_cast<std::size_t>(n); }},
    {"--max-teacher-mail", 100000,
     [](Options& o, long long n) { o.limits.teacherMailPerRoom = static_cast<std::size_t>(n); }},
    {"--max-teacher-mail-per-address", 100000,
     [](Options& o, long long n) { o.limits.teacherMailPerAddress = static_cast<std::size_t>(n); }},
    {"--min-free-mib", 1LL << 30,
     [](Options& o, long long n) { o.minFreeMib = static_cast<std::uint64_t>(n); }},
    {"--keep-days", 3650, [](Options& o, long long n) { o.keepDays = static_cast<int>(n); }},
    {"--max-connections-per-address", 1000000,
     [](Options& o, long long n) { o.maxConnectionsPerAddress = static_cast<std::size_t>(n); }},
    {"--drain-seconds", 600, [](Options& o, long long n) { o.drainSeconds = static_cast<int>(n); }},
};

// Null means the name is not a numeric option, though it may still be another one. The pointer
// leads into the static table and stays valid.
const NumberOption* findNumberOption(std::string_view name)
{
    for (const NumberOption& option : kNumberOptions)
        if (option.name == name)
            return &option;
    return nullptr;
}

} // namespace

std::string usageText()
{
    // The defaults and rules told here are plain text, not taken from Options or from the table
    // above: whoever changes one of those must change this text too.
    return "Usage: pelirow-server [--listen ADDRESS:PORT] [--data FOLDER] [--addresses FILE]\n"
           "                     [--tls-cert FILE --tls-key FILE]\n"
           "                     [--pin-idle-hours N] [--max-new-addresses N]\n"
           "                     [--max-rooms N] [--max-addresses N] [--max-waiting-mail N]\n"
           "                     [--max-open-pages N] [--max-waiting-mib N]\n"
           "                     [--max-room-waiting-mib N] [--max-spam-mail N]\n"
           "                     [--max-sends-per-minute N] [--max-connections-per-address N]\n"
           "                     [--max-teacher-mail N] [--max-teacher-mail-per-address N]\n"
           "                     [--min-free-mib N] [--keep-days N]\n"
           "                     [--log-peer full|prefix|none] [--proxy-from ADDRESS,...]\n"
           "                     [--store postgresql://...] [--drain-seconds N]\n"
           "                     [--metrics-listen ADDRESS:PORT] [--directory FILE] [--version]\n"
           "       pelirow-server [--data FOLDER] --set-teacher-password\n"
           "       pelirow-server [--data FOLDER] --add-teacher NAME --role ROLE [--school "
           "SCHOOL]\n"
           "                     [--rooms ROOM,...]\n"
           "       pelirow-server [--data FOLDER] --remove-teacher NAME | --list-teachers\n"
           "       pelirow-server [--data FOLDER] --backup FILE | --restore FILE [--replace]\n"
           "       pelirow-server [--data FOLDER] --copy-to postgresql://...\n"
           "\n"
           "Serves the school's start page, the mail page for Pelirow and the web-safety lesson.\n"
           "\n"
           "  --listen ADDRESS:PORT  where to accept connections (default 127.0.0.1:8080);\n"
           "                         ADDRESS is numeric (0.0.0.0 for every interface, [::1]\n"
           "                         for IPv6) or localhost; port 0 picks a free port\n"
           "  --data FOLDER          folder of the mail store, made if missing (default ./data)\n"
           "  --store postgresql://USER@HOST/DATABASE\n"
           "                         keep the store in that PostgreSQL database instead of\n"
           "                         SQLite's file in FOLDER, as several servers of a district\n"
           "                         share it; the password belongs in the user's .pgpass\n"
           "                         file (PGPASSFILE), never on the command line. Each\n"
           "                         room is served by one server at a time, which takes it\n"
           "                         from the store when the balancer sends it the room\n"
           "  --drain-seconds N      on SIGTERM, first say not ready (/readyz) and go on\n"
           "                         serving for N seconds, handing rooms over as the balancer\n"
           "                         sends them to other servers, so that a restart refuses no\n"
           "                         send (default 0: stop at once)\n"
           "  --addresses FILE       fixed addresses to list, one a line; a line [ROOM] starts\n"
           "                         the addresses of that room, [ROOM school=SCHOOL] also\n"
           "                         puts the room in that school; lines starting with # are\n"
           "                         notes\n"
           "  --tls-cert FILE        serve HTTPS instead of HTTP with this PEM certificate\n"
           "                         (the server's own first, then any intermediate ones)\n"
           "  --tls-key FILE         the PEM private key of that certificate, without a\n"
           "                         passphrase; give both options or neither\n"
           "  --directory FILE       sign teachers in through the school's directory (LDAP over\n"
           "                         TLS) as FILE sets it; local accounts still sign in\n"
           "  --metrics-listen ADDRESS:PORT\n"
           "                         serve the metrics for Prometheus at /metrics there, a\n"
           "                         listener of its own (default: none). Keep it to loopback\n"
           "                         or the monitor's network: it needs no sign-in\n"
           "  --set-teacher-password\n"
           "                         read the password of the account admin (role district,\n"
           "                         made if missing) from standard input (asked twice on a\n"
           "                         terminal), keep only its hash in FOLDER/teachers, and exit\n"
           "  --add-teacher NAME     add or change the account NAME with --role district,\n"
           "                         school, teacher or observer, --school (but for district)\n"
           "                         and --rooms (teacher and observer); its password is read\n"
           "                         as --set-teacher-password reads it; then exit\n"
           "  --remove-teacher NAME  remove the account NAME (never the last district one)\n"
           "  --list-teachers        list the accounts, without their passwords, and exit.\n"
           "                         Each change of an account is a row of the audit trail,\n"
           "                         in FOLDER's store or the one --store names\n"
           "  --backup FILE          copy the store and the teachers' accounts to the one file\n"
           "                         FILE, consistent, also while the server runs, and exit.\n"
           "                         FILE holds the password hashes and the cookies' key:\n"
           "                         it is made readable by its owner alone (0600)\n"
           "  --restore FILE         bring the school of a file made by --backup back into\n"
           "                         FOLDER, a new, empty folder, and exit; refused while a\n"
           "                         server uses FOLDER\n"
           "  --replace              with --restore: replace the school FOLDER holds; what it\n"
           "                         replaces is kept beside it\n"
           "  --copy-to postgresql://USER@HOST/DATABASE\n"
           "                         copy the SQLite store of FOLDER (every mail, room, pin,\n"
           "                         lesson and session) into that empty PostgreSQL database,\n"
           "                         for --store, and exit; refused while a server uses FOLDER\n"
           "  --pin-idle-hours N     an address belongs to the computer that uses it; after N\n"
           "                         hours without a press it is free again (default 8)\n"
           "  --max-new-addresses N  new addresses one network address may take in a room\n"
           "                         within ten minutes (default 60)\n"
           "  --max-rooms N          rooms the server holds, the root room counted\n"
           "                         (default 2000)\n"
           "  --max-addresses N      names in one room's address list (default 1000)\n"
           "  --max-waiting-mail N   mail waiting for one address; a send past it is refused\n"
           "                         until the address reads its mail (default 2000)\n"
           "  --max-open-pages N     pages per address that listed mail not yet confirmed;\n"
           "                         an older one's mail is listed again (default 16)\n"
           "  --max-waiting-mib N    mebibytes of mail, as typed, waiting in all rooms together;\n"
           "                         a send past it is refused (default 256)\n"
           "  --max-room-waiting-mib N\n"
           "                         the same for one room (default 32)\n"
           "  --max-spam-mail N      mail to the lesson's spam_Mail one room keeps until the\n"
           "                         teacher files the lesson (default 1000)\n"
           "  --max-sends-per-minute N\n"
           "                         sends one address may make in a minute (default 60)\n"
           "  --max-teacher-mail N   mail to 先生 one room keeps until the teacher's page has\n"
           "                         shown it; a send past it is refused (default 200)\n"
           "  --max-teacher-mail-per-address N\n"
           "                         the same for what one address sends 先生 (default 20)\n"
           "  --min-free-mib N       refuse sends while the data folder's disk has less than N\n"
           "                         mebibytes free, so that it never fills (default 256)\n"
           "  --max-connections-per-address N\n"
           "                         connections one network address may hold open, enough for\n"
           "                         a terminal server; more are closed at once (default 256)\n"
           "  --keep-days N          delete delivered mail and archived lessons older than N\n"
           "                         days, at start and once a day; mail not yet delivered is\n"
           "                         never deleted (default: keep everything). Once the\n"
           "                         teacher's page has set the days, the page's value counts\n"
           "                         and a different N is only logged\n"
           "  --log-peer full|prefix|none\n"
           "                         what the request log writes of a computer's network\n"
           "                         address: all of it (the default), only its network (the\n"
           "                         /24 of IPv4, the /48 of IPv6) or nothing ('-'). Pins,\n"
           "                         limits and the teacher's pages use the whole address\n"
           "  --proxy-from ADDRESS,...\n"
           "                         the load balancers in front of the server (addresses or\n"
           "                         networks such as 10.0.0.0/24): their connections must\n"
           "                         open with a PROXY protocol v2 header (HAProxy's\n"
           "                         send-proxy-v2), and the client it names counts as the\n"
           "                         connection's address everywhere. Nobody else may send one\n"
           "  --version              show the release and exit\n"
           "  --help                 show this text\n"
           "\n"
           "Rooms: http://HOST:PORT/ROOM/index.php is room ROOM's start page, with its own\n"
           "address list and mail. The server stops cleanly on SIGTERM or Ctrl+C.\n";
}

// Returns what is wrong with the address, or nullopt when it may be used. It checks the scheme and
// looks for a password, and leaves the rest of the address unexamined.
std::optional<std::string> storeUrlProblem(std::string_view url)
{
    if (!url.starts_with("postgresql://") && !url.starts_with("postgres://"))
        return "give a PostgreSQL address, postgresql://USER@HOST/DATABASE";
    const std::string_view rest = url.substr(url.find("//") + 2);
    // Ends at the first '/' or '?', so that an '@' or ':' in the database name or the query is not
    // taken for a user's part.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
    // The last '@' parts user from host, as a password may hold an '@' itself. In ann:pw@db/mail
    // the authority is ann:pw@db and the colon before the '@' gives the password away; in
    // ann@db:5432 the colon comes after it and is only the port's.
    const std::size_t at = authority.rfind('@');
    const bool userPassword =
        at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos;
    const std::size_t query = rest.find('?');
    // PostgreSQL also takes the password as a parameter. It is matched with the '?' or '&' before
    // it, so that a longer name ending in "password" is not mistaken for it.
    const bool queryPassword = query != std::string_view::npos &&
                               (rest.find("?password=", query) != std::string_view::npos ||
                                rest.find("&password=", query) != std::string_view::npos);
    if (userPassword || queryPassword)
        return "the address holds a password, which would show in the process list; put it in "
               "the server user's .pgpass file (or the file PGPASSFILE names) instead";
    return std::nullopt;
}

// Splits ADDRESS:PORT and checks both halves without opening or resolving anything. The host comes
// back as numeric text without brackets, and port 0 is let through.
Result<ListenAddress> parseListen(const std::string& text)
{
    std::string hostPart;
    std::string portPart;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // In [::1]:8080 the bracket closes at index 4 and the colon must be at 5; the host is then
        // the 3 characters from index 1, and the port starts at 6. The size is tested before
        // text[close + 1] is read.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return failure("expected [IPv6-ADDRESS]:PORT");
        }
        hostPart = text.substr(1, close - 1);
        portPart = text.substr(close + 2);
    } else {
        // Split at the last colon, so an IPv6 address without brackets leaves a colon in the host:
        // ::1:8080 gives host ::1, which is refused below, as its last group could as well be the
        // port.
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) {
            return failure("expected ADDRESS:PORT, for example 127.0.0.1:8080");
        }
        hostPart = text.substr(0, colon);
        portPart = text.substr(colon + 1);
        if (hostPart.find(':') != std::string::npos) {
            return failure("write an IPv6 address in brackets, for example [::1]:8080");
        }
    }
    // The order matters: at most five characters, all of them digits, reach stoul, so it can
    // neither throw nor overflow. 99999 gets that far and fails the last test; a sign or a space
    // fails the digit test.
    if (portPart.empty() || portPart.size() > 5 ||
        portPart.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(portPart) > 65535) {
        return failure("the port must be a number from 0 to 65535");
    }
    // The one name accepted, and it means IPv4 loopback only; no resolver is asked.
    if (hostPart == "localhost")
        hostPart = "127.0.0.1";
    boost::system::error_code ec;
    // Called for its error code alone: the text is kept as typed. An empty host, as in ":8080", is
    // refused too.
    boost::asio::ip::make_address(hostPart, ec);
    if (ec || hostPart.empty()) {
        return failure("'" + hostPart + "' is not a numeric IP address");
    }
    return ListenAddress{hostPart, static_cast<std::uint16_t>(std::stoul(portPart))};
}

// The arguments are expected without the program's name, as the loop starts at index 0. An Options
// comes back only if every argument and every combination passed.
Result<Options> parseOptions(const std::vector<std::string>& args)
{
    Options options;
    // Names given so far, without their values. It catches repeats during the loop and afterwards
    // tells a given option from one left at its default.
    std::set<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        // Noted, not acted on, so a mistake elsewhere on the line is still reported. These may be
        // repeated, unlike the other options.
        if (name == "--help" || name == "-h" || name == "--version") {
            if (hasValue) {
                return failure(name + " takes no value");
            }
            (name == "--version" ? options.version : options.help) = true;
            continue;
        }
        // The options without a value are dealt with before the name check further down, which
        // would refuse them as unknown.
        if (name == "--list-teachers") {
            if (hasValue)
                return failure(name + " takes no value");
            if (!seen.insert(name).second)
                return failure(name + " given twice");
            options.listTeachers = true;
            continue;
        }
        if (name == "--replace") {
            if (hasValue)
                return failure(name + " takes no value");
            if (!seen.insert(name).second)
                return failure(name + " given twice");
            options.replace = true;
            continue;
        }
        if (name == "--set-teacher-password") {
            if (hasValue) {
                return failure("--set-teacher-password takes no value; it reads standard input");
            }
            if (!seen.insert(name).second) {
                return failure(name + " given twice");
            }
            options.setTeacherPassword = true;
            continue;
        }
        const NumberOption* number = findNumberOption(name);
        // Every name that takes a value must be listed here or in the number table, and have its
        // branch in the chain below. An unknown name is refused before the next argument is taken
        // as its value.
        if (!number && name != "--listen" && name != "--data" && name != "--addresses" &&
            name != "--tls-cert" && name != "--tls-key" && name != "--backup" &&
            name != "--restore" && name != "--metrics-listen" && name != "--log-peer" &&
            name != "--add-teacher" && name != "--remove-teacher" && name != "--role" &&
            name != "--school" && name != "--rooms" && name != "--directory" &&
            name != "--proxy-from" && name != "--store" && name != "--copy-to") {
            return failure(name.rfind("-", 0) == 0 ? "unknown option '" + name + "'"
                                                   : "unexpected argument '" + name + "'");
        }
        if (!seen.insert(name).second) {
            return failure(name + " given twice");
        }
        if (!hasValue) {
            // An argument starting with "--" counts as the next option, so "--data --listen"
            // complains of --data. A single dash passes: "--keep-days -5" takes -5 and fails the
            // range test. A value that does begin with "--" can be given as --name=value.
            if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
                return failure(name + " needs a value");
            }
            // Steps past the value, so that the loop does not read it as an option.
            value = args[++i];
        }
        // Stops --data= and a "" from the shell here; the checks after the loop can thus read an
        // empty string in Options as "not given".
        if (value.empty()) {
            return failure(name + " needs a non-empty value");
        }
        if (name == "--listen" || name == "--metrics-listen") {
            const Result<ListenAddress> listen = parseListen(value);
            if (!listen)
                return failure(name + " " + value + ": " + listen.error());
            if (name == "--listen") {
                options.listenHost = listen->host;
                options.listenPort = listen->port;
            } else {
                options.metricsHost = listen->host;
                options.metricsPort = listen->port;
            }
        } else if (name == "--data") {
            options.dataFolder = value;
        } else if (name == "--tls-cert") {
            options.tlsCertFile = value;
        } else if (name == "--tls-key") {
            options.tlsKeyFile = value;
        } else if (name == "--backup") {
            options.backupFile = value;
        } else if (name == "--restore") {
            options.restoreFile = value;
        } else if (name == "--directory") {
            options.directoryFile = value;
        } else if (name == "--add-teacher") {
            options.addTeacher = value;
        } else if (name == "--remove-teacher") {
            options.removeTeacher = value;
        } else if (name == "--role") {
            if (value != "district" && value != "school" && value != "teacher" &&
                value != "observer")
                return failure(name + " " + value + ": district, school, teacher or observer");
            options.role = value;
        } else if (name == "--school") {
            options.school = value;
        } else if (name == "--rooms") {
            options.rooms = value;
        } else if (name == "--store" || name == "--copy-to") {
            // The message leaves out the value, unlike those of the options around it, because the
            // address may hold a password.
            if (const std::optional<std::string> problem = storeUrlProblem(value))
                return failure(name + ": " + *problem);
            (name == "--store" ? options.store : options.copyTo) = value;
        } else if (name == "--proxy-from") {
            Result<NetworkList> proxies = NetworkList::parse(value);
            if (!proxies)
                return failure(name + " " + value + ": " + proxies.error());
            options.proxies = std::move(*proxies);
        } else if (name == "--log-peer") {
            const std::optional<LogPeer> peer = logPeerNamed(value);
            if (!peer)
                return failure(name + " " + value + ": full, prefix or none");
            options.logPeer = *peer;
        } else if (number) {
            // Text that is not a whole number gives no value, and one outside 1 to most is refused
            // rather than cut down: --keep-days 3651 fails, as its limit is 3650.
            const std::optional<std::int64_t> n = wholeNumber(value);
            if (!n || *n < 1 || *n > number->most) {
                return failure(name + " " + value + ": a whole number from 1 to " +
                               std::to_string(number->most));
            }
            number->set(options, *n);
        } else {
            // What remains is --addresses. An option added to the name check above but not to this
            // chain would land here and overwrite the file's name.
            options.addressesFile = value;
        }
    }
    // A certificate is useless without its key and the other way round, so one alone is an error
    // rather than a silent fall back to HTTP.
    if (options.tlsCertFile.empty() != options.tlsKeyFile.empty()) {
        return failure(options.tlsCertFile.empty() ? "--tls-key needs --tls-cert as well"
                                                   : "--tls-cert needs --tls-key as well");
    }
    if (!options.store.empty() && (seen.count("--backup") != 0 || seen.count("--restore") != 0))
        return failure("--backup and --restore copy SQLite's file; a PostgreSQL store is backed "
                       "up with PostgreSQL's own tools (pg_dump, or a standby)");
    // The commands that work on the data folder and exit: one at a time, and without serving.
    std::vector<std::string> commands;
    // Collected in this order, not in that of the command line: "--backup F --list-teachers" and
    // the reverse give the same message.
    for (const char* command : {"--set-teacher-password", "--backup", "--restore", "--add-teacher",
                                "--remove-teacher", "--list-teachers", "--copy-to"})
        if (seen.count(command) != 0)
            commands.emplace_back(command);
    if (commands.size() > 1) {
        return failure(commands[0] + " and " + commands[1] + " are separate commands");
    }
    // Tested after the loop, so --replace may stand before or after --restore.
    if (options.replace && options.restoreFile.empty())
        return failure("--replace goes with --restore");
    // These describe the account that --add-teacher writes; without it they would be ignored
    // unnoticed.
    for (const char* detail : {"--role", "--school", "--rooms"})
        if (seen.count(detail) != 0 && options.addTeacher.empty())
            return failure(std::string(detail) + " goes with --add-teacher");
    if (!options.addTeacher.empty() && options.role.empty())
        return failure("--add-teacher needs --role (district, school, teacher or observer)");
    if (!commands.empty()) {
        // Options that only matter when serving are refused, so that nobody believes a command
        // also started the server. --data and --store are not among them, since they tell a
        // command where to work.
        for (const char* serving : {"--listen", "--addresses", "--tls-cert", "--tls-key",
                                    "--metrics-listen", "--directory"})
            if (seen.count(serving) != 0) {
                return failure(commands[0] + " takes no " + serving);
            }
    }
    return options;
}

// Returns pairs of room and address in the file's order, where an empty room name is the root
// room. A room's own line adds a pair with an empty address. Duplicates are not looked for.
// schools may be null: a school is then checked but not kept. After a failure *schools may already
// hold entries from earlier lines.
Result<RoomAddresses> readAddressesFile(const std::string& path, RoomSchools* schools)
{
    RoomAddresses roomAddresses;
    // Binary, so the bytes arrive unchanged and the size is the file's own; line ends are dealt
    // with below.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return failure(path + ": cannot be read");
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Opening can succeed and reading still fail; without this test a file cut short would pass
    // for a complete one.
    if (in.bad()) {
        return failure(path + ": cannot be read");
    }
    if (content.size() > kMaxAddressesFileBytes) {
        return failure(path + ": larger than 1 MiB");
    }
    // Some editors put a UTF-8 byte order mark in front. Left in, it would become part of the
    // first line, and a '[' or '#' there would go unrecognised.
    if (content.rfind("\xEF\xBB\xBF", 0) == 0)
        content.erase(0, 3);

    // The room that following addresses belong to, carried from line to line. It starts empty, so
    // addresses before the first room line go to the root room.
    std::string room;
    std::istringstream lines(content);
    std::string line;
    // The step of the loop counts skipped lines too, so a message names the line an editor shows.
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // getline removes only the newline, so a file with Windows line ends leaves a carriage
        // return here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines and notes are skipped, indented notes as well. A '#' further on does not
        // start a note.
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        // Trims both ends but keeps inner spaces. Some other character is known to exist, so the
        // second search cannot fail, and the line is not empty from here on.
        line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
        // Comes before the messages that quote the line or parts of it.
        if (!isValidUtf8(line)) {
            return failure(where + "not UTF-8 text");
        }
        if (line.front() == '[') {
            // Also refuses a lone "[", whose last character is the '[' itself. So the line has at
            // least two characters and size() - 2 below cannot wrap round.
            if (line.back() != ']') {
                return failure(where + "a room line reads [ROOM]");
            }
            room = line.substr(1, line.size() - 2);
            // "[ROOM school=NAME]": the room belongs to that school.
            std::string school;
            // For "[7b school=north]" the match is at 2; skipping its 8 characters leaves north as
            // the school, and cutting the room there leaves 7b. School names follow the rule for
            // room names.
            if (const std::size_t at = room.find(" school="); at != std::string::npos) {
                school = room.substr(at + 8);
                room.resize(at);
                if (!isRoomName(school))
                    return failure(where + "'" + school +
                                   "' is not a school name (letters, digits, - and _, at most 32)");
            }
            // A later line for the same room replaces its school, but one that names no school
            // leaves the earlier entry.
            if (schools && !school.empty())
                (*schools)[room] = school;
            // An empty name is let through: "[]" leads back to the root room, so more of its
            // addresses can follow other rooms.
            if (!room.empty() && !isRoomName(room)) {
                return failure(where + "'" + room +
                               "' is not a room name (letters, digits, - and _, at most 32; "
                               "not webmail, lesson or teacher)");
            }
            // The line makes the room, even with no address under it.
            if (!room.empty())
                roomAddresses.emplace_back(room, std::string());
            continue;
        }
        if (const AddressProblem problem = checkAddress(line); problem != AddressProblem::None) {
            return failure(where + "address '" + line + "' is " + addressProblemText(problem));
        }
        // Passes as an address but belongs to the lesson, so it is refused in every room.
        if (line == kSpamAddress) {
            return failure(where + "spam_Mail is reserved and is never listed");
        }
        roomAddresses.emplace_back(room, line);
    }
    // A file with nothing but notes and blank lines gives an empty list, not an error.
    return roomAddresses;
}

} // namespace pelirow::server
