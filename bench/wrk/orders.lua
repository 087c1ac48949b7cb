-- The wrk benchmark's script: the example's order request, with values from
-- zelvar (each thread a user, each request an iteration), or, with
-- ZELVAR_BENCH_FIXED=1, the same request built the same way from the texts
-- of a user's first iteration, kept: what zelvar costs is the difference.
-- ZELVAR_BENCH_FIXED=varying keeps them too, but for OrderId, counted in
-- Lua, so that each request is a new text, as with values.
-- ZELVAR_PARAMS names the parameter file. ZELVAR_BENCH_FORMAT=1 builds the
-- request with values through wrk.format instead, which LuaJIT does not
-- compile.
local zelvar = require("zelvar")
local zelvar_wrk = require("zelvar.wrk")

local params = assert(os.getenv("ZELVAR_PARAMS"), "ZELVAR_PARAMS names the parameter file")
local order = zelvar_wrk.http {
  method = "POST",
  path = "/orders/{OrderId}",
  headers = {
    ["Authorization"] = "Bearer {Token}",
    ["X-Request-Id"] = "{RequestId}",
    ["X-Sent-At"] = "{Timestamp}",
    ["Content-Type"] = "application/json",
  },
  body = '{{"order": {OrderId}, "coupon": "{Coupon}", "created": {Timestamp}}}',
}

-- The texts of a user's first iteration, by name.
local function first_texts()
  local user = zelvar.open(params):user()
  local texts = {}
  for _, name in ipairs(user.names) do
    texts[name] = user:get(name) or ""
  end
  user:close()
  return texts
end

if os.getenv("ZELVAR_BENCH_FIXED") == "1" then
  function init()
    local fixed = first_texts()
    request = order.make(wrk.headers, function(buffer, name)
      buffer:put(fixed[name])
    end)
  end
elseif os.getenv("ZELVAR_BENCH_FIXED") == "varying" then
  -- The fixed texts, but for OrderId, a count kept in Lua: each request
  -- differs from the last, as with values, and is a new string to make.
  function init()
    local fixed = first_texts()
    local count = 0
    local build = order.make(wrk.headers, function(buffer, name)
      if name == "OrderId" then
        buffer:put(count)
      else
        buffer:put(fixed[name])
      end
    end)
    function request()
      count = count + 1
      return build()
    end
  end
elseif os.getenv("ZELVAR_BENCH_FORMAT") == "1" then
  zelvar_wrk.script {
    params = params,
    request = function(value)
      local created = value("Timestamp")
      return wrk.format("POST", "/orders/" .. value("OrderId"), {
        ["Authorization"] = "Bearer " .. value("Token"),
        ["X-Request-Id"] = value("RequestId"),
        ["X-Sent-At"] = value("Timestamp"),
        ["Content-Type"] = "application/json",
      }, '{"order": ' .. value("OrderId") .. ', "coupon": "' .. value("Coupon") .. '", "created": ' .. created .. "}")
    end,
  }
else
  zelvar_wrk.script { params = params, request = order }
end
