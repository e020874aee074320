-- wrk script: each request is a poll of the mail page by one of PUPILS classroom computers, as
-- the client makes it: own address set, recipient empty, and the token of the page that address
-- last received, so that mails listed to it are confirmed and not listed again. With ROOMS set,
-- the computers are shared among the rooms r01, r02, ... (/r01/webmail/webmail.php), and each
-- computer's name says its room (r01pc001), so that a reply names whose token it carries.
local pupils = tonumber(os.getenv("PUPILS") or "200")
local rooms = tonumber(os.getenv("ROOMS") or "0")
local threads = {}

function setup(thread)
    thread:set("id", #threads)
    table.insert(threads, thread)
end

function init(args)
    counter = 0
    listed = 0
    bad = 0
    tokens = {}
end

local function address(i)
    local pupil = (i % pupils) + 1
    if rooms == 0 then
        return string.format("pc%03d", pupil), "/webmail/webmail.php"
    end
    local room = string.format("r%02d", (pupil % rooms) + 1)
    return string.format("%spc%03d", room, pupil), "/" .. room .. "/webmail/webmail.php"
end

function request()
    counter = counter + 1
    local own, path = address(id * 104729 + counter)
    local body = "own=" .. own .. "&to=&subject=&body=&token=" .. (tokens[own] or "") .. "&MailSend=x"
    return wrk.format("POST", path, {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end

function response(status, headers, body)
    if status ~= 200 then
        bad = bad + 1
        return
    end
    -- The form stands at the end of the page: look there only, so that the load generator
    -- spends little time per reply.
    local tail = #body - 700
    local at = body:find('name="own" maxlength="15" value="', tail, true)
    local t = body:find('name="token" value="', tail, true)
    if at and t then
        local own = body:sub(at + 33, body:find('"', at + 33, true) - 1)
        tokens[own] = body:sub(t + 20, t + 51)
    end
    local names = body:find("#WebMailNameEnd#", 1, true)
    if names and body:byte(names + 16) ~= 60 then -- '<': no entry follows
        local _, entries = body:gsub("#s#", "")
        listed = listed + entries
    end
end

function done(summary, latency, requests)
    local listedTotal, badTotal = 0, 0
    for _, t in ipairs(threads) do
        listedTotal = listedTotal + t:get("listed")
        badTotal = badTotal + t:get("bad")
    end
    local e = summary.errors
    io.write(string.format(
        "RESULT requests=%d seconds=%.2f p50_ms=%.2f p90_ms=%.2f p99_ms=%.2f max_ms=%.2f " ..
        "errors=%d non200=%d listed=%d\n",
        summary.requests, summary.duration / 1e6, latency:percentile(50) / 1000,
        latency:percentile(90) / 1000, latency:percentile(99) / 1000, latency.max / 1000,
        e.connect + e.read + e.write + e.timeout + e.status, badTotal, listedTotal))
end
