"""kelvara.PairsMetricLearner: a metric learnt from pairs of points labelled
similar or dissimilar, as a scikit-learn classifier of pairs."""

import re

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.metrics import accuracy_score
from sklearn.utils.validation import check_is_fitted

from ._errors import KelvaraError, speaking_as
from ._estimator import _DEFAULTS, MetricLearner, validate_data
from ._metric import LearntDistance, images, row_distances

_NAME = "PairsMetricLearner"
# The learner inside, whose refusals and warnings are worded as ours.
_INNER = "MetricLearner"
# MetricLearner's parameters that apply to pairs given as points: not those of
# the pairs it draws from labels (count, random_state) nor its own pairs.
_PARAMETERS = ("gamma", "tol", "max_iter", "standardize", "kernel", "sigma", "degree",
               "offset", "n_components", "factor_tol", "percentiles", "bounds", "verbose",
               "n_jobs")


def _refuse(message, identifier="kelvara:badPairs"):
    return KelvaraError(f"{_NAME}: {message}", identifier)


def _reworded(message):
    """An inner MetricLearner's message in our words: our name, and what its X
    is here."""
    if message.startswith(_INNER + ":"):
        message = _NAME + message[len(_INNER):]
    note = " Here X is the pairs' distinct points, one row each."
    if re.search(r"\bX\b", message) and not message.endswith(note):
        message += note
    return message


def _checked_pairs(pairs, features=None):
    """Pairs as a float64 array (m, 2, d), d = ``features`` when given;
    refused unless they are m >= 1 pairs of finite real points."""
    try:
        P = np.asarray(pairs)
    except (TypeError, ValueError):
        # Ragged nested lists.
        raise _refuse("pairs must be an array of shape (m, 2, n_features): m pairs of two "
                      "points each, all of one length; these are of uneven lengths.") from None
    if P.dtype.kind not in "biuf":
        raise _refuse(f"pairs must hold real numbers, not {P.dtype} values.")
    if P.ndim != 3 or P.shape[1] != 2 or P.shape[0] == 0 or P.shape[2] == 0:
        raise _refuse(f"pairs must be an array of shape (m, 2, n_features), pair k being the "
                      f"points pairs[k, 0] and pairs[k, 1], with m and n_features at least 1; "
                      f"not of shape {P.shape}.")
    if features is not None and P.shape[2] != features:
        raise _refuse(f"the pairs' points have {P.shape[2]} features, but this learner was "
                      f"fitted on points of {features}.")
    bad = np.flatnonzero(~np.all(np.isfinite(P), axis=(1, 2)))
    if bad.size:
        raise _refuse(f"pairs hold values that are not finite (Inf or NaN), the first in pair "
                      f"{bad[0]}.", "kelvara:badData")
    return P.astype(np.float64)


def _checked_labels(y, m):
    """y as float +1 (similar) / -1 (dissimilar), one per pair."""
    if y is None:
        raise _refuse("fit requires y to be passed, but the target y is None: give each pair "
                      "+1 (similar) or -1 (dissimilar).")
    try:
        labels = np.asarray(y)
    except (TypeError, ValueError):
        labels = np.zeros((0, 0))
    if labels.ndim == 2 and labels.shape[1] == 1:
        labels = labels[:, 0]
    if labels.ndim != 1 or labels.shape[0] != m:
        raise _refuse(f"y must hold one label per pair ({m}), a 1-D array, not an array of "
                      f"shape {labels.shape}.")
    if labels.dtype.kind not in "iuf" or not np.all((labels == 1) | (labels == -1)):
        bad = (np.flatnonzero(~((labels == 1) | (labels == -1)))[0]
               if labels.dtype.kind in "iuf" else 0)
        raise _refuse(f"y must be +1 (similar) or -1 (dissimilar) for each pair, not "
                      f"{labels[bad].item()!r} (pair {bad}); for labels of 1 and 0, pass "
                      "2 * y - 1.")
    return labels.astype(np.float64)


def _distinct_points(P):
    """The pairs' distinct points (exact copies merged) and each pair's two
    rows among them; refuses a pair of one point twice."""
    m, _, d = P.shape
    # Adding 0.0 makes -0.0 the same point as 0.0.
    stacked = P.reshape(2 * m, d) + 0.0
    points, inverse = np.unique(stacked, axis=0, return_inverse=True)
    rows = inverse.reshape(m, 2)
    same = np.flatnonzero(rows[:, 0] == rows[:, 1])
    if same.size:
        raise _refuse(f"pair {same[0]} is one point twice (pairs[{same[0]}, 0] equals "
                      f"pairs[{same[0]}, 1]): no metric can set a point apart from itself; "
                      "drop that pair.")
    return points, rows


