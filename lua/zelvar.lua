--- zelvar's parameter values in LuaJIT, through libzelvar-hosting.so.0's C
-- interface (<zelvar/hosting.h>) and the FFI.
--
--   local zelvar = require("zelvar")
--   local file = zelvar.open("params.ini")        -- raises zelvar-host run's line
--   local user = file:user()                       -- live, as zelvar-host run
--   local id = user:get("OrderId")                 -- a string, or nil
--   user:next_iteration()
--   user:close()                                   -- or let the collector do it
--
-- The library is loaded by its soname, which the loader finds once the
-- Debian package libzelvar-hosting0 is installed; ZELVAR_HOSTING_LIBRARY
-- names another (a build tree's hosting_c/libzelvar-hosting.so.0, say).
--
-- Threads: a Lua state is one thread; a user takes one call at a time, so
-- never hand a user to another state. See docs/wrk.md.
local ffi = require("ffi")

ffi.cdef [[
typedef struct zelvar_file zelvar_file;
typedef struct zelvar_user zelvar_user;
const char* zelvar_version(void);
const char* zelvar_last_error(void);
int zelvar_last_failure(int* message_code, int* error_code);
zelvar_file* zelvar_file_open(const char* path, const char* plugin);
void zelvar_file_close(zelvar_file* file);
size_t zelvar_file_count(const zelvar_file* file);
const char* zelvar_file_name(const zelvar_file* file, size_t index);
const char* zelvar_file_plugin(const zelvar_file* file);
zelvar_user* zelvar_user_new(zelvar_file* file, int live);
zelvar_user* zelvar_user_new_names(zelvar_file* file, const char* const* names, size_t count, int live);
void zelvar_user_close(zelvar_user* user);
size_t zelvar_user_count(const zelvar_user* user);
const char* zelvar_user_name(const zelvar_user* user, int index);
int zelvar_user_get(zelvar_user* user, int index, const char** text, size_t* length);
int zelvar_user_current(zelvar_user* user, int index, const char** text, size_t* length);
int zelvar_user_next_iteration(zelvar_user* user);
size_t zelvar_user_failure_count(const zelvar_user* user);
const char* zelvar_user_failure(const zelvar_user* user, size_t number, int* index, int* message_code,
                                int* error_code);
]]

local LIBRARY_VARIABLE = "ZELVAR_HOSTING_LIBRARY"

local function load_library()
  -- Empty is unset: an empty variable passed through names no library.
  local named = os.getenv(LIBRARY_VARIABLE)
  if named == "" then
    named = nil
  end
  local path = named or "libzelvar-hosting.so.0"
  local ok, library = pcall(ffi.load, path)
  if ok then
    return library
  end
  local hint = named and (" (named by " .. LIBRARY_VARIABLE .. ")")
    or ("; install libzelvar-hosting0, or set " .. LIBRARY_VARIABLE .. " to the library's path")
  error("zelvar: cannot load " .. path .. hint .. ": " .. tostring(library), 0)
end

local C = load_library()

local zelvar = {}

-- Out-parameters of the calls, one set per Lua state: a state runs one call
-- at a time, and each result is copied out before the next call.
local text_out = ffi.new("const char*[1]")
local length_out = ffi.new("size_t[1]")
local message_code_out = ffi.new("int[1]")
local error_code_out = ffi.new("int[1]")
local index_out = ffi.new("int[1]")

local function last_error()
  return ffi.string(C.zelvar_last_error())
end

-- Raises, for the caller's caller, when `text` holds a NUL byte: the C
-- interface reads a string up to its first NUL, so such a path or name
-- would reach it cut short and name another file or parameter.
local function refuse_nul(text, what)
  if text:find("\0", 1, true) then
    error(string.format("%s cannot hold a NUL byte: %q", what, text), 3)
  end
end

--- The project's version, "MAJOR.MINOR.PATCH".
function zelvar.version()
  return ffi.string(C.zelvar_version())
end

local File = {}
File.__index = File
local User = {}
User.__index = User

--- Reads and checks the parameter file at `path` and loads the plug-in
-- (`plugin`, or nil for the one installed beside the library) and the value
-- functions' libraries, as zelvar-host run does. Raises, when refused, the
-- line zelvar-host run prints for it (less its "zelvar-host: "), and for a
-- path that is not a string or holds a NUL byte.
function zelvar.open(path, plugin)
  if type(path) ~= "string" then
    error("zelvar.open: the path must be a string, not " .. type(path), 2)
  end
  if plugin ~= nil and type(plugin) ~= "string" then
    error("zelvar.open: the plug-in must be a string or nil, not " .. type(plugin), 2)
  end
  refuse_nul(path, "zelvar.open: the path")
  if plugin then
    refuse_nul(plugin, "zelvar.open: the plug-in's path")
  end
  local handle = C.zelvar_file_open(path, plugin)
  if handle == nil then
    error(last_error(), 0)
  end
  local names = {}
  for i = 0, tonumber(C.zelvar_file_count(handle)) - 1 do
    names[#names + 1] = ffi.string(C.zelvar_file_name(handle, i))
  end
  return setmetatable({ handle = ffi.gc(handle, C.zelvar_file_close), path = path, names = names }, File)
end

-- The file's handle; raises, for the caller's caller, when it is closed.
local function open_handle(file)
  local handle = file.handle
  if handle == nil then
    error("zelvar: the parameter file is closed", 3)
  end
  return handle
end

--- The absolute path of the plug-in the file's objects come from.
function File:plugin()
  return ffi.string(C.zelvar_file_plugin(open_handle(self)))
end

--- Releases the file; its users go on. Closing again does nothing.
function File:close()
  local handle = self.handle
  if handle ~= nil then
    self.handle = nil
    C.zelvar_file_close(ffi.gc(handle, nil))
  end
end

local function failure_list(handle)
  local failures = {}
  for number = 0, tonumber(C.zelvar_user_failure_count(handle)) - 1 do
    local text = C.zelvar_user_failure(handle, number, index_out, message_code_out, error_code_out)
    failures[#failures + 1] = {
      name = ffi.string(C.zelvar_user_name(handle, index_out[0])),
      message = ffi.string(text),
      message_code = message_code_out[0],
      error_code = error_code_out[0],
    }
  end
  return failures
end

--- A virtual user: one object per parameter of the file, or per name of
-- `options.names` (a list). `options.live` (default true) is zelvar-host
-- run's live mode. Raises for an unknown name, a name given twice, and a
-- name that is not a string or holds a NUL byte.
-- Generations that failed while creating are in user:failures().
function File:user(options)
  options = options or {}
  local live = options.live
  if live == nil then
    live = true
  end
  local file = open_handle(self)
  local handle
  if options.names then
    local count = #options.names
    local names = ffi.new("const char*[?]", math.max(count, 1))
    for i, name in ipairs(options.names) do
      if type(name) ~= "string" then
        error("zelvar: a parameter name must be a string, not " .. type(name), 2)
      end
      refuse_nul(name, "zelvar: a parameter name")
      names[i - 1] = name
    end
    handle = C.zelvar_user_new_names(file, names, count, live and 1 or 0)
  else
    handle = C.zelvar_user_new(file, live and 1 or 0)
  end
  if handle == nil then
    error("zelvar: " .. last_error(), 2)
  end
  -- The index of every name, looked up here once: a read is a table
  -- lookup, never a search.
  local indexes, names = {}, {}
  for i = 0, tonumber(C.zelvar_user_count(handle)) - 1 do
    local name = ffi.string(C.zelvar_user_name(handle, i))
    indexes[name] = i
    names[i + 1] = name
  end
  return setmetatable({ handle = ffi.gc(handle, C.zelvar_user_close), indexes = indexes, names = names,
                        live = live, file = self }, User)
end

-- The index of `name`, a table lookup; raises, blaming the caller of the
-- read, for a name the user lacks and on a closed user (which has no
-- indexes left).
local function index_of(user, name)
  local index = user.indexes[name]
  if index ~= nil then
    return index
  end
  if user.handle == nil then
    error("zelvar: the user is closed", 3)
  end
  error(string.format("zelvar: unknown parameter %q; known: %s", tostring(name), table.concat(user.names, ", ")), 3)
end

-- What a read returned: the value, nil for no value, or nil and the
-- failure for a failed generation.
local function result(status)
  if status == 1 then
    return ffi.string(text_out[0], length_out[0])
  elseif status == 0 then
    return nil
  end
  C.zelvar_last_failure(message_code_out, error_code_out)
  return nil, last_error(), message_code_out[0], error_code_out[0]
end

--- The value of parameter `name`, made when its policy calls for it: a
-- string (which may hold NULs); nil when the function gave none; nil,
-- message, message_code, error_code for a failed generation (the next read
-- tries again). Raises for a name the user lacks and on a closed user.
function User:get(name)
  local index = index_of(self, name)
  -- A value is read here, not in result(): LuaJIT then compiles a request
  -- that reads many values whole, where it otherwise gives up ("loop
  -- unroll limit") and leaves the request to the interpreter.
  local status = C.zelvar_user_get(self.handle, index, text_out, length_out)
  if status == 1 then
    return ffi.string(text_out[0], length_out[0])
  end
  return result(status)
end

--- get() into a string buffer (LuaJIT's string.buffer): appends the value
-- to `buffer` and returns true; returns as get() does when there is no
-- value or a failed generation, appending nothing. No Lua string is made
-- for the value.
function User:put(buffer, name)
  local index = index_of(self, name)
  local status = C.zelvar_user_get(self.handle, index, text_out, length_out)
  if status == 1 then
    buffer:putcdata(text_out[0], tonumber(length_out[0]))
    return true
  end
  return result(status)
end

--- The value parameter `name` holds, never made anew; as get() returns.
function User:current(name)
  local index = index_of(self, name)
  return result(C.zelvar_user_current(self.handle, index, text_out, length_out))
end

--- The per-iteration update, before each iteration but the first. Returns
-- how many generations failed (0 when none); user:failures() lists them.
function User:next_iteration()
  local handle = self.handle
  if handle == nil then
    error("zelvar: the user is closed", 2)
  end
  return C.zelvar_user_next_iteration(handle)
end

--- The failed generations of the user's creation (live mode) or of its
-- latest next_iteration(): a list of {name, message, message_code,
-- error_code}.
function User:failures()
  local handle = self.handle
  if handle == nil then
    error("zelvar: the user is closed", 2)
  end
  return failure_list(handle)
end

--- Releases the user's objects now rather than when it is collected.
-- Closing again does nothing; any other call on a closed user raises.
function User:close()
  local handle = self.handle
  if handle ~= nil then
    -- Without the index, every read of a closed user fails in index_of().
    self.handle, self.indexes = nil, {}
    C.zelvar_user_close(ffi.gc(handle, nil))
  end
end

return zelvar
