"""kelvara: metric and kernel learning from pairwise constraints.

The same core as kelvara's MATLAB and Octave toolbox, bit for bit:

- ``learn``: the projection solver (``kelvara_mex``'s contract in Python's
  conventions);
- ``MetricLearner``: a scikit-learn transformer that does what ``kelvara_fit``
  does (standardisation, the starting factor, constraints drawn from labels,
  learning) and maps points into the learnt space;
- ``PairsMetricLearner``: a scikit-learn classifier of pairs of points that
  learns the metric from pairs labelled similar or dissimilar;
- ``KNeighborsClassifier``: the toolbox's k-NN vote (a tie to the nearest
  neighbour's class) as a scikit-learn classifier, to put after a
  MetricLearner;
- ``load_model`` and ``save_model``: a MetricLearner from and to the MAT file
  of a toolbox model (``kelvara_model.load`` and ``save``), bit for bit.
"""

from ._errors import (DroppedTraceWarning, IgnoredConstraintWarning, KelvaraError,
                      KelvaraTypeError, KelvaraWarning, NonFiniteWarning, NotConvergedWarning)
from ._learn import learn

__all__ = ["learn", "MetricLearner", "PairsMetricLearner", "KNeighborsClassifier", "load_model",
           "save_model",
           "KelvaraError", "KelvaraTypeError", "KelvaraWarning", "IgnoredConstraintWarning", "NonFiniteWarning", "NotConvergedWarning",
           "DroppedTraceWarning"]
__version__ = "1.0.0"


def __getattr__(name):
    # The estimator needs scikit-learn; learn alone does not.
    if name == "MetricLearner":
        try:
            from ._estimator import MetricLearner
        except ImportError as missing:
            raise ImportError(f"kelvara.MetricLearner needs scikit-learn ({missing}): "
                              "install Debian's python3-sklearn, or pip's kelvara[estimator]"
                              ) from missing
        return MetricLearner
    if name == "PairsMetricLearner":
        __getattr__("MetricLearner")
        from ._pairs import PairsMetricLearner
        return PairsMetricLearner
    if name == "KNeighborsClassifier":
        __getattr__("MetricLearner")
        from ._neighbours import KNeighborsClassifier
        return KNeighborsClassifier
    if name in ("load_model", "save_model"):
        MetricLearner = __getattr__("MetricLearner")
        from . import _mat
        return getattr(_mat, name)
    raise AttributeError(f"module 'kelvara' has no attribute {name!r}")


def __dir__():
    # Completion offers MetricLearner before its first use imports it.
    return sorted(set(globals()) | set(__all__))
