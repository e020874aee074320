/*
 * Builds the server's parts in order of dependency, runs them on one event loop and takes them
 * down again. start() must succeed before run(), which arms the timers and stays in the loop until
 * the server stops. A signal or stop() leads to beginStop(), which may first drain for a while,
 * then cancels the timers and closes the listeners so that the loop runs dry. After that run()
 * closes the log, the reader and the store, in that order.
 */
#include "server.h"

#include "classroom.h"
#include "directory.h"
#include "http_front.h"
#include "mail_reader.h"
#include "metrics_listener.h"
#include "pupil_pages.h"
#include "request_log.h"
#include "routes.h"
#include "store.h"
#include "teacher_accounts.h"
#include "teacher_boards.h"
#include "teacher_mail.h"
#include "teacher_privacy.h"
#include "teacher_rooms.h"
#include "teacher_sign_in.h"

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <sys/resource.h>

namespace pelirow::server {

namespace {

// The descriptors a district's connections need: every pupil's computer keeps one or more open
// between its polls.
constexpr rlim_t kDistrictDescriptors = 32768;

// Many keep-alive connections need many descriptors: take what the hard limit allows, and say
// so when that is too few for a district. Returns the limit now.
std::size_t raiseDescriptorLimit()
{
    // Raises the soft limit to the hard one, which needs no privilege. With 1024 soft and 4096
    // hard it returns 4096 and prints the warning; 0 means the limit could not be read.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        // A refused change may leave the struct wrong, so the limit in force is read again.
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < kDistrictDescriptors)
        std::fprintf(stderr,
                     "pelirow-server: only %llu file descriptors allowed (the system's limit), "
                     "so about as many connections at once; a district needs %llu (ulimit -n, "
                     "or LimitNOFILE= for a service)\n",
                     static_cast<unsigned long long>(limit.rlim_cur),
                     static_cast<unsigned long long>(kDistrictDescriptors));
    return static_cast<std::size_t>(limit.rlim_cur);
}

// The folder as the teacher's page names it: from the root, without "." or "..".
std::string wholePath(const std::string& folder)
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(folder, ec);
    if (ec)
        return folder;
    // This works on the text alone and does not follow symbolic links.
    path = path.lexically_normal();
    // A trailing slash leaves an empty file name: "/srv/data/" becomes "/srv/data", while "/"
    // stays as it is.
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
        path = path.parent_path();
    return path.string();
}

} // namespace

Server::Server(Options options)
    : m_options(std::move(options)),
      m_startTime(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                      .count())
{
}

Server::~Server()
{
    // The front goes before the store and the log it leads to. The checks are needed because
    // start() can fail before either exists; after a full run() these stops are repeats.
    m_front.reset();
    if (m_store)
        m_store->stop();
    if (m_log)
        m_log->stop();
}

