"""zelvar for Python: parameter values from your own value functions.

    import zelvar
    params = zelvar.ParameterFile("params.ini")
    with zelvar.User(params, live=True) as user:
        for _ in range(3):
            print(user["OrderId"])
            user.next_iteration()

The plug-in (libzelvar.so) is loaded once per process, at the first
ParameterFile made, never at import: a process that only imports this
package loads nothing. See docs/python.md for every call's contract.
"""
from ._zelvar import ParameterFile, User, __version__

__all__ = ["ParameterFile", "User", "InputError", "GenerateFailed", "__version__"]


class InputError(ValueError):
    """What the user gave is wrong: a parameter file that zelvar-host run
    would refuse, a plug-in that does not load. The message is the one line
    zelvar-host run prints for it."""


class GenerateFailed(Exception):
    """A value function gave no value: it threw, or the plug-in could not
    bind it (its library not found, its function not exported).

    parameter     the parameter's name
    message_code  the plug-in's message id (0x70030020)
    error_code    the plug-in's error code (-13650)
    text          the plug-in's report in words, as zelvar-host prints it
    """

    def __init__(self, parameter, message_code, error_code, text):
        # All four in args, so that a copy (pickle, a Locust worker's
        # report) is made whole.
        super().__init__(parameter, message_code, error_code, text)
        self.parameter = parameter
        self.message_code = message_code
        self.error_code = error_code
        self.text = text

    def __str__(self):
        return f"parameter {self.parameter}: {self.text}"
