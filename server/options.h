#pragma once

#include "proxy_protocol.h"
#include "request_log.h"
#include "result.h"
#include "room_limits.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelirow::server {

struct Options {
    std::string listenHost = "127.0.0.1";
    std::uint16_t listenPort = 8080;
    std::string dataFolder = "data";
    // The PostgreSQL database that holds the store in place of SQLite's file in the data folder
    // (postgresql://…); empty: SQLite.
    std::string store;
    std::string addressesFile; // empty: none
    // Both or neither: with them every connection speaks HTTPS (PEM files).
    std::string tlsCertFile;
    std::string tlsKeyFile;
    // An address's pin to its computer is released after this long without a press.
    std::int64_t pinIdleHours = 8;
    // New addresses one network address may take in a room within ten minutes.
    std::size_t maxNewAddresses = 60;
    RoomLimits limits;
    // Delivered mail and archived lessons older than this many days are deleted; 0 keeps all.
    int keepDays = 0;
    // Sends are refused while the data folder has less free space than this.
    std::uint64_t minFreeMib = 256;
    // On SIGTERM the server says it is not ready and goes on serving this long before it stops.
    int drainSeconds = 0;
    // Connections one network address may hold open at once.
    std::size_t maxConnectionsPerAddress = 256;
    // The school's directory that signs teachers in (settings file); empty: none.
    std::string directoryFile;
    // What the request log writes of a computer's network address.
    LogPeer logPeer = LogPeer::Full;
    // The load balancers whose connections name their clients (PROXY protocol); none by default.
    NetworkList proxies;
    // Where the metrics page listens; empty: nowhere.
    std::string metricsHost;
    std::uint16_t metricsPort = 0;
    bool help = false;
    bool version = false;
    // Reads the password of the account "admin" from standard input, stores its hash, and
    // exits.
    bool setTeacherPassword = false;
    // The commands that change the teachers' accounts and exit.
    std::string addTeacher; // with role, school and rooms, and a password from standard input
    std::string role;
    std::string school;
    std::string rooms; // separated by commas
    std::string removeTeacher;
    bool listTeachers = false;
    // Copies the store to this file, or puts this copy in its place, and exits.
    std::string backupFile;
    std::string restoreFile;
    // --restore may replace the school the data folder holds.
    bool replace = false;
    // Copies the SQLite store into this PostgreSQL database, and exits.
    std::string copyTo;
};

// The command line's options, or the one problem to report (exit code 2).
Result<Options> parseOptions(const std::vector<std::string>& args);
std::string usageText();

struct ListenAddress {
    std::string host;
    std::uint16_t port = 0;
};
// Parses "ADDRESS:PORT", "[IPv6]:PORT". The address must be numeric or "localhost".
Result<ListenAddress> parseListen(const std::string& text);

// Why `url` cannot name the store, if it cannot: a PostgreSQL address without its password
// (which would show in the process list: it belongs in a .pgpass file).
std::optional<std::string> storeUrlProblem(std::string_view url);

// Reads a file of fixed addresses: one a line; "[ROOM]" makes a room and starts its addresses
// (it gives ROOM with an empty address), "[ROOM school=SCHOOL]" also puts the room in `schools`;
// blank lines and lines starting with '#' are skipped. On a problem says "FILE:LINE: why".
using RoomAddresses = std::vector<std::pair<std::string, std::string>>; // room, address
using RoomSchools = std::map<std::string, std::string>;                 // room, school
Result<RoomAddresses> readAddressesFile(const std::string& path, RoomSchools* schools = nullptr);

} // namespace pelirow::server
