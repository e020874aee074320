/*
 * Counts what the server does and renders the counts as one page of Prometheus text. Both answered
 * and committed add to relaxed atomics and Histogram buckets, so threads reporting at once need no
 * mutex; only the map of refusal reasons is guarded by one. The page is built by walking the same
 * counters, together with the Readings its caller hands in, and appending to a single string. No
 * snapshot is taken across counters, so figures on one page may differ by the events that arrive
 * while it is written.
 */
#include "metrics.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <unistd.h>

namespace pelirow::server {

namespace {

// From a poll's fraction of a millisecond to a send that waited ten seconds for the disk.
const std::vector<double> kRequestBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                            0.1,    0.25,  0.5,    1,     2.5,  5,     10};
// Bounds must ascend, since Histogram::observe finds a bucket by binary search.
const std::vector<double> kCommitBounds = {0.0005, 0.001, 0.002, 0.005, 0.01, 0.02,
                                           0.05,   0.1,   0.25,  0.5,   1,    2.5};
// Upper bounds in jobs, not seconds: a transaction of 5 jobs falls in the bucket up to 8.
const std::vector<double> kBatchBounds = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};

// In the order of byStatusClass as answered fills it: index 0 is 2xx, index 3 is 5xx.
constexpr std::string_view kStatusClasses[] = {"2xx", "3xx", "4xx", "5xx"};

