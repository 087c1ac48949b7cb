"""Sends, per task call, the worker's place and an order number from the
examples' OrderId, which steps by the worker count from 1001 + the
worker's index: the test's server records them."""

import os

from locust import HttpUser, constant, task

import zelvar.locust


class Orderer(HttpUser):
    wait_time = constant(0.05)

    def on_start(self):
        self.values = zelvar.locust.parameters(self, os.environ["ZELVAR_TEST_PARAMS"], names=["Place", "OrderId"])

    @task
    @zelvar.locust.iteration
    def send(self):
        self.client.get("/", name="order", headers={
            "X-Worker": str(os.getpid()),
            "X-Place": self.values["Place"],
            "X-Order": self.values["OrderId"],
        })
