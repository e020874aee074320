#include "server.h"

#include "http_front.h"
#include "mail_reader.h"
#include "mailrooms.h"
#include "metrics_listener.h"
#include "request_log.h"
#include "service.h"
#include "store.h"
#include "teacher_routes.h"

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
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
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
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

} // namespace

Server::Server(Options options)
    : m_options(std::move(options)),
      m_startTime(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                      .count())
{
}

Server::~Server()
{
    m_front.reset();
    if (m_store)
        m_store->stop();
    if (m_log)
        m_log->stop();
}

bool Server::start(std::string& error)
{
    // From here on SIGTERM and SIGINT wait for run(), which stops cleanly: a service manager
    // may send one as soon as the server says it listens.
    m_signals = std::make_unique<boost::asio::signal_set>(m_io, SIGINT, SIGTERM);
    m_descriptorLimit = raiseDescriptorLimit();
    if (!m_options.addressesFile.empty() &&
        !readAddressesFile(m_options.addressesFile, m_fixedAddresses, error))
        return false;

    // Before the store: a certificate that cannot be used leaves nothing made.
    if (!m_options.tlsCertFile.empty()) {
        TlsContextResult tls = makeTlsContext(m_options.tlsCertFile, m_options.tlsKeyFile);
        if (!tls.ok()) {
            error = tls.error;
            return false;
        }
        m_tls = std::move(tls.context);
    }

    m_store = Store::open(m_options.dataFolder, error);
    if (!m_store)
        return false;
    StoredState state;
    if (!m_store->load(state, error)) {
        error = m_store->databasePath() + ": " + error;
        return false;
    }
    std::string cookieKey;
    if (!m_store->computerCookieKey(cookieKey, error)) {
        error = m_store->databasePath() + ": " + error;
        return false;
    }
    m_cookies = std::make_unique<ComputerCookies>(cookieKey);
    m_store->setMinFreeBytes(m_options.minFreeMib << 20);
    m_rooms = std::make_unique<MailRooms>(m_options.limits);
    m_lessons = std::make_unique<LessonBoards>();
    m_pins = std::make_unique<AddressPins>(m_options.pinIdleHours * 3600, m_options.maxNewAddresses,
                                           m_options.limits.addressesPerRoom);
    if (!restoreState(state, error))
        return false;

    m_reader = MailReader::open(m_store->databasePath(), error);
    if (!m_reader)
        return false;
    m_log = std::make_unique<RequestLog>();
    if (state.keepDays && m_options.keepDays > 0 && *state.keepDays != m_options.keepDays)
        std::fprintf(stderr,
                     "pelirow-server: --keep-days %d differs from the %d days set on the "
                     "teacher's page; the page's value counts (change it there)\n",
                     m_options.keepDays, *state.keepDays);
    m_teacher = std::make_unique<TeacherRoutes>(
        m_io,
        TeacherRoutes::Settings{m_options.dataFolder, m_tls != nullptr,
                                state.keepDays.value_or(m_options.keepDays)},
        *m_rooms, *m_lessons, *m_pins, *m_store, *m_reader);
    m_service = std::make_unique<Service>(m_io, *m_rooms, *m_store, *m_lessons, *m_pins, *m_cookies,
                                          *m_teacher, Service::Settings{m_tls != nullptr});
    m_front = std::make_unique<HttpFront>(m_io, *m_service, *m_log, m_metrics,
                                          HttpFront::Settings{m_options.maxConnectionsPerAddress},
                                          m_tls.get());
    if (!m_front->listen(m_options.listenHost, m_options.listenPort, error))
        return false;
    if (!m_options.metricsHost.empty()) {
        m_metricsListener =
            std::make_unique<MetricsListener>(m_io, [this] { return metricsPage(); });
        if (!m_metricsListener->listen(m_options.metricsHost, m_options.metricsPort, error)) {
            error = "--metrics-listen: " + error;
            return false;
        }
    }
    m_store->countCommitsIn(m_metrics);
    m_store->start();
    return true;
}