// Returns at the first step that fails and leaves what was already built to the destructor. Later
// parts keep references to earlier ones, so the order of construction matters.
Result<> Server::start()
{
    // From here on SIGTERM and SIGINT wait for run(), which stops cleanly: a service manager
    // may send one as soon as the server says it listens.
    m_signals = std::make_unique<boost::asio::signal_set>(m_io, SIGINT, SIGTERM);
    m_descriptorLimit = raiseDescriptorLimit();
    Classroom::Settings settings;
    settings.limits = m_options.limits;
    settings.pinIdleSeconds = m_options.pinIdleHours * 3600;
    settings.maxNewAddresses = m_options.maxNewAddresses;
    settings.keepDays = m_options.keepDays;
    // The file fills both the fixed addresses and, through the pointer, the fixed schools, so this
    // must come before settings is moved into the classroom.
    if (!m_options.addressesFile.empty()) {
        Result<RoomAddresses> addresses =
            readAddressesFile(m_options.addressesFile, &settings.fixedSchools);
        if (!addresses)
            return failure(addresses.error());
        settings.fixedAddresses = std::move(*addresses);
    }

    // Stays null without a directory file, and the sign-in page is given that null pointer.
    std::shared_ptr<const DirectorySettings> directory;
    if (!m_options.directoryFile.empty()) {
        Result<DirectorySettings> read = readDirectorySettings(m_options.directoryFile);
        if (!read)
            return failure("--directory: " + read.error());
        directory = std::make_shared<const DirectorySettings>(std::move(*read));
    }

    // Before the store: a certificate that cannot be used leaves nothing made.
    if (!m_options.tlsCertFile.empty()) {
        auto tls = makeTlsContext(m_options.tlsCertFile, m_options.tlsKeyFile);
        if (!tls)
            return failure(tls.error());
        m_tls = std::move(*tls);
    }

    Result<std::unique_ptr<Store>> store = Store::open(m_options.dataFolder, m_options.store);
    if (!store)
        return failure(store.error());
    m_store = std::move(*store);
    Result<StoredState> state = m_store->load();
    if (!state)
        return failure(m_store->databaseName() + ": " + state.error());
    const Result<std::string> cookieKey = m_store->computerCookieKey();
    if (!cookieKey)
        return failure(m_store->databaseName() + ": " + cookieKey.error());
    m_cookies = std::make_unique<ComputerCookies>(*cookieKey);
    // From MiB to bytes: 100 << 20 is 104857600.
    m_store->setMinFreeBytes(m_options.minFreeMib << 20);
    // Warns only when both values are set and differ, for example 30 days stored and 60 on the
    // command line.
    if (state->keepDays && m_options.keepDays > 0 && *state->keepDays != m_options.keepDays)
        std::fprintf(stderr,
                     "pelirow-server: --keep-days %d differs from the %d days set on the "
                     "teacher's page; the page's value counts (change it there)\n",
                     m_options.keepDays, *state->keepDays);
    m_classroom = std::make_unique<Classroom>(m_io, *m_store, std::move(settings));
    if (Result<> restored = m_classroom->restore(*state); !restored)
        return restored;

    Result<std::unique_ptr<MailReader>> reader = MailReader::open(*m_store);
    if (!reader)
        return failure(reader.error());
    m_reader = std::move(*reader);
    // The lambda reads m_reader at each call, so no session may be looked up once run() has reset
    // it.
    m_classroom->lookUpSessionsIn(
        [this](const std::string& tokenHash) { return m_reader->session(tokenHash); });
    m_log = std::make_unique<RequestLog>(m_options.logPeer);
    // Tells whether this server itself speaks TLS; it stays false behind a proxy that does so on
    // its behalf.
    const bool encrypted = m_tls != nullptr;
    m_pupils = std::make_unique<PupilPages>(*m_classroom, *m_cookies, encrypted);
    m_signIn = std::make_unique<TeacherSignIn>(
        m_io, *m_classroom, TeacherSignIn::Settings{m_options.dataFolder, encrypted, directory});
    m_boards = std::make_unique<TeacherBoards>(*m_classroom, *m_cookies);
    m_teacherRooms = std::make_unique<TeacherRooms>(*m_classroom, encrypted);
    m_teacherMail = std::make_unique<TeacherMail>(*m_classroom, *m_reader);
    m_accounts = std::make_unique<TeacherAccounts>(*m_classroom, *m_signIn, *m_reader);
    m_privacy = std::make_unique<TeacherPrivacy>(
        *m_classroom,
        TeacherPrivacy::Settings{wholePath(m_options.dataFolder), m_options.pinIdleHours,
                                 m_options.logPeer, logOutputOf(kStandardError)});
    // The routes hold plain references, so each of these objects must live as long as the routes
    // are used.
    m_routes = std::make_unique<Routes>(Routes::Handlers{*m_classroom, *m_pupils, *m_signIn,
                                                         *m_boards, *m_teacherRooms, *m_teacherMail,
                                                         *m_accounts, *m_privacy},
                                        encrypted);
    // The front borrows the TLS context, null for plain HTTP; m_tls keeps it alive.
    m_front = std::make_unique<HttpFront>(
        m_io, *m_routes, *m_log, m_metrics,
        HttpFront::Settings{.maxConnectionsPerAddress = m_options.maxConnectionsPerAddress,
                            .proxies = m_options.proxies},
        m_tls.get());
    if (Result<> listening = m_front->listen(m_options.listenHost, m_options.listenPort);
        !listening)
        return listening;
    // The metrics page reads the front's connections, so this listener comes after the front.
    if (!m_options.metricsHost.empty()) {
        m_metricsListener =
            std::make_unique<MetricsListener>(m_io, [this] { return metricsPage(); });
        if (Result<> listening =
                m_metricsListener->listen(m_options.metricsHost, m_options.metricsPort);
            !listening)
            return failure("--metrics-listen: " + listening.error());
    }
    // The counter is attached before the store starts working.
    m_store->countCommitsIn(m_metrics);
    m_store->start();
    return {};
}

