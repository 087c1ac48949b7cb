"""One user whose value function naps until the test lets it go, one whose
function is quick, both blocking as ZELVAR_TEST_BLOCKING says ("1" or
"0"): the test counts the quick user's requests while the nap lasts."""

import os

from locust import HttpUser, constant, task

import zelvar.locust

zelvar.locust.DRAIN_SECONDS = float(os.environ.get("ZELVAR_TEST_DRAIN_SECONDS", zelvar.locust.DRAIN_SECONDS))
BLOCKING = os.environ["ZELVAR_TEST_BLOCKING"] == "1"


class Napper(HttpUser):
    fixed_count = 1
    wait_time = constant(0.02)

    def on_start(self):
        self.values = zelvar.locust.parameters(self, os.environ["ZELVAR_TEST_PARAMS"], names=["Nap"], live=True,
                                               blocking=BLOCKING)

    @task
    def send(self):
        self.client.get("/", name="slow", headers={"X-Nap": self.values["Nap"]})


class Quick(HttpUser):
    fixed_count = 1
    wait_time = constant(0.02)

    def on_start(self):
        self.values = zelvar.locust.parameters(self, os.environ["ZELVAR_TEST_PARAMS"], names=["Turn"],
                                               blocking=BLOCKING)

    @task
    def send(self):
        self.client.get("/", name="fast", headers={"X-Turn": self.values["Turn"]})