std::string number(double value)
{
    char text[32];
    // to_chars ignores the locale, so the decimal point stays a point, and writes the shortest
    // text that reads back as the same double: 0.001 stays 0.001, 0.0005 becomes 5e-04. That fits
    // well within 32 characters. It adds no closing zero, hence the string built from the end
    // pointer.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A label's value as the format quotes it.
std::string escaped(std::string_view value)
{
    std::string out;
    for (const char c : value) {
        if (c == '\\' || c == '"')
            out += '\\';
        // A raw line break would end the sample in the middle of its label, so it becomes a
        // backslash and an n.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Opens a metric family; its samples must follow before the next family starts. The help text is
// appended unescaped, so it must hold no line break or backslash.
void describe(std::string& out, std::string_view name, std::string_view type, std::string_view help)
{
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// A family of one sample without labels. Counts arrive as double, exact up to 2^53.
void single(std::string& out, std::string_view name, std::string_view type, std::string_view help,
            double value)
{
    describe(out, name, type, help);
    out.append(name).append(" ").append(number(value)).append("\n");
}

} // namespace

std::string_view routeClassName(RouteClass route)
{
    // Other, and a value outside the enum, leave the switch and end as "other"; without a default
    // label the compiler can warn of a new class that has no name here.
    switch (route) {
    case RouteClass::Unknown:
        return "unknown";
    case RouteClass::Start:
        return "start";
    case RouteClass::MailPage:
        return "mail_page";
    case RouteClass::MailPoll:
        return "mail_poll";
    case RouteClass::MailSend:
        return "mail_send";
    case RouteClass::Lesson:
        return "lesson";
    case RouteClass::Teacher:
        return "teacher";
    case RouteClass::Health:
        return "health";
    case RouteClass::Other:
        break;
    }
    return "other";
}

// The counts are sized from m_bounds, not from the moved-from parameter; this works because
// m_bounds is declared, and so initialised, first. The extra cell is +Inf, and make_unique starts
// all cells at zero.
Histogram::Histogram(std::vector<double> bounds)
    : m_bounds(std::move(bounds)),
      m_counts(std::make_unique<std::atomic<std::uint64_t>[]>(m_bounds.size() + 1))
{
}

void Histogram::observe(double value)
{
    // The first bound not below the value, so a value equal to a bound counts under it, as "le"
    // demands. With the request bounds 0.003 goes to index 3 (0.005), while 12 passes them all and
    // gets index 14, the +Inf cell.
    const std::size_t bucket =
        std::lower_bound(m_bounds.begin(), m_bounds.end(), value) - m_bounds.begin();
    m_counts[bucket].fetch_add(1, std::memory_order_relaxed);
    // A separate step from the bucket's: a page written in between shows the observation counted
    // but not yet summed.
    m_sum.fetch_add(value, std::memory_order_relaxed);
}

void Histogram::write(std::string& out, std::string_view name, std::string_view labels) const
{
    // The comma parts the caller's labels from le, so it is added only when there are labels.
    const std::string prefix = labels.empty() ? std::string() : std::string(labels) + ",";
    // The count is the buckets' own sum, so that a page never shows fewer in all than in +Inf.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i <= m_bounds.size(); ++i) {
        // Cells hold their own bucket's observations alone and are summed here: cells 2, 0, 3 are
        // written as 2, 2, 5.
        cumulative += m_counts[i].load(std::memory_order_relaxed);
        out.append(name).append("_bucket{").append(prefix).append("le=\"");
        out.append(i < m_bounds.size() ? number(m_bounds[i]) : "+Inf");
        out.append("\"} ").append(std::to_string(cumulative)).append("\n");
    }
    const std::string braces = labels.empty() ? std::string() : "{" + std::string(labels) + "}";
    out.append(name).append("_sum").append(braces).append(" ");
    out.append(number(m_sum.load(std::memory_order_relaxed))).append("\n");
    out.append(name).append("_count").append(braces).append(" ");
    out.append(std::to_string(cumulative)).append("\n");
}

Metrics::RouteFigures::RouteFigures() : seconds(kRequestBounds) {}

Metrics::Metrics() : m_commitSeconds(kCommitBounds), m_batchJobs(kBatchBounds) {}

// The route indexes m_routes unchecked, so it must lie below kRouteClasses.
void Metrics::answered(RouteClass route, unsigned status, double seconds, std::string_view refusal)
{
    RouteFigures& figures = m_routes[static_cast<std::size_t>(route)];
    // A 404 gives 4 - 2 = 2, the "4xx" cell. Clamping keeps odd codes inside the array: 1xx counts
    // as 2xx, and 600 or more as 5xx.
    const std::size_t statusClass = std::clamp(status / 100, 2u, 5u) - 2;
    figures.byStatusClass[statusClass].fetch_add(1, std::memory_order_relaxed);
    figures.seconds.observe(seconds);
    if (route != RouteClass::MailSend)
        return;
    // Only 200 means a mail was taken; a send with another status, even another 2xx, is counted as
    // refused below.
    if (status == 200) {
        m_sendsAccepted.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::lock_guard lock(m_reasonsMutex);
    // The map's transparent comparison looks the string_view up directly; a std::string is made
    // only for a new reason.
    auto reason = m_refusals.find(refusal);
    // The cap keeps the number of series on the page bounded: with 32 reasons known, a new one
    // goes to "other", as an empty one always does. That entry may itself be the 33rd. If "other"
    // exists already, emplace returns it with its count intact.
    if (reason == m_refusals.end())
        reason = m_refusals.size() < kMaxReasons && !refusal.empty()
                     ? m_refusals.emplace(std::string(refusal), 0).first
                     : m_refusals.emplace("other", 0).first;
    ++reason->second;
}

void Metrics::committed(double seconds, std::size_t jobs)
{
    m_commitSeconds.observe(seconds);
    m_batchJobs.observe(static_cast<double>(jobs));
}

std::string Metrics::page(const Readings& readings) const
{
    std::string out;
    out.reserve(16 * 1024);
    describe(out, "pelirow_build_info", "gauge", "The release that runs.");
    out.append("pelirow_build_info{version=\"").append(escaped(readings.version)).append("\"} 1\n");
    single(out, "process_start_time_seconds", "gauge",
           "When the server started, in seconds since the epoch.", readings.startTime);
    single(out, "process_resident_memory_bytes", "gauge", "Resident memory of the server.",
           static_cast<double>(readings.residentBytes));

    single(out, "pelirow_connections_open", "gauge", "HTTP connections open.",
           static_cast<double>(readings.connectionsOpen));
    single(out, "pelirow_connections_limit", "gauge",
           "File descriptors the server may hold: about as many connections at once.",
           static_cast<double>(readings.connectionLimit));

    describe(out, "pelirow_requests_total", "counter",
             "Requests answered, by kind of page and status class.");
    // Zero counts are written too, so every series exists from the first page and a rate can be
    // taken from its first event.
    for (std::size_t route = 0; route < kRouteClasses; ++route) {
        const std::string_view name = routeClassName(static_cast<RouteClass>(route));
        for (std::size_t status = 0; status < std::size(kStatusClasses); ++status)
            out.append("pelirow_requests_total{route=\"")
                .append(name)
                .append("\",status=\"")
                .append(kStatusClasses[status])
                .append("\"} ")
                .append(std::to_string(
                    m_routes[route].byStatusClass[status].load(std::memory_order_relaxed)))
                .append("\n");
    }
    describe(out, "pelirow_request_duration_seconds", "histogram",
             "Time from a request's first byte to its reply (a send's includes its commit).");
    for (std::size_t route = 0; route < kRouteClasses; ++route)
        m_routes[route].seconds.write(
            out, "pelirow_request_duration_seconds",
            "route=\"" + std::string(routeClassName(static_cast<RouteClass>(route))) + "\"");

    single(out, "pelirow_sends_accepted_total", "counter", "Mails taken and stored.",
           static_cast<double>(m_sendsAccepted.load(std::memory_order_relaxed)));
    describe(out, "pelirow_sends_refused_total", "counter", "Sends refused, by reason.");
    {
        // The block frees the mutex as soon as the reasons are copied out, so refused sends wait
        // no longer than this loop.
        std::lock_guard lock(m_reasonsMutex);
        for (const auto& [reason, count] : m_refusals)
            out.append("pelirow_sends_refused_total{reason=\"")
                .append(escaped(reason))
                .append("\"} ")
                .append(std::to_string(count))
                .append("\n");
    }
    single(out, "pelirow_mail_waiting", "gauge",
           "Mails not yet delivered (to the teacher: not yet read).",
           static_cast<double>(readings.mailWaiting));
    single(out, "pelirow_mail_waiting_bytes", "gauge", "Bytes of mail waiting, as typed.",
           static_cast<double>(readings.mailWaitingBytes));
    single(out, "pelirow_mail_waiting_bytes_limit", "gauge",
           "Bytes of waiting mail past which sends are refused (--max-waiting-mib).",
           static_cast<double>(readings.mailWaitingBytesLimit));
    single(out, "pelirow_deliveries_total", "counter",
           "Mails delivered: confirmed by the pupil's next press, or read by the teacher.",
           static_cast<double>(readings.deliveries));
    single(out, "pelirow_rooms", "gauge", "Rooms, the root room among them.",
           static_cast<double>(readings.rooms));
    // Without a shared store these families are left out altogether rather than shown as zero.
    if (readings.leased) {
        single(out, "pelirow_rooms_held", "gauge",
               "Rooms this server serves now, holding their leases in the shared store.",
               static_cast<double>(readings.roomsHeld));
        single(out, "pelirow_rooms_taken_total", "counter",
               "Rooms this server took from the shared store (at their first request here, or "
               "from a server that stopped or died).",
               static_cast<double>(readings.roomsTaken));
        single(out, "pelirow_rooms_let_go_total", "counter",
               "Rooms this server stopped serving: handed over, or their lease lost.",
               static_cast<double>(readings.roomsLetGo));
    }

    describe(out, "pelirow_store_commit_duration_seconds", "histogram",
             "Time of each store transaction, from its start to the commit on disk.");
    m_commitSeconds.write(out, "pelirow_store_commit_duration_seconds", {});
    describe(out, "pelirow_store_commit_jobs", "histogram",
             "Jobs (sends, deliveries, records) carried by each store transaction.");
    m_batchJobs.write(out, "pelirow_store_commit_jobs", {});
    single(out, "pelirow_store_writable", "gauge",
           "1 while the store takes writes; 0 while presses are refused until it works again.",
           readings.storeWritable ? 1 : 0);
    single(out, "pelirow_store_low_on_space", "gauge",
           "1 while the data folder has less free than --min-free-mib and sends are refused.",
           readings.lowOnSpace ? 1 : 0);

    single(out, "pelirow_log_lines_dropped_total", "counter",
           "Request log lines given up while the log's output was stuck.",
           static_cast<double>(readings.logLinesDropped));
    single(out, "pelirow_teacher_sign_in_failures_total", "counter",
           "Teacher sign-ins refused for a wrong password.",
           static_cast<double>(readings.signInFailures));
    return out;
}

std::uint64_t residentMemoryBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    // The first two fields of statm are the total and the resident size, both in pages; the first
    // is read only to reach the second.
    if (!(statm >> size >> resident))
        return 0;
    // Pages to bytes: 2500 pages of 4096 bytes are 10240000.
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

} // namespace pelirow::server
