"""Sends, per task call, what a user's parameters give: the test's server
records them. The parameter file is ZELVAR_TEST_PARAMS; this worker's own
failing parameter is Broken<index>, so that the master's statistics tell
whose failures they hold."""

import itertools
import os

from locust import HttpUser, constant, task

import zelvar.locust

_users = itertools.count()


class Sender(HttpUser):
    wait_time = constant(0.05)

    def on_start(self):
        self.number = next(_users)
        broken = "Broken" + os.environ["ZELVAR_WORKER_INDEX"]
        self.values = zelvar.locust.parameters(self, os.environ["ZELVAR_TEST_PARAMS"],
                                               names=["Kept", "Turn", "Place", "Each", broken])
        self.broken = broken

    @task
    @zelvar.locust.iteration
    def send(self):
        values = self.values
        self.client.get("/", name="values", headers={
            "X-User": f"{os.getpid()}-{self.number}",
            "X-Kept": values["Kept"],
            "X-Turn": values["Turn"],
            "X-Turn-Again": values["Turn"],
            "X-Place": values["Place"],
            "X-Each": values["Each"],
            "X-Each-Again": values["Each"],
            "X-Broken": str(values[self.broken]),
        })
