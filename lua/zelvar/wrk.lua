--- zelvar in a wrk script: each wrk thread is one zelvar user, each request
-- one iteration.
--
--   local zelvar_wrk = require("zelvar.wrk")
--   zelvar_wrk.script {
--     params = "params.ini",
--     request = zelvar_wrk.http {
--       method = "POST",
--       path = "/orders/{OrderId}",
--       headers = { ["Authorization"] = "Bearer {Token}" },
--       body = '{{"order": {OrderId}}}',
--     },
--   }
--
-- script() defines wrk's setup, init, request and done: a user is made in
-- each thread's init; request() starts an iteration (the update of every
-- parameter, but for the first request) and builds the request (the text
-- wrk asks for to check it, before any request, is sent as the first);
-- done() prints the requests sent and, per parameter, the failed
-- generations and the reads without a value, gathered from every thread. The request is built by code made
-- once per thread from the templates, which LuaJIT compiles, never by
-- wrk.format. See docs/wrk.md.

-- wrk goes on after an error while its script loads, sending requests of
-- its own: a library that cannot be loaded is told in init instead, where
-- script() stops wrk.
local loaded, zelvar = pcall(require, "zelvar")

local M = {}

-- The calling OS thread, to tell wrk's check of a request from a request
-- (see script's request()). Declared under a name of its own, so that a
-- script may declare pthread_self as it likes.
local ffi = require("ffi")
-- Declared once per Lua state: a second load of this file finds it there.
pcall(ffi.cdef, [[unsigned long zelvar_wrk_thread_self(void) __asm__("pthread_self");]])
local function thread_self()
  return ffi.C.zelvar_wrk_thread_self()
end

-- The name of the global that holds a thread's counts, which done() reads
-- through thread:get (it runs in a Lua state of its own).
local COUNTS = "zelvar_counts"

-- Splits a template ("{Name}" a value, "{{" and "}}" literal braces, as
-- zelvar-host run's templates) into Lua statements that append its pieces
-- to the string buffer `into`: the texts with into:put, each value with
-- put(into, "Name"). The names read go to `names`.
local function statements(template, what, into, names)
  if type(template) ~= "string" then
    error(string.format("zelvar.wrk: %s must be a string, not %s", what, type(template)), 0)
  end
  local code, literal, at = {}, {}, 1
  local function flush()
    if #literal > 0 then
      code[#code + 1] = string.format("  %s:put(%q)\n", into, table.concat(literal))
      literal = {}
    end
  end
  while at <= #template do
    local c = template:sub(at, at)
    local following = template:sub(at + 1, at + 1)
    if (c == "{" or c == "}") and following == c then
      literal[#literal + 1] = c
      at = at + 2
    elseif c == "{" then
      local close = template:find("}", at + 1, true)
      if close == nil then
        error(string.format("zelvar.wrk: %s: unclosed '{' at %d (write '{{' for a literal '{')", what, at), 0)
      end
      local name = template:sub(at + 1, close - 1)
      if not name:match("^[%w_%-%.]+$") then
        error(string.format("zelvar.wrk: %s: '{%s}' at %d is not a placeholder: a name holds only letters, "
          .. "digits, '_', '-' or '.' (write '{{' for a literal '{')", what, name, at), 0)
      end
      flush()
      names[#names + 1] = name
      code[#code + 1] = string.format("  put(%s, %q)\n", into, name)
      at = close + 1
    elseif c == "}" then
      error(string.format("zelvar.wrk: %s: '}' alone at %d (write '}}' for a literal '}')", what, at), 0)
    else
      literal[#literal + 1] = c
      at = at + 1
    end
  end
  flush()
  return table.concat(code)
end

-- A request builder: the names it reads, and make(wrk_headers, put), which
-- returns function() -> the request text, where put(buffer, name) appends
-- the value of `name` to a string buffer. script() makes it in each
-- thread's init, where wrk's headers are known. The request is written
-- into string buffers, values straight from the C interface's text: no
-- Lua string for each value, one for the whole request, and code LuaJIT
-- compiles with the rest of request().
local Builder = {}
Builder.__index = Builder

-- A builder whose template was refused: wrk goes on after an error while
-- its script loads (sending requests of its own), so the error waits for
-- init, where script() ends wrk with it.
local function refused(message)
  local made = setmetatable({ names = {} }, Builder)
  function made.make()
    error(message, 0)
  end
  return made
end

local function builder(source, names, what)
  local chunk, message = loadstring(source, "=" .. what)
  if chunk == nil then
    error("zelvar.wrk: " .. message, 0)
  end
  return setmetatable({ names = names, chunk = chunk }, Builder)
end

-- The head of every builder's code: its arguments and its buffers.
local PRELUDE = "local fixed, put = ...\nlocal new = require('string.buffer').new\n"
  .. "local request, body = new(), new()\nreturn function()\n  request:reset()\n"

-- M.template and M.http's work; they raise for a bad template.
local function template(text)
  local names = {}
  local source = PRELUDE .. statements(text, "template", "request", names) .. "  return request:tostring()\nend\n"
  local made = builder(source, names, "template")
  function made.make(_, put)
    return made.chunk("", put)
  end
  return made
end

local function http(options)
  options = options or {}
  local names = {}
  local source = PRELUDE
  if options.body then
    source = source .. "  body:reset()\n" .. statements(options.body, "body", "body", names)
  end
  source = source .. statements(options.method or "GET", "method", "request", names) .. '  request:put(" ")\n'
    .. statements(options.path or "/", "path", "request", names) .. '  request:put(" HTTP/1.1\\r\\n", fixed)\n'
  local header_names, ours = {}, { ["content-length"] = true }
  for name in pairs(options.headers or {}) do
    header_names[#header_names + 1] = name
    ours[name:lower()] = true
  end
  table.sort(header_names)
  for _, name in ipairs(header_names) do
    source = source .. string.format("  request:put(%q)\n", name .. ": ")
      .. statements(options.headers[name], "header " .. name, "request", names) .. '  request:put("\\r\\n")\n'
  end
  if options.body then
    source = source .. '  request:put("Content-Length: ", #body, "\\r\\n\\r\\n")\n  request:putcdata(body:ref())\n'
  else
    source = source .. '  request:put("\\r\\n")\n'
  end
  local made = builder(source .. "  return request:tostring()\nend\n", names, "http request")
  function made.make(wrk_headers, put)
    local given = {}
    for name in pairs(wrk_headers or {}) do
      if not ours[name:lower()] then
        given[#given + 1] = name
      end
    end
    table.sort(given)
    local fixed = {}
    for _, name in ipairs(given) do
      fixed[#fixed + 1] = name .. ": " .. wrk_headers[name] .. "\r\n"
    end
    return made.chunk(table.concat(fixed), put)
  end
  return made
end

--- A request from a template of the whole request text, in zelvar-host
-- run's template syntax ("{Name}" a value, "{{" and "}}" literal braces).
-- The text goes out as it is: write its "\r\n" line ends yourself.
function M.template(text)
  local ok, made = pcall(template, text)
  return ok and made or refused(made)
end

--- An HTTP/1.1 request: `method` (default "GET"), `path` (default "/"),
-- `headers` (name -> template) and `body` (a template, or nil), each a
-- template. wrk's own headers (Host, and those given with -H) come first,
-- but for those of the same name as one of yours; Content-Length is the
-- body's length, counted at each request.
function M.http(options)
  local ok, made = pcall(http, options)
  return ok and made or refused(made)
end

-- A thread's counts, in one flat table: wrk 4.1's thread:get copies a
-- table of numbers and strings, but faults on a table in a table. Keys:
-- "requests", and per parameter "failures NAME", "no value NAME" and
-- "first NAME" (the first failure's message).
local function count_failure(counts, name, message)
  local key = "failures " .. name
  counts[key] = (counts[key] or 0) + 1
  if counts["first " .. name] == nil then
    counts["first " .. name] = message
  end
end

-- Adds the counts `more` to `counts`, in the same flat form; the first
-- failure already in `counts` stays.
local function add_counts(counts, more)
  for key, value in pairs(more) do
    if type(value) == "number" then
      counts[key] = (counts[key] or 0) + value
    elseif counts[key] == nil then
      counts[key] = value
    end
  end
end

--- The counts of every thread, added up: {requests = n, failures = {name
-- -> n}, no_value = {name -> n}, first_failure = {name -> message}}. For a
-- done() of your own; `threads` is the list setup() was given.
function M.gather(threads)
  local total = { requests = 0, failures = {}, no_value = {}, first_failure = {} }
  local into = { failures = total.failures, ["no value"] = total.no_value, first = total.first_failure }
  for _, thread in ipairs(threads) do
    local counts = thread:get(COUNTS)
    for key, value in pairs(counts or {}) do
      local kind, name = key:match("^(%a[%a ]-) (%S+)$")
      if key == "requests" then
        total.requests = total.requests + value
      elseif kind == "first" then
        into.first[name] = into.first[name] or value
      elseif into[kind] then
        into[kind][name] = (into[kind][name] or 0) + value
      end
    end
  end
  return total
end

--- Prints the gathered counts, one line per parameter that failed or gave
-- no value, and its first failure.
function M.report(total, out)
  out = out or io.stdout
  local names = {}
  for _, kind in ipairs({ "failures", "no_value" }) do
    for name in pairs(total[kind]) do
      if not names[name] then
        names[name] = true
        names[#names + 1] = name
      end
    end
  end
  table.sort(names)
  out:write(string.format("zelvar: %d iterations, %d %s with failed generations or no value\n",
    total.requests, #names, #names == 1 and "parameter" or "parameters"))
  for _, name in ipairs(names) do
    out:write(string.format("zelvar: %s: %d failed generations, %d without a value\n", name,
      total.failures[name] or 0, total.no_value[name] or 0))
    if total.first_failure[name] then
      out:write("zelvar:   first: " .. total.first_failure[name] .. "\n")
    end
  end
end

--- Defines wrk's setup, init, request and done for a script whose threads
-- are zelvar users. Options:
--   params   the parameter file (required)
--   plugin   the plug-in to load (default: the installed one)
--   names    the parameters to make (default: all of the file's)
--   live     live mode (default true, as zelvar-host run)
--   request  function(value) -> the request text, where value(name) is
--            the value, or "" when it failed or gave none (both counted);
--            M.template and M.http make one
--   init     function(args, user), called in each thread after its user
--            is made
--   done     function(summary, latency, requests, total), called after
--            the counts are printed
function M.script(options)
  local problem
  if type(options) ~= "table" or type(options.params) ~= "string" then
    problem = "zelvar.wrk.script: params, the parameter file's path, is required"
  elseif type(options.request) ~= "function" and getmetatable(options.request) ~= Builder then
    problem = "zelvar.wrk.script: request, zelvar_wrk.http{...}, zelvar_wrk.template(text) or a function(value) "
      .. "that returns the request, is required"
  end
  options = type(options) == "table" and options or {}
  local threads = {}

  function setup(thread)
    threads[#threads + 1] = thread
    if options.setup then
      options.setup(thread)
    end
  end

  -- wrk calls init without protection: an error there would end it with
  -- LuaJIT's "PANIC: unprotected error". Say it plainly, and exit 1.
  local function start(args)
    if problem then
      error(problem, 0)
    end
    if not loaded then
      error(zelvar, 0)
    end
    local file = zelvar.open(options.params, options.plugin)
    local user = file:user { names = options.names, live = options.live }
    local counts = { requests = 0 }
    _G[COUNTS] = counts
    for _, failure in ipairs(user:failures()) do
      count_failure(counts, failure.name, failure.message)
    end
    -- Where reads count: `counts`, but while wrk's check of the request
    -- text is made (see request()).
    local into = counts
    -- A read that gave no text: a failed generation when there is a
    -- message, no value otherwise.
    local function count(name, message)
      if message then
        count_failure(into, name, message)
      else
        local key = "no value " .. name
        into[key] = (into[key] or 0) + 1
      end
    end
    local indexes = user.indexes
    local function value(name)
      if indexes[name] == nil then
        -- An error would reach wrk unprotected, which ends with LuaJIT's
        -- "PANIC"; say it plainly.
        io.stderr:write(string.format("zelvar: the request reads unknown parameter %q; known: %s\n",
          tostring(name), table.concat(user.names, ", ")))
        os.exit(1)
      end
      local text, message = user:get(name)
      if text then
        return text
      end
      count(name, message)
      return ""
    end
    local build = options.request
    if getmetatable(build) == Builder then
      -- A misspelt name is an error now, not at every request.
      for _, name in ipairs(build.names) do
        if user.indexes[name] == nil then
          error(string.format("zelvar.wrk: the request names unknown parameter %q; known: %s", name,
            table.concat(user.names, ", ")), 0)
        end
      end
      build = build.make(wrk.headers, function(buffer, name)
        local appended, message = user:put(buffer, name)
        if not appended then
          count(name, message)
        end
      end)
    end
    -- wrk checks that the request text parses as HTTP by calling
    -- request() on its first thread before that thread's event loop
    -- starts, and throws the text away. It makes that call on the OS
    -- thread that runs init, and every request it sends on the thread's
    -- own: a call here, before any request, is the check. Its text, made
    -- with the user's first values, is kept and sent as the thread's first
    -- request, and its reads are counted then, so that every value made
    -- for a request reaches the server and the counts are of requests
    -- sent.
    local init_thread = thread_self()
    local sending, checked, checked_counts = false, nil, nil
    function request()
      if sending then
        if user:next_iteration() > 0 then
          for _, failure in ipairs(user:failures()) do
            count_failure(counts, failure.name, failure.message)
          end
        end
      elseif thread_self() == init_thread then
        if checked == nil then
          checked_counts = {}
          into = checked_counts
          checked = build(value)
          into = counts
        end
        return checked
      else
        sending = true
        if checked then
          add_counts(counts, checked_counts)
          counts.requests = counts.requests + 1
          return checked
        end
      end
      counts.requests = counts.requests + 1
      return build(value)
    end
    if options.init then
      options.init(args, user)
    end
  end

  function init(args)
    local ok, message = pcall(start, args)
    if not ok then
      message = tostring(message)
      io.stderr:write(message:find("^zelvar") and "" or "zelvar: ", message, "\n")
      os.exit(1)
    end
  end

  function done(summary, latency, requests)
    local total = M.gather(threads)
    M.report(total)
    if options.done then
      options.done(summary, latency, requests, total)
    end
  end
end

return M
