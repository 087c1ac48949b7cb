-- The zelvar Lua module under LuaJIT: files read and checked as zelvar-host
-- run reads them, the update policies, values, failures, unknown names,
-- closing and collection. Run by tests/wrk/run with the fixtures' paths in
-- the environment and a temporary folder as the working directory.
local ffi = require("ffi")
local zelvar = require("zelvar")

local HOST = assert(os.getenv("ZELVAR_HOST"))
local BASIC = assert(os.getenv("ZELVAR_FIXTURE_BASIC"))
local THROW = assert(os.getenv("ZELVAR_FIXTURE_THROW"))
local DATA = assert(os.getenv("ZELVAR_FIXTURE_DATA"))
local HOST_VALUES = assert(os.getenv("ZELVAR_FIXTURE_HOST"))
local OTHER = assert(os.getenv("ZELVAR_FIXTURE_OTHER"))
local NOT_A_LIBRARY = assert(os.getenv("ZELVAR_FIXTURE_NOT_A_LIBRARY"))

-- zelvar-host run's codes for what the plug-in reports.
local MESSAGE_CODE = 0x70030020
local ERROR_CODE = -13650

local function section(name, function_name, library, policy)
  local text = string.format("[%s]\nFunctionName = %s\nNTLibraryName = %s\n", name, function_name, library)
  if policy then
    text = text .. "GenerateNewVal = " .. policy .. "\n"
  end
  return text
end

local function write(path, text)
  local out = assert(io.open(path, "wb"))
  out:write(text)
  out:close()
  return path
end

local function read(path)
  local input = io.open(path, "rb")
  if not input then
    return ""
  end
  local text = input:read("*a")
  input:close()
  return text
end

-- zelvar-host run on params.ini, bounded in time: its status and stderr.
local function run_host(template, plugin)
  write("request.txt", template)
  local command = string.format("timeout 60 %q run params.ini --template request.txt --output out.txt%s 2>err.txt",
    HOST, plugin and string.format(" --plugin %q", plugin) or "")
  local ok, how, code = os.execute(command)
  -- Lua 5.1's os.execute gives the wait status; with 5.2's, the exit code.
  local status = type(ok) == "number" and math.floor(ok / 256) or code
  return status, read("err.txt")
end

local function eq(actual, expected, what)
  if actual ~= expected then
    error(string.format("%s: got %s, expected %s", what, tostring(actual), tostring(expected)), 2)
  end
end

local function raises(pattern, call, ...)
  local ok, message = pcall(call, ...)
  if ok then
    error("no error; expected one matching " .. pattern, 2)
  end
  if not tostring(message):find(pattern) then
    error(string.format("error %q does not match %q", tostring(message), pattern), 2)
  end
  return message
end

