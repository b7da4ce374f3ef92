"""kelvara: metric and kernel learning from pairwise constraints.

The same core as kelvara's MATLAB and Octave toolbox, bit for bit:

- ``learn``: the projection solver (``kelvara_mex``'s contract in Python's
  conventions);
- ``MetricLearner``: a scikit-learn transformer that does what ``kelvara_fit``
  does (standardisation, the starting factor, constraints drawn from labels,
  learning) and maps points into the learnt space.
"""

from ._errors import (DroppedTraceWarning, IgnoredConstraintWarning, KelvaraError,
                      KelvaraTypeError, KelvaraWarning, NonFiniteWarning, NotConvergedWarning)
from ._learn import learn

__all__ = ["learn", "MetricLearner", "KelvaraError", "KelvaraTypeError", "KelvaraWarning",
           "IgnoredConstraintWarning", "NonFiniteWarning", "NotConvergedWarning",
           "DroppedTraceWarning"]
__version__ = "1.0.0"


def __getattr__(name):
    # The estimator needs scikit-learn; learn alone does not.
    if name == "MetricLearner":
        from ._estimator import MetricLearner
        return MetricLearner
    raise AttributeError(f"module 'kelvara' has no attribute {name!r}")
