-- wrk script: sends between the classroom computers while they poll. Every connection waits
-- DELAY_MS between its sends; each send's reply comes only after the mail is on disk.
local pupils = tonumber(os.getenv("PUPILS") or "200")
local delayMs = tonumber(os.getenv("DELAY_MS") or "50")
local threads = {}

function setup(thread)
    thread:set("id", #threads)
    table.insert(threads, thread)
end

function init(args)
    counter = 0
    bad = 0
end

local function address(i)
    return string.format("pc%03d", (i % pupils) + 1)
end

function delay()
    return delayMs
end

function request()
    counter = counter + 1
    local n = id * 7919 + counter
    local body = "own=" .. address(n) .. "&to=" .. address(n * 31 + 7) ..
                 "&subject=bench+" .. counter .. "&body=hello%0D%0Afrom+the+benchmark&token=&MailSend=x"
    return wrk.format("POST", "/webmail/webmail.php",
                      {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end

function response(status, headers, body)
    if status ~= 200 or not body:find("送信しました", 1, true) then
        bad = bad + 1
    end
end

function done(summary, latency, requests)
    local badTotal = 0
    for _, t in ipairs(threads) do
        badTotal = badTotal + t:get("bad")
    end
    local e = summary.errors
    io.write(string.format(
        "RESULT requests=%d seconds=%.2f p50_ms=%.2f p90_ms=%.2f p99_ms=%.2f max_ms=%.2f " ..
        "errors=%d non200=%d\n",
        summary.requests, summary.duration / 1e6, latency:percentile(50) / 1000,
        latency:percentile(90) / 1000, latency:percentile(99) / 1000, latency.max / 1000,
        e.connect + e.read + e.write + e.timeout + e.status, badTotal))
end
