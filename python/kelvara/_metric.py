"""The learnt distance: of pairs of points, and as a callable d(u, v) for
scikit-learn's ``metric=`` (NearestNeighbors, DBSCAN, ...)."""

import copy

import numpy as np

from ._errors import KelvaraError, speaking_as
from ._estimator import _transformed


def images(learner, points, check=True):
    """Points (float64, n_features wide, checked) in a fitted MetricLearner's
    learnt space: what its transform computes, without scikit-learn's
    validation (a distance is called once per pair of points); check=False
    leaves out the model's check, made once when a distance is made."""
    return _transformed(learner.factor_, learner.B_, learner.center_, learner.scale_, points,
                        learner._threads(), check)


def row_distances(A, B):
    """The Euclidean distance of each row of A to the same row of B: the
    squared differences summed in order from 0.0, so that a pair has the same
    bits alone or among others."""
    total = np.zeros(A.shape[0])
    for f in range(A.shape[1]):
        diff = A[:, f] - B[:, f]
        total += diff * diff
    return np.sqrt(total)


class LearntDistance:
    """The learnt distance of two points, ``d(u, v)``: the Euclidean distance
    of their images in the learnt space, ``transform``'s, for scikit-learn's
    ``metric=`` (``NearestNeighbors(metric=d)``, ``DBSCAN(metric=d)``, ...).

    u and v are 1-D, one value per feature. It keeps the model as it was when
    made (a later fit of the learner does not change it) and pickles, so that
    the searches' worker processes can use it. It is a metric in the learnt
    space (symmetric, zero from a point to itself, the triangle inequality),
    so the trees of scikit-learn's searches may use it.
    """

    def __init__(self, learner, name, reword=None):
        # A shallow copy: a refit gives the learner new arrays, not these.
        self._learner = copy.copy(learner)
        self._name = name
        # The words of the learner the user holds, when it works through
        # this one (a module-level function, so that the distance pickles).
        self._reword = reword
        self._features = int(learner.n_features_in_)
        # The model is checked once here, not at every pair of points.
        images(self._learner, np.zeros((1, self._features)))

    def _point(self, value, which):
        try:
            point = np.asarray(value)
        except (TypeError, ValueError):
            point = np.zeros(0, dtype=object)
        if (point.dtype.kind not in "biuf" or point.ndim != 1
                or point.shape[0] != self._features):
            raise KelvaraError(f"{self._name} distance: {which} must be one point, a 1-D array "
                               f"of {self._features} real numbers (one per feature), not "
                               f"{_described(point)}.", "kelvara:badArgument")
        if not np.all(np.isfinite(point)):
            raise KelvaraError(f"{self._name} distance: {which} holds values that are not "
                               "finite (Inf or NaN).", "kelvara:badData")
        return point.astype(np.float64)

    def __call__(self, u, v):
        both = np.vstack([self._point(u, "u"), self._point(v, "v")])
        if self._reword is None:
            Z = images(self._learner, both, check=False)
        else:
            with speaking_as(self._reword):
                Z = images(self._learner, both, check=False)
        return float(row_distances(Z[:1], Z[1:])[0])

    def __repr__(self):
        return f"<the learnt distance of a fitted {self._name}>"


def _described(array):
    if array.dtype.kind not in "biuf":
        return f"an array of {array.dtype} values"
    return f"an array of shape {array.shape}"