def best_threshold(distances, y):
    """The threshold t of "similar when the distance is t or less" that gets
    the most training pairs right: among half the smallest distance, the
    midpoints between neighbouring distinct distances and twice the largest,
    the smallest of the best."""
    values = np.unique(distances)
    candidates = np.concatenate([values[:1] * 0.5, values[:-1] * 0.5 + values[1:] * 0.5,
                                 values[-1:] * 2.0])
    similar = np.sort(distances[y > 0])
    dissimilar = np.sort(distances[y < 0])
    right = (np.searchsorted(similar, candidates, side="right") + dissimilar.size -
             np.searchsorted(dissimilar, candidates, side="right"))
    return float(candidates[np.argmax(right)])


class PairsMetricLearner(ClassifierMixin, BaseEstimator):
    """Learns a metric from pairs of points, each labelled similar (+1) or
    dissimilar (-1), and classifies pairs by their learnt distance.

    ``fit(pairs, y)`` takes the pairs as points, an array (m, 2, n_features):
    pair k is ``pairs[k, 0]`` and ``pairs[k, 1]``, and ``y[k]`` is +1 or -1
    (labels of 1 and 0 are refused: pass ``2 * y - 1``). The distinct points of
    the pairs (exact copies merged, so a point in several pairs is one point)
    are the learner's training points, and the pairs its constraints: a
    ``MetricLearner`` with those points and its own pairs, whose bounds are at
    the ``percentiles`` of the pairs' squared distances in the starting
    kernel. Then the threshold on the learnt distance that classifies the
    most training pairs right is kept as ``threshold_``.

    As the pairs are the samples, ``cross_val_score`` and ``GridSearchCV``
    split pairs, not points, and score ``score``'s accuracy (or any scorer of
    a binary classifier: ``decision_function`` ranks the pairs).

    The parameters are MetricLearner's (``help(kelvara.MetricLearner)``), by
    the same names, but for those of the pairs it draws from labels
    (``count``, ``random_state``) and its own ``pairs``.

    Parameters
    ----------
    gamma : float, default=0.1
        Slack trade-off: the larger, the closer the learnt distances keep to
        the bounds. Pairs carry no class labels for MetricLearner's
        inner search of ``gamma`` and ``standardize``: the defaults here are
        what its fit takes for pairs without labels ('auto' gives the same).
        Tune it with ``GridSearchCV``.
    standardize : bool, default=False
        Standardise the features (of the pairs' distinct points) first.
    tol, max_iter, kernel, sigma, degree, offset, n_components, factor_tol, \
percentiles, bounds, verbose, n_jobs
        As MetricLearner's, with its defaults; ``tol`` is the run's
        convergence threshold and ``factor_tol`` the factor's tolerance (a
        new learner has no earlier meaning of ``tol`` to keep). ``percentiles`` (or
        ``bounds``) set the pairs' bounds from their squared distances in
        the starting kernel.

    Attributes
    ----------
    learner_ : MetricLearner
        The fitted learner, on the pairs' distinct points: its
        ``constraints_`` are the pairs, by rows of those points.
    threshold_ : float
        A pair is similar (+1) when its learnt distance is at most this.
    classes_ : ndarray of shape (2,)
        -1 and 1.
    n_features_in_ : int
        The points' number of features.

    Raises
    ------
    KelvaraError
        Before any work: pairs not of shape (m, 2, n_features), not real or
        of another number of features than the fit's, labels other than +1
        and -1, or a pair of one point twice (``kelvara:badPairs``); values
        that are not finite (``kelvara:badData``); MetricLearner's refusals
        of the parameters and the points, in this learner's name.

    Examples
    --------
    >>> import numpy as np
    >>> from sklearn.datasets import load_iris
    >>> from sklearn.model_selection import cross_val_score
    >>> import kelvara
    >>> X, y = load_iris(return_X_y=True)
    >>> rng = np.random.default_rng(0)
    >>> i, j = rng.integers(0, 150, (2, 300))
    >>> keep = np.any(X[i] != X[j], axis=1)                      # two distinct points
    >>> pairs = np.stack([X[i[keep]], X[j[keep]]], axis=1)      # (m, 2, 4)
    >>> similar = np.where(y[i[keep]] == y[j[keep]], 1, -1)
    >>> scores = cross_val_score(kelvara.PairsMetricLearner(gamma=1.0), pairs, similar, cv=3)
    >>> bool(scores.mean() > 0.9)
    True
    """

    def __init__(self, gamma=0.1, tol=_DEFAULTS["tol"], max_iter=_DEFAULTS["max_iter"],
                 standardize=False, kernel=_DEFAULTS["kernel"], sigma=_DEFAULTS["sigma"],
                 degree=_DEFAULTS["degree"], offset=_DEFAULTS["offset"],
                 n_components=_DEFAULTS["n_components"], factor_tol=_DEFAULTS["factor_tol"],
                 percentiles=_DEFAULTS["percentiles"], bounds=_DEFAULTS["bounds"],
                 verbose=_DEFAULTS["verbose"], n_jobs=_DEFAULTS["n_jobs"]):
        self.gamma = gamma
        self.tol = tol
        self.max_iter = max_iter
        self.standardize = standardize
        self.kernel = kernel
        self.sigma = sigma
        self.degree = degree
        self.offset = offset
        self.n_components = n_components
        self.factor_tol = factor_tol
        self.percentiles = percentiles
        self.bounds = bounds
        self.verbose = verbose
        self.n_jobs = n_jobs

    def fit(self, pairs, y):
        """Learn the metric from ``pairs`` (m, 2, n_features) and their labels
        ``y`` (+1 similar, -1 dissimilar); choose ``threshold_``. Returns self."""
        P = _checked_pairs(pairs)
        labels = _checked_labels(y, P.shape[0])
        points, rows = _distinct_points(P)
        own = np.column_stack([rows, labels]).astype(np.float64)
        learner = MetricLearner(**{name: getattr(self, name) for name in _PARAMETERS},
                                pairs=own)
        with speaking_as(_reworded):
            learner.fit(points)
            Z = images(learner, points)
        distances = row_distances(Z[rows[:, 0]], Z[rows[:, 1]])
        bad = np.flatnonzero(~np.isfinite(distances))
        if bad.size:
            raise _refuse(f"the learnt distances of {bad.size} of {distances.size} training "
                          f"pairs are not finite (Inf or NaN), the first pair {bad[0]}: the "
                          "kernel overflows for their points (standardise, or rescale them).",
                          "kelvara:breakdown")
        self.learner_ = learner
        self.n_features_in_ = P.shape[2]
        self.classes_ = np.array([-1, 1])
        self.threshold_ = best_threshold(distances, labels)
        return self

    def _distances(self, pairs):
        check_is_fitted(self, "learner_")
        P = _checked_pairs(pairs, self.n_features_in_)
        m, _, d = P.shape
        with speaking_as(_reworded):
            Z = images(self.learner_, P.reshape(2 * m, d)).reshape(m, 2, -1)
        return row_distances(Z[:, 0], Z[:, 1])

    def pair_distance(self, pairs):
        """The learnt distance of each pair (m, 2, n_features): the Euclidean
        distance of its two points' images under ``transform``."""
        return self._distances(pairs)

    def pair_score(self, pairs):
        """How similar each pair is: its learnt distance negated, larger for
        more similar points."""
        return -self._distances(pairs)

    def decision_function(self, pairs):
        """``pair_score``: larger for more similar pairs, so that scikit-learn's
        scorers of a binary classifier (``roc_auc``, ...) rank pairs by it."""
        return self.pair_score(pairs)

    def predict(self, pairs):
        """+1 (similar) for each pair whose learnt distance is at most
        ``threshold_``, else -1."""
        return np.where(self._distances(pairs) <= self.threshold_, 1, -1)

    def score(self, pairs, y, sample_weight=None):
        """The accuracy of ``predict`` on pairs labelled ``y`` (+1 / -1)."""
        check_is_fitted(self, "learner_")
        P = _checked_pairs(pairs, self.n_features_in_)
        labels = _checked_labels(y, P.shape[0])
        return float(accuracy_score(labels, self.predict(P), sample_weight=sample_weight))

    def transform(self, X):
        """Points (n_samples, n_features) in the learnt space."""
        check_is_fitted(self, "learner_")
        X = validate_data(self, X, dtype=np.float64, reset=False)
        with speaking_as(_reworded):
            return images(self.learner_, X)

    def get_metric(self):
        """The learnt distance as a callable ``d(u, v)`` of two points (1-D,
        n_features each), ``pair_distance``'s, for ``NearestNeighbors(metric=...)``,
        ``DBSCAN(metric=...)`` and the like. It keeps the model as fitted now,
        and pickles."""
        check_is_fitted(self, "learner_")
        return LearntDistance(self.learner_, _NAME, _reworded)
