#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <iterator>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace pelirow::server {

// When each key (a network address, say) last did something, for a rate limit: of each key the
// latest `perKey` times, and at most `keys` keys; past that, the key touched longest ago is
// forgotten. What one client does therefore costs a bounded amount, however many there are.
// `Time` is a number of seconds or a clock's time point, `Duration` the difference of two.
template <typename Time, typename Duration> class RecentEvents {
public:
    RecentEvents(std::size_t perKey, std::size_t keys)
        : m_perKey(std::max<std::size_t>(perKey, 1)), m_keys(std::max<std::size_t>(keys, 1))
    {
    }

    void add(const std::string& key, Time at)
    {
        auto found = m_entries.find(key);
        if (found == m_entries.end()) {
            if (m_entries.size() >= m_keys) {
                m_entries.erase(m_order.front());
                m_order.pop_front();
            }
            m_order.push_back(key);
            found = m_entries.emplace(key, Entry{{}, std::prev(m_order.end())}).first;
        } else {
            m_order.splice(m_order.end(), m_order, found->second.order);
        }
        // Only the latest `perKey` can decide whether the next one is allowed.
        std::deque<Time>& times = found->second.times;
        if (times.size() >= m_perKey)
            times.pop_front();
        times.push_back(at);
    }

    // How many of the key's kept times are less than `window` before `now`.
    std::size_t countWithin(const std::string& key, Time now, Duration window) const
    {
        const auto found = m_entries.find(key);
        if (found == m_entries.end())
            return 0;
        const std::deque<Time>& times = found->second.times;
        return static_cast<std::size_t>(
            std::count_if(times.begin(), times.end(), [&](Time at) { return now - at < window; }));
    }

    void forget(const std::string& key)
    {
        const auto found = m_entries.find(key);
        if (found == m_entries.end())
            return;
        m_order.erase(found->second.order);
        m_entries.erase(found);
    }

    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::deque<Time> times; // oldest first
        std::list<std::string>::iterator order;
    };
    std::size_t m_perKey;
    std::size_t m_keys;
    std::unordered_map<std::string, Entry> m_entries;
    std::list<std::string> m_order; // by latest event, oldest first
};

} // namespace pelirow::server