// Expires once at the call, then 24 hours after each pass. Cancelling the timer hands the handler
// an error, which ends the chain.
void Server::scheduleExpiry()
{
    m_classroom->expireOld();
    m_expiryTimer->expires_after(std::chrono::hours(24));
    m_expiryTimer->async_wait([this](const boost::system::error_code& ec) {
        if (!ec)
            scheduleExpiry();
    });
}

// Used only with a leased store. The next wait is counted from the end of this renewal call.
void Server::scheduleLeases()
{
    m_classroom->renewLeases();
    m_leaseTimer->expires_after(std::chrono::milliseconds(Store::kLeaseRenewMs));
    m_leaseTimer->async_wait([this](const boost::system::error_code& ec) {
        if (!ec)
            scheduleLeases();
    });
}

// The sign of life is sent from the event loop itself, so a loop that hangs also falls silent.
// This is separate from the m_watchdog thread, which limits the time to stop.
void Server::scheduleWatchdog()
{
    m_notify.watchdog();
    m_watchdogTimer->expires_after(m_notify.watchdogInterval());
    m_watchdogTimer->async_wait([this](const boost::system::error_code& ec) {
        if (!ec)
            scheduleWatchdog();
    });
}

namespace {

std::string addressText(const boost::asio::ip::tcp::endpoint& endpoint)
{
    const std::string host = endpoint.address().to_string();
    return (endpoint.address().is_v6() ? "[" + host + "]" : host) + ":" +
           std::to_string(endpoint.port());
}

} // namespace

// Asks the socket for its address rather than the options, so a port chosen by the system is shown
// as it is. Needs a successful start().
std::string Server::listenAddress() const
{
    return addressText(m_front->localEndpoint());
}

std::string Server::metricsAddress() const
{
    return m_metricsListener ? addressText(m_metricsListener->localEndpoint()) : std::string();
}

// Takes the readings afresh for each request and joins them with the counters kept in m_metrics.
// It needs the parts that start() builds.
std::string Server::metricsPage() const
{
    Metrics::Readings readings;
    readings.version = PELIROW_VERSION;
    readings.startTime = m_startTime;
    readings.residentBytes = residentMemoryBytes();
    readings.connectionsOpen = m_front->openConnections();
    readings.connectionLimit = m_descriptorLimit;
    const MailRooms& rooms = m_classroom->rooms();
    readings.rooms = rooms.roomCount();
    readings.leased = m_store->leased();
    readings.roomsHeld = m_classroom->roomsHeld();
    readings.roomsTaken = m_classroom->roomsTaken();
    readings.roomsLetGo = m_classroom->roomsLetGo();
    readings.mailWaiting = rooms.waitingMails();
    readings.mailWaitingBytes = rooms.waitingBytes();
    readings.mailWaitingBytesLimit = m_options.limits.waitingBytes;
    readings.deliveries = rooms.deliveries();
    readings.storeWritable = !m_store->failed();
    readings.lowOnSpace = m_store->lowOnSpace();
    readings.logLinesDropped = m_log->droppedLines();
    readings.signInFailures = m_signIn->signInFailures();
    return m_metrics.page(readings);
}

