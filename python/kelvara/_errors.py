"""The errors and warnings kelvara raises, with the module's identifiers."""

import contextlib
import contextvars
import sys
import warnings

from . import _core

# Frames a warning skips on its way to the caller's line: the package's own, and
# scikit-learn's wrappers of transform and fit_transform (set_output).
_PASSED_MODULES = ("sklearn.utils._set_output",)


# The error types are the extension's own, so that its C++ raises them directly.
KelvaraError = _core.KelvaraError
KelvaraTypeError = _core.KelvaraTypeError


class KelvaraWarning(UserWarning):
    """Base class of kelvara's warnings; ``identifier`` names the warning."""

    identifier = "kelvara:warning"


class IgnoredConstraintWarning(KelvaraWarning):
    """Constraints whose direction truncates to 0: they have no effect."""

    identifier = "kelvara:ignoredConstraint"


class NonFiniteWarning(KelvaraWarning, RuntimeWarning):
    """A result that holds Inf or NaN."""

    identifier = "kelvara:nonFinite"


class DroppedTraceWarning(KelvaraWarning):
    """A starting factor of the default rank that leaves more than 1% of the
    kernel's trace: raise ``rank`` (or, for 'rbf', ``sigma``)."""

    identifier = "kelvara:droppedTrace"


class NotConvergedWarning(KelvaraWarning):
    """A fit that stopped at its iteration limit."""

    identifier = "kelvara:notConverged"


def _is_passed(frame):
    name = frame.f_globals.get("__name__", "")
    return name == "kelvara" or name.startswith("kelvara.") or name in _PASSED_MODULES


# While a learner fits or maps through another one, the words of the outer one
# for the inner one's refusals and warnings: a function of the message.
_rewording = contextvars.ContextVar("kelvara_rewording", default=None)


def _reworded(message):
    reword = _rewording.get()
    return message if reword is None else reword(message)


@contextlib.contextmanager
def speaking_as(reword):
    """Refusals (KelvaraError) and warnings raised within, worded by
    ``reword(message)``: a learner that works through another one names
    itself and its own inputs, not the one inside."""
    token = _rewording.set(reword)
    try:
        yield
    except KelvaraError as refusal:
        raise type(refusal)(reword(str(refusal)), refusal.identifier) from None
    finally:
        _rewording.reset(token)


def warn(message, category):
    """Warns at the line that called into kelvara, however deep in the
    package the warning arises."""
    message = _reworded(message)
    frame, level = sys._getframe(1), 2
    while frame is not None and _is_passed(frame):
        frame, level = frame.f_back, level + 1
    warnings.warn(message, category, stacklevel=level)
