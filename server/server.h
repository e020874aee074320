#pragma once

#include "metrics.h"
#include "options.h"
#include "result.h"
#include "service_notify.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace boost::asio::ssl {
class context;
} // namespace boost::asio::ssl

namespace pelirow::server {

class Classroom;
class ComputerCookies;
class MailReader;
class Store;
class PupilPages;
class TeacherSignIn;
class TeacherBoards;
class TeacherRooms;
class TeacherMail;
class TeacherPrivacy;
class TeacherAccounts;
class Routes;
class HttpFront;
class MetricsListener;
class RequestLog;

// The whole server: store, mail rooms, pages and the HTTP front on one event loop.
class Server {
public:
    explicit Server(Options options);
    ~Server();

    // Opens the store, reads the addresses file and starts listening.
    Result<> start();
    // The address actually listened on, e.g. "127.0.0.1:41234" or "[::1]:8080".
    std::string listenAddress() const;
    // Where the metrics page listens, e.g. "127.0.0.1:9464"; empty without --metrics-listen.
    std::string metricsAddress() const;
    // Runs until SIGTERM or SIGINT (or stop()), then finishes the work in hand. Returns 0.
    int run();
    // From any thread.
    void stop();

private:
    void beginStop();
    // Every 200 ms: writes the gathered log, and starts a recovery of a failed store.
    void scheduleFlush();
    // Deletes what is older than the days to keep: now, and every day.
    void scheduleExpiry();
    // Renews the rooms' leases, when servers share the store.
    void scheduleLeases();
    // Tells the service manager's watchdog, from the event loop, that the loop turns.
    void scheduleWatchdog();
    // The metrics page: the counts, and the state of the rooms, store, log and connections now.
    std::string metricsPage() const;

    Options m_options;
    double m_startTime = 0; // seconds since the epoch
    std::size_t m_descriptorLimit = 0;
    boost::asio::io_context m_io{1};
    Metrics m_metrics;
    std::unique_ptr<RequestLog> m_log;
    std::unique_ptr<ComputerCookies> m_cookies;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<MailReader> m_reader;
    std::unique_ptr<boost::asio::steady_timer> m_expiryTimer;
    std::unique_ptr<boost::asio::steady_timer> m_leaseTimer;
    std::unique_ptr<boost::asio::steady_timer> m_drainTimer; // set once draining
    std::unique_ptr<Classroom> m_classroom;
    // The pages: the pupils', the teacher's door and its areas, and the table of routes.
    std::unique_ptr<PupilPages> m_pupils;
    std::unique_ptr<TeacherSignIn> m_signIn;
    std::unique_ptr<TeacherBoards> m_boards;
    std::unique_ptr<TeacherRooms> m_teacherRooms;
    std::unique_ptr<TeacherMail> m_teacherMail;
    std::unique_ptr<TeacherAccounts> m_accounts;
    std::unique_ptr<TeacherPrivacy> m_privacy;
    std::unique_ptr<Routes> m_routes;
    std::unique_ptr<boost::asio::ssl::context> m_tls; // null: plain HTTP
    std::unique_ptr<HttpFront> m_front;
    std::unique_ptr<MetricsListener> m_metricsListener;
    std::unique_ptr<boost::asio::signal_set> m_signals;
    std::unique_ptr<boost::asio::steady_timer> m_flushTimer;
    ServiceNotify m_notify;
    std::unique_ptr<boost::asio::steady_timer> m_watchdogTimer;
    bool m_stopping = false;
    std::thread m_watchdog;
    std::mutex m_watchdogMutex;
    std::condition_variable m_watchdogWake;
    bool m_ran = false;
};

} // namespace pelirow::server