// With a drain time set this runs twice: the first call only starts the drain timer, and the
// second, from that timer or from stop(), really stops. It must run inside the loop, because run()
// makes the timers that are cancelled here.
void Server::beginStop()
{
    if (m_stopping)
        return;
    if (m_options.drainSeconds > 0 && !m_drainTimer) {
        // Not ready from now on: the balancer sends the rooms elsewhere, and this server hands
        // each over as it is asked for; then it stops.
        std::fprintf(stderr, "pelirow-server: draining for %d s before stopping\n",
                     m_options.drainSeconds);
        m_notify.stopping();
        m_routes->stopping();
        m_drainTimer = std::make_unique<boost::asio::steady_timer>(m_io);
        m_drainTimer->expires_after(std::chrono::seconds(m_options.drainSeconds));
        m_drainTimer->async_wait([this](const boost::system::error_code&) { beginStop(); });
        return;
    }
    m_stopping = true;
    // An outstanding wait counts as work and would keep the loop from ending.
    m_signals->cancel();
    m_flushTimer->cancel();
    m_expiryTimer->cancel();
    // These two timers exist only with a leased store or a watchdog interval.
    if (m_leaseTimer)
        m_leaseTimer->cancel();
    if (m_watchdogTimer)
        m_watchdogTimer->cancel();
    m_notify.stopping();
    m_routes->stopping();
    m_front->stop();
    if (m_metricsListener)
        m_metricsListener->stop();
    // Replies in hand get a moment to finish; then the loop ends regardless.
    m_watchdog = std::thread([this] {
        std::unique_lock lock(m_watchdogMutex);
        // The predicate covers a loop that ended before this wait began; otherwise the loop is cut
        // off after 5 seconds.
        if (!m_watchdogWake.wait_for(lock, std::chrono::seconds(5), [this] { return m_ran; }))
            m_io.stop();
    });
}

void Server::stop()
{
    // Posting makes this callable from another thread: beginStop() then runs on the loop's thread
    // and needs no lock for the state it changes.
    boost::asio::post(m_io, [this] { beginStop(); });
}

void Server::scheduleFlush()
{
    m_flushTimer->expires_after(std::chrono::milliseconds(200));
    m_flushTimer->async_wait([this](const boost::system::error_code& ec) {
        // Done before ec is looked at, so a cancelled wait still flushes once more and tells the
        // classroom that the server is stopping.
        m_log->flush();
        m_classroom->recover(m_stopping);
        if (!ec)
            scheduleFlush();
    });
}

int Server::run()
{
    // Waits for one signal only. The error case is the cancel in beginStop(), when stopping is
    // already under way.
    m_signals->async_wait([this](const boost::system::error_code& ec, int) {
        if (ec)
            return;
        std::fprintf(stderr, "pelirow-server: stopping\n");
        beginStop();
    });
    // The log is written in blocks; this timer writes what is gathered.
    m_flushTimer = std::make_unique<boost::asio::steady_timer>(m_io);
    scheduleFlush();
    m_expiryTimer = std::make_unique<boost::asio::steady_timer>(m_io);
    scheduleExpiry();
    if (m_store->leased()) {
        m_leaseTimer = std::make_unique<boost::asio::steady_timer>(m_io);
        scheduleLeases();
    }
    // Reported only after listening has succeeded and the timers are set.
    m_notify.ready("listening on " + listenAddress());
    // A zero interval means no watchdog is wanted; arming the timer with it would fire without
    // pause.
    if (m_notify.watchdogInterval().count() > 0) {
        m_watchdogTimer = std::make_unique<boost::asio::steady_timer>(m_io);
        scheduleWatchdog();
    }

    // Once stopping, the loop ends by itself when the last connection and send are done.
    for (;;) {
        // An exception thrown by a handler comes out of m_io.run() but does not stop the context,
        // so calling it again carries on with the remaining work. Only a normal return leaves the
        // loop.
        try {
            m_io.run();
            break;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pelirow-server: error: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "pelirow-server: unknown error\n");
        }
    }
    {
        // Set under the mutex so that the watchdog thread cannot miss the change between its check
        // and its wait.
        std::lock_guard lock(m_watchdogMutex);
        m_ran = true;
    }
    m_watchdogWake.notify_all();
    // The thread exists only if beginStop() got as far as starting it.
    if (m_watchdog.joinable())
        m_watchdog.join();
    m_log->stop();
    // The teacher's pages' reading connection first: the store's, closed last, ends the WAL.
    m_reader.reset();
    m_store->stop();
    // Read after the store has stopped, so that the figures are final.
    const Store::BatchFigures figures = m_store->batchFigures();
    std::fprintf(stderr,
                 "pelirow-server: store: %llu transactions of %llu jobs (at most %llu in one)\n",
                 static_cast<unsigned long long>(figures.transactions),
                 static_cast<unsigned long long>(figures.jobs),
                 static_cast<unsigned long long>(figures.largest));
    std::fprintf(stderr, "pelirow-server: stopped\n");
    return 0;
}

} // namespace pelirow::server