bool Server::restoreState(StoredState& state, std::string& error)
{
    *m_rooms = MailRooms(m_options.limits);
    for (const std::string& room : state.rooms)
        m_rooms->makeRoom(room, nullptr);
    for (const auto& [room, address] : m_fixedAddresses) {
        if (m_rooms->makeRoom(room, nullptr) == MailRooms::MakeResult::Full) {
            error =
                "more than " + std::to_string(m_options.limits.rooms) + " rooms (see --max-rooms)";
            return false;
        }
        if (!address.empty())
            m_rooms->addFixedAddress(room, address);
    }
    for (const auto& [room, address] : state.addresses)
        m_rooms->restoreAddress(room, address);
    m_rooms->restoreLastMailId(state.lastMailId);
    for (const StoredMail& mail : state.undelivered)
        m_rooms->restoreMail(mail.room, makeMail(mail.id, mail.sender, mail.recipient,
                                                 mail.dateText, mail.subject, mail.body));
    for (const StoredPage& page : state.openPages)
        m_rooms->restorePage(page.room, page.address, page.token, page.mailIds);
    for (const StoredPendingSend& send : state.pendingSends)
        m_rooms->restorePendingSend(send.room, send.address, send.token, send.digest);
    for (const auto& [room, count] : state.spamMailCounts)
        m_rooms->restoreSpamMailCount(room, count);
    for (const std::string& room : state.pausedRooms)
        m_rooms->pauseSending(room, true, nullptr);

    *m_lessons = LessonBoards();
    for (const StoredLessonName& name : state.lessonNames)
        m_lessons->restoreName(name.room, name.key, name.name);
    for (StoredLessonRow& row : state.lessonRows)
        m_lessons->restoreRow(row.room, std::move(row.row));
    for (ArchivedLesson& lesson : state.lessons)
        m_lessons->restoreLesson(std::move(lesson));

    *m_pins = AddressPins(m_options.pinIdleHours * 3600, m_options.maxNewAddresses,
                          m_options.limits.addressesPerRoom);
    for (StoredPin& pin : state.pins)
        m_pins->restorePin(pin.room, pin.address, std::move(pin.pin));
    return true;
}

void Server::recoverStore()
{
    if (m_recovering || m_stopping || !m_store->failed())
        return;
    m_recovering = true;
    m_store->recover([this](bool ok, StoredState state) {
        boost::asio::post(m_io, [this, ok, state = std::move(state)]() mutable {
            m_recovering = false;
            if (!ok)
                return;
            std::string error;
            if (!restoreState(state, error)) {
                std::fprintf(stderr, "pelirow-server: store: %s\n", error.c_str());
                return;
            }
            m_store->resume();
            std::fprintf(stderr, "pelirow-server: store: writes work again; presses are taken\n");
        });
    });
}

void Server::scheduleExpiry()
{
    m_teacher->expireOld(static_cast<std::int64_t>(std::time(nullptr)));
    m_expiryTimer->expires_after(std::chrono::hours(24));
    m_expiryTimer->async_wait([this](const boost::system::error_code& ec) {
        if (!ec)
            scheduleExpiry();
    });
}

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

std::string Server::listenAddress() const
{
    return addressText(m_front->localEndpoint());
}

std::string Server::metricsAddress() const
{
    return m_metricsListener ? addressText(m_metricsListener->localEndpoint()) : std::string();
}

std::string Server::metricsPage() const
{
    Metrics::Readings readings;
    readings.version = PELIROW_VERSION;
    readings.startTime = m_startTime;
    readings.residentBytes = residentMemoryBytes();
    readings.connectionsOpen = m_front->openConnections();
    readings.connectionLimit = m_descriptorLimit;
    readings.rooms = m_rooms->roomCount();
    readings.mailWaiting = m_rooms->waitingMails();
    readings.mailWaitingBytes = m_rooms->waitingBytes();
    readings.mailWaitingBytesLimit = m_options.limits.waitingBytes;
    readings.deliveries = m_rooms->deliveries();
    readings.storeWritable = !m_store->failed();
    readings.lowOnSpace = m_store->lowOnSpace();
    readings.logLinesDropped = m_log->droppedLines();
    readings.signInFailures = m_teacher->signInFailures();
    return m_metrics.page(readings);
}

void Server::beginStop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_signals->cancel();
    m_flushTimer->cancel();
    m_expiryTimer->cancel();
    if (m_watchdogTimer)
        m_watchdogTimer->cancel();
    m_notify.stopping();
    m_service->stopping();
    m_front->stop();
    if (m_metricsListener)
        m_metricsListener->stop();
    // Replies in hand get a moment to finish; then the loop ends regardless.
    m_watchdog = std::thread([this] {
        std::unique_lock lock(m_watchdogMutex);
        if (!m_watchdogWake.wait_for(lock, std::chrono::seconds(5), [this] { return m_ran; }))
            m_io.stop();
    });
}

void Server::stop()
{
    boost::asio::post(m_io, [this] { beginStop(); });
}

void Server::scheduleFlush()
{
    m_flushTimer->expires_after(std::chrono::milliseconds(200));
    m_flushTimer->async_wait([this](const boost::system::error_code& ec) {
        m_log->flush();
        recoverStore();
        if (!ec)
            scheduleFlush();
    });
}

int Server::run()
{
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
    m_notify.ready("listening on " + listenAddress());
    if (m_notify.watchdogInterval().count() > 0) {
        m_watchdogTimer = std::make_unique<boost::asio::steady_timer>(m_io);
        scheduleWatchdog();
    }

    // Once stopping, the loop ends by itself when the last connection and send are done.
    for (;;) {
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
        std::lock_guard lock(m_watchdogMutex);
        m_ran = true;
    }
    m_watchdogWake.notify_all();
    if (m_watchdog.joinable())
        m_watchdog.join();
    m_log->stop();
    // The teacher's pages' reading connection first: the store's, closed last, ends the WAL.
    m_reader.reset();
    m_store->stop();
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
