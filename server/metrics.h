#pragma once

#include "http_message.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pelirow::server {

std::string_view routeClassName(RouteClass route);

// A histogram with fixed bucket bounds, observed from any thread.
class Histogram {
public:
    explicit Histogram(std::vector<double> bounds);
    void observe(double value);
    // NAME_bucket{LABELS,le="…"} (cumulative), NAME_sum and NAME_count; `labels` is either
    // empty or `key="value"` pairs without braces.
    void write(std::string& out, std::string_view name, std::string_view labels) const;

private:
    std::vector<double> m_bounds;
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_counts; // per bound, then +Inf
    std::atomic<double> m_sum{0};
};

// The server's figures in Prometheus' text format. Counted where they happen, from any thread;
// what is a state rather than a count (connections open, mail waiting) is read from the
// server's parts when the page is asked, as `Readings`.
class Metrics {
public:
    Metrics();

    // A request answered: its kind, status and time from its first byte to its reply, and for
    // a refused send why (the server's own short words).
    void answered(RouteClass route, unsigned status, double seconds, std::string_view refusal = {});
    // A store transaction: how long it took and how many jobs it carried.
    void committed(double seconds, std::size_t jobs);

    struct Readings {
        std::string version;
        double startTime = 0; // seconds since the epoch
        std::size_t connectionsOpen = 0;
        std::size_t connectionLimit = 0; // the descriptors the server may hold
        std::size_t rooms = 0;
        // On a store that servers share: the rooms this server holds, and how many it took and
        // let go of since it started.
        bool leased = false;
        std::size_t roomsHeld = 0;
        std::uint64_t roomsTaken = 0;
        std::uint64_t roomsLetGo = 0;
        std::size_t mailWaiting = 0;
        std::size_t mailWaitingBytes = 0;
        std::size_t mailWaitingBytesLimit = 0;
        std::uint64_t deliveries = 0;
        bool storeWritable = true;
        bool lowOnSpace = false;
        std::uint64_t logLinesDropped = 0;
        std::uint64_t signInFailures = 0;
        std::uint64_t residentBytes = 0;
    };
    std::string page(const Readings& readings) const;

    // Distinct refusal reasons kept; any further one counts as "other".
    static constexpr std::size_t kMaxReasons = 32;

private:
    struct RouteFigures {
        std::array<std::atomic<std::uint64_t>, 5> byStatusClass{}; // 1xx … 5xx
        Histogram seconds;
        RouteFigures();
    };
    std::array<RouteFigures, kRouteClasses> m_routes;
    std::atomic<std::uint64_t> m_sendsAccepted{0};
    mutable std::mutex m_reasonsMutex;
    std::map<std::string, std::uint64_t, std::less<>> m_refusals; // by reason, bounded
    Histogram m_commitSeconds;
    Histogram m_batchJobs;
};

// The resident memory of this process, from /proc; 0 when it cannot be read.
std::uint64_t residentMemoryBytes();

} // namespace pelirow::server
