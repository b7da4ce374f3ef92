"""The errors and warnings kelvara raises, with the module's identifiers."""


class KelvaraError(ValueError):
    """A call kelvara refuses: bad input, found before any work is done.

    Attributes
    ----------
    identifier : str
        The error's identifier, ``'kelvara:<mnemonic>'``, the same one the MATLAB
        and Octave module raises for the same input.
    """

    def __init__(self, message, identifier="kelvara:error"):
        super().__init__(message)
        self.identifier = identifier


class KelvaraTypeError(KelvaraError, TypeError):
    """A refused call whose input has the wrong type (e.g. complex or text)."""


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


def raise_refusal(identifier, message, wrong_type):
    """Raises the refusal the extension found (called from C++)."""
    cls = KelvaraTypeError if wrong_type else KelvaraError
    raise cls(message, identifier)