local cases = {}
local function case(name, body)
  cases[#cases + 1] = { name = name, body = body }
end

-- The plug-in's own policy table, as tests/python/test_core.py holds it:
-- the value function's calls after creation, then after each of get, get,
-- next_iteration, get, next_iteration, get.
local POLICIES = {
  { nil, false, { 0, 1, 1, 1, 1, 1, 1 } },
  { nil, true, { 0, 1, 2, 2, 3, 3, 4 } },
  { "EachOccurrence", true, { 0, 1, 2, 2, 3, 3, 4 } },
  { "EachIteration", false, { 0, 1, 1, 2, 2, 3, 3 } },
  { "eachITERATION", true, { 1, 1, 1, 2, 2, 3, 3 } },
  { "Once", false, { 0, 1, 1, 1, 1, 1, 1 } },
  { "ONCE", true, { 1, 1, 1, 1, 1, 1, 1 } },
}

ffi.cdef [[
int FixtureCalls(void);
void FixtureReset(void);
]]
-- The library the plug-in calls: Counter's values number its calls.
local counted = ffi.load(BASIC)

for _, row in ipairs(POLICIES) do
  local policy, live, calls = row[1], row[2], row[3]
  case(string.format("policy %s, live %s", tostring(policy), tostring(live)), function()
    local file = zelvar.open(write("params.ini", section("P", "Counter", BASIC, policy)))
    counted.FixtureReset()
    local user = file:user { live = live }
    local function get()
      return user:get("P")
    end
    local steps = { function() end, get, get, function() user:next_iteration() end, get,
                    function() user:next_iteration() end, get }
    for step, action in ipairs(steps) do
      local result = action()
      local expected = calls[step]
      eq(counted.FixtureCalls(), expected, "calls after step " .. step)
      -- The text handed out is the newest generation's.
      local current = expected > 0 and tostring(expected) or nil
      eq(user:current("P"), current, "current after step " .. step)
      if result ~= nil then
        eq(result, current, "value at step " .. step)
      end
    end
    user:close()
  end)
end

case("no value is nil, an empty value is not", function()
  local file = zelvar.open(write("params.ini", section("Null", "Null", BASIC) .. section("Empty", "Empty", BASIC)))
  local user = file:user()
  eq(select("#", user:get("Null")), 1, "results of a read without a value")
  eq(user:get("Null"), nil, "Null")
  eq(user:current("Null"), nil, "Null's current value")
  eq(user:get("Empty"), "", "Empty")
  eq(user.names[1] .. "," .. user.names[2], "Null,Empty", "names in file order")
end)

case("bytes that are not UTF-8 are kept", function()
  local user = zelvar.open(write("params.ini", section("P", "NotText", HOST_VALUES))):user()
  eq(user:get("P"), "ab\255\195\169\001\195", "P")
end)

-- Each failed generation, with zelvar-host run's words for it and its
-- codes; the user goes on.
for _, row in ipairs({ { "throws", "Throw", THROW }, { "library not found", "Abc", "libnowhere.so" },
                       { "function not exported", "Nope", BASIC } }) do
  case("a failed generation: " .. row[1], function()
    write("params.ini", section("P", row[2], row[3], "EachOccurrence") .. section("Q", "Abc", BASIC))
    local _, stderr = run_host("{P}\n")
    local told = stderr:match("(parameter P %(id 1%): [^\n]*)\n")
    assert(told, "zelvar-host run said: " .. stderr)
    local user = zelvar.open("params.ini"):user()
    for _ = 1, 2 do
      local value, message, message_code, error_code = user:get("P")
      eq(value, nil, "value")
      eq(message, told, "message")
      eq(message_code, MESSAGE_CODE, "message code")
      eq(error_code, ERROR_CODE, "error code")
    end
    eq(user:get("Q"), "abc", "the other parameter")
  end)
end

case("put appends a value to a string buffer, and nothing without one", function()
  local file = zelvar.open(write("params.ini", section("A", "Abc", BASIC) .. section("Null", "Null", BASIC)
    .. section("T", "Throw", THROW)))
  local user = file:user()
  local buffer = require("string.buffer").new()
  buffer:put("<")
  eq(user:put(buffer, "A"), true, "put A")
  eq(select("#", user:put(buffer, "Null")), 1, "results of a put without a value")
  local appended, message, message_code, error_code = user:put(buffer, "T")
  eq(appended, nil, "put T")
  assert(message:find("^parameter T %(id 3%): .*the function threw"), message)
  eq(message_code, MESSAGE_CODE, "message code")
  eq(error_code, ERROR_CODE, "error code")
  buffer:put(">")
  eq(buffer:tostring(), "<abc>", "the buffer")
  raises('unknown parameter "B"', user.put, user, buffer, "B")
end)

case("failures while creating and updating are listed", function()
  local file = zelvar.open(write("params.ini", section("Q", "Abc", BASIC) .. section("P", "Throw", THROW,
    "EachIteration")))
  for _, live in ipairs({ false, true }) do
    local user = file:user { live = live }
    eq(#user:failures(), live and 1 or 0, "failures while creating, live " .. tostring(live))
    eq(user:next_iteration(), 1, "failed updates")
    local failure = user:failures()[1]
    eq(failure.name, "P", "name")
    eq(failure.error_code, ERROR_CODE, "error code")
    eq(failure.message_code, MESSAGE_CODE, "message code")
    assert(failure.message:find("^parameter P %(id 2%): "), failure.message)
    eq(user:next_iteration(), 1, "failed updates, again")
    eq(user:get("Q"), "abc", "the other parameter")
  end
end)

-- Each file zelvar-host run refuses with status 2: the module raises the
-- same line, less "zelvar-host: ".
local GOOD = section("P", "Abc", BASIC)
local BAD_FILES = {
  { "missing file", nil },
  { "unknown key", GOOD .. "GenerateNewVall = Once\n" },
  { "key in another case", GOOD .. "functionname = Abc\n" },
  { "unknown policy", GOOD .. "GenerateNewVal = Sometimes\n" },
  { "policy cut short", GOOD .. "GenerateNewVal = Each\n" },
  { "empty policy", GOOD .. "GenerateNewVal =\n" },
  { "line that is no key", "[P]\nFunctionName\n" },
  { "no parameters", "; nothing\n" },
  { "section name with space", "[Order Id]\nType = 1\n" },
  { "function names data", section("P", "Greeting", DATA) },
  { "plug-in that does not load", GOOD, NOT_A_LIBRARY },
  { "plug-in without entry points", GOOD, BASIC },
}
for _, row in ipairs(BAD_FILES) do
  case("bad file: " .. row[1], function()
    os.remove("params.ini")
    if row[2] then
      write("params.ini", row[2])
    end
    local status, stderr = run_host("x\n", row[3])
    eq(status, 2, "zelvar-host run's status (" .. stderr .. ")")
    local ok, message = pcall(zelvar.open, "params.ini", row[3])
    eq(ok, false, "opened")
    eq("zelvar-host: " .. message .. "\n", stderr, "message")
  end)
end

case("wrong arguments are errors that say so", function()
  raises("path must be a string, not nil", zelvar.open)
  raises("plug%-in must be a string or nil, not number", zelvar.open, "params.ini", 3)
end)

-- The C interface reads a string up to its first NUL: what holds one is
-- refused, never taken cut short (params.ini, Const and the plug-in exist).
case("a NUL byte in a path or a name is refused", function()
  local file = zelvar.open(write("params.ini", section("Const", "Abc", BASIC)))
  local user = file:user()
  local plugin = file:plugin()
  local REFUSED = {
    { "the path cannot hold a NUL byte: \"params.ini\\0.bak\"", zelvar.open, "params.ini\0.bak" },
    { "the plug%-in's path cannot hold a NUL byte", zelvar.open, "params.ini", plugin .. "\0.old" },
    { "a parameter name cannot hold a NUL byte: \"Const\\0junk\"", file.user, file, { names = { "Const\0junk" } } },
    { 'unknown parameter "Const\\0junk"; known: Const', user.get, user, "Const\0junk" },
    { 'unknown parameter "Const\\0"', user.current, user, "Const\0" },
    { 'unknown parameter "Const\\0"', user.put, user, require("string.buffer").new(), "Const\0" },
  }
  for _, row in ipairs(REFUSED) do
    raises(row[1], unpack(row, 2))
  end
  eq(user:get("Const"), "abc", "Const")
end)

case("unknown names raise, naming what the user has", function()
  local file = zelvar.open(write("params.ini", section("A", "Abc", BASIC) .. section("B", "Empty", BASIC)))
  raises('unknown parameter "Nope"; known: A, B', file.user, file, { names = { "B", "Nope" } })
  raises("named twice", file.user, file, { names = { "A", "A" } })
  local user = file:user { names = { "B" } }
  eq(#user.names, 1, "names")
  for _, unknown in ipairs({ "A", "b", 1 }) do
    raises('unknown parameter "' .. tostring(unknown) .. '"; known: B', user.get, user, unknown)
    raises('unknown parameter "' .. tostring(unknown) .. '"', user.current, user, unknown)
  end
  eq(user:get("B"), "", "B")
end)

case("a closed user refuses every call and closes again", function()
  local file = zelvar.open(write("params.ini", GOOD))
  local user = file:user()
  eq(user:get("P"), "abc", "P")
  user:close()
  user:close()
  raises("the user is closed", user.get, user, "P")
  raises("the user is closed", user.current, user, "P")
  raises("the user is closed", user.next_iteration, user)
  raises("the user is closed", user.failures, user)
  -- A user goes on after its file is closed.
  local kept = file:user()
  file:close()
  file:close()
  eq(kept:get("P"), "abc", "P after the file closed")
  raises("the parameter file is closed", file.user, file)
end)

-- What a file holds (its value functions' libraries) goes with the last of
-- the file and its users: the library leaves the process only once the
-- collector has released the user nobody closed.
case("garbage collection releases users", function()
  local function mapped()
    return read("/proc/self/maps"):find(OTHER, 1, true) ~= nil
  end
  eq(mapped(), false, "the library before the file")
  local file = zelvar.open(write("params.ini", section("P", "Abc", OTHER)))
  local users = {}
  for i = 1, 3 do
    users[i] = file:user()
    eq(users[i]:get("P"), "xyz", "P")
  end
  file:close()
  eq(mapped(), true, "the library with users left")
  users[1]:close()
  users = nil
  eq(mapped(), true, "the library before collection")
  collectgarbage()
  collectgarbage()
  eq(mapped(), false, "the library after collection")
  -- The file was closed above; one dropped unclosed goes too.
  zelvar.open("params.ini")
  collectgarbage()
  collectgarbage()
  eq(mapped(), false, "the library after an unclosed file's collection")
end)

case("the module says its version and the plug-in", function()
  eq(zelvar.version(), assert(os.getenv("ZELVAR_VERSION")), "version")
  local file = zelvar.open(write("params.ini", GOOD))
  eq(file:plugin(), assert(os.getenv("ZELVAR_PLUGIN_INSTALLED")), "plug-in")
  eq(file.names[1], "P", "names")
end)

-- ZELVAR_HOSTING_LIBRARY empty is unset: the library is loaded by its
-- soname, and a failure says so, with the install hint. The folder first
-- on LD_LIBRARY_PATH holds the soname: the real library, or a file that is
-- none, so that the load fails here whatever else is installed.
case("ZELVAR_HOSTING_LIBRARY empty is as unset", function()
  local library = assert(os.getenv("ZELVAR_HOSTING_LIBRARY"))
  os.execute("mkdir -p broken && cp " .. string.format("%q", NOT_A_LIBRARY) .. " broken/libzelvar-hosting.so.0")
  local LOADS = {
    { library:match("^(.*)/"), "^loaded " .. os.getenv("ZELVAR_VERSION") .. "\n$" },
    { "broken", "^zelvar: cannot load libzelvar%-hosting%.so%.0; install libzelvar%-hosting0, or set "
      .. "ZELVAR_HOSTING_LIBRARY to the library's path: .*broken/libzelvar%-hosting%.so%.0: .*\n$" },
  }
  for _, row in ipairs(LOADS) do
    local said = {}
    for _, setting in ipairs({ "-u ZELVAR_HOSTING_LIBRARY", "ZELVAR_HOSTING_LIBRARY=" }) do
      os.execute(string.format("env %s LD_LIBRARY_PATH=%q timeout 60 luajit -e %q >said.txt 2>&1", setting, row[1],
        'local ok, zelvar = pcall(require, "zelvar") io.write(ok and "loaded " .. zelvar.version() or zelvar, "\\n")'))
      said[#said + 1] = read("said.txt")
    end
    assert(said[1]:find(row[2]), "unset: " .. said[1])
    eq(said[2], said[1], "empty, against unset, from " .. row[1])
  end
end)

local failed = 0
for _, test in ipairs(cases) do
  local ok, message = xpcall(test.body, debug.traceback)
  if not ok then
    failed = failed + 1
    io.stderr:write("FAIL ", test.name, ": ", tostring(message), "\n")
  end
  collectgarbage()
end
io.write(string.format("module: %d cases, %d failed\n", #cases, failed))
os.exit(failed == 0 and 0 or 1)
