-- The shop's order requests, built from the examples' parameters, in wrk:
-- each wrk thread is one virtual user, each request one iteration. A new
-- OrderId, RequestId and Coupon each request, the same Token for the
-- thread's whole run, a fresh Timestamp wherever it is read. Coupon's
-- function throws on every third call: done() prints those failures, and
-- the order then goes out with an empty coupon. See docs/wrk.md.
--
--   wrk -t2 -c10 -d10s -s orders.lua http://127.0.0.1:8080
--
-- The parameter file is ZELVAR_PARAMS, or params.ini in the working
-- folder (a build's examples/ folder, or a copy of the installed examples
-- with the libraries built beside it).
local zelvar_wrk = require("zelvar.wrk")

zelvar_wrk.script {
  params = os.getenv("ZELVAR_PARAMS") or "params.ini",
  request = zelvar_wrk.http {
    method = "POST",
    path = "/orders/{OrderId}",
    headers = {
      ["Authorization"] = "Bearer {Token}",
      ["X-Request-Id"] = "{RequestId}",
      ["X-Sent-At"] = "{Timestamp}",
      ["Content-Type"] = "application/json",
    },
    body = '{{"order": {OrderId}, "coupon": "{Coupon}", "created": {Timestamp}}}',
  },
}
