"""A shop's order requests, built from the examples' parameters.

Each task call is one iteration: a new OrderId, RequestId and Coupon, the
same Token for the user's whole run, a fresh Timestamp wherever it is read.
Coupon's function throws on every third call; those failures show in
Locust's statistics as requests of type "zelvar" named Coupon, and the
order then goes out without a coupon. See docs/locust.md.

The parameter file is ZELVAR_PARAMS, or the params.ini the build copies
beside the example libraries (the folder above this file's copy there).
"""

import os

from locust import HttpUser, constant, task

import zelvar.locust

PARAMS = os.environ.get("ZELVAR_PARAMS", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "params.ini"))


class Shopper(HttpUser):
    wait_time = constant(0.1)

    def on_start(self):
        # Live by default, as zelvar-host run creates them: Timestamp makes
        # a new value at every read.
        self.values = zelvar.locust.parameters(self, PARAMS)

    @task
    @zelvar.locust.iteration
    def order(self):
        values = self.values
        order_id = values["OrderId"]
        self.client.post(
            f"/orders/{order_id}",
            name="/orders/[id]",
            headers={
                "Authorization": f"Bearer {values['Token']}",
                "X-Request-Id": values["RequestId"],
                "X-Sent-At": values["Timestamp"],
            },
            json={"order": int(order_id), "coupon": values["Coupon"], "created": int(values["Timestamp"])},
        )
