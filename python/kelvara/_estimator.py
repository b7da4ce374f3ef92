"""kelvara.MetricLearner: kelvara_fit as a scikit-learn transformer."""

import numbers
import warnings

import numpy as np
from sklearn.base import BaseEstimator, ClassNamePrefixFeaturesOutMixin, TransformerMixin
from sklearn.utils import check_random_state, column_or_1d
from sklearn.utils.validation import check_is_fitted

from . import _toolbox
from ._errors import KelvaraError, NotConvergedWarning
from ._learn import learn

_DISPLAY = {0: "off", 1: "final", 2: "iter"}


def _bad_option(message):
    return KelvaraError("MetricLearner: " + message, "kelvara:badOption")


def _is_number(value):
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


class MetricLearner(ClassNamePrefixFeaturesOutMixin, TransformerMixin, BaseEstimator):
    """Learns a metric from class labels, as the toolbox's ``kelvara_fit`` does.

    Features are (optionally) standardised, a starting kernel is factored as
    G G^T by pivoted incomplete Cholesky, pairs of points are drawn from the
    labels with a seeded generator (same class: similar, else dissimilar, with
    bounds at percentiles of the pairs' distances), and the kernel is learnt
    from them by cyclic Bregman projections (``kelvara.learn``). ``transform``
    maps points, training or new, into the learnt space, where Euclidean
    distance is the learnt distance. For the same data, options and seed the
    model is the toolbox's: the same constraints, the same B to rounding.

    Parameters
    ----------
    gamma : float or 'auto', default=0.1
        Slack trade-off: the larger, the closer the learnt distances keep to
        the bounds ('auto': the toolbox's choice from the data).
    thresh : float, default=1e-3
        Convergence threshold of the projections.
    max_iters : float, default=1e6
        Iteration limit in projections (``inf`` for none).
    standardize : bool or 'auto', default=False
        Centre and scale every feature to unit standard deviation first.
    kernel : {'linear', 'rbf', 'poly'} or callable, default='linear'
        The starting kernel; a callable takes two arrays of rows (a, d) and
        (b, d) and returns the (a, b) kernel block.
    sigma : float, default=None
        Width of the RBF kernel; None: ``sqrt(n_features / 2)``.
    degree : float, default=2
        Degree of the polynomial kernel ``(a . b + offset) ** degree``.
    offset : float, default=1
        Offset of the polynomial kernel.
    rank : int, default=None
        Largest rank of the factor; None: ``min(n_samples, 100)``.
    tol : float, default=None
        The factor stops where the largest remaining diagonal is at most this;
        None: ``1e-10`` times the kernel's largest diagonal.
    count : int, default=None
        Constraints to draw; None: ``20 * n_classes ** 2``.
    random_state : int, RandomState instance or None, default=1
        Seed of the pair draws (the toolbox's ``Seed``). An int gives the
        toolbox's draws for that seed.
    percentiles : tuple of two floats, default=(5, 95)
        Percentiles of the drawn pairs' squared distances that give the bounds
        of similar and dissimilar pairs.
    bounds : tuple of two floats, default=None
        Explicit bounds (similar, dissimilar) instead of percentiles.
    verbose : int, default=0
        0: silent; 1: the projections' stop message and time; 2: also their
        progress lines.

    Attributes
    ----------
    embedding_ : ndarray of shape (n_samples, r)
        The training points in the learnt space (G B).
    B_ : ndarray of shape (r, r)
        The learnt lower-triangular factor.
    factor_ : dict
        The starting factor: ``G``, ``pivots`` (0-based), ``points``,
        ``residual``, the kernel and its parameters.
    constraints_ : ndarray of shape (count, 4)
        The constraint table (0-based point indices, direction, bound).
    bounds_ : ndarray of shape (count,)
        The final working bounds.
    center_, scale_ : ndarray of shape (n_features,)
        The standardisation: points map as ``(x - center_) / scale_``.
    metric_ : ndarray of shape (n_features, n_features)
        Linear kernel only: M with learnt distance**2 = (x - y) M (x - y)^T on
        the raw features (standardisation included).
    classes_ : ndarray
        The distinct labels.
    n_iter_ : int
        Projections run.
    converged_ : bool
        False when the run stopped at ``max_iters``.
    info_ : dict
        The run's account (see ``kelvara.learn``).
    n_features_in_ : int
        Number of features seen in ``fit``.

    Examples
    --------
    >>> from sklearn.datasets import load_iris
    >>> from sklearn.neighbors import KNeighborsClassifier
    >>> from sklearn.pipeline import make_pipeline
    >>> import kelvara
    >>> X, y = load_iris(return_X_y=True)
    >>> model = make_pipeline(kelvara.MetricLearner(), KNeighborsClassifier(4))
    >>> model.fit(X[::2], y[::2]).score(X[1::2], y[1::2]) > 0.9
    True
    """

    def __init__(self, gamma=0.1, thresh=1e-3, max_iters=1e6, standardize=False, kernel="linear",
                 sigma=None, degree=2, offset=1, rank=None, tol=None, count=None, random_state=1,
                 percentiles=(5, 95), bounds=None, verbose=0):
        self.gamma = gamma
        self.thresh = thresh
        self.max_iters = max_iters
        self.standardize = standardize
        self.kernel = kernel
        self.sigma = sigma
        self.degree = degree
        self.offset = offset
        self.rank = rank
        self.tol = tol
        self.count = count
        self.random_state = random_state
        self.percentiles = percentiles
        self.bounds = bounds
        self.verbose = verbose

    def _checked_options(self):
        """The options as the toolbox checks them, with 'auto' resolved."""
        standardize, gamma = _toolbox.fit_defaults(self.standardize, self.gamma)
        if not (_is_number(gamma) and np.isfinite(gamma) and gamma > 0):
            raise _bad_option("gamma must be a finite positive number or 'auto'.")
        if not (_is_number(self.thresh) and not np.isnan(self.thresh)):
            raise _bad_option("thresh must be a number.")
        if not (_is_number(self.max_iters) and self.max_iters >= 0):
            raise _bad_option("max_iters must be a number, 0 or more (inf for no limit).")
        if isinstance(standardize, str) or not isinstance(standardize,
                                                            (bool, np.bool_, numbers.Integral)):
            raise _bad_option("standardize must be True, False or 'auto'.")
        kernel = self.kernel
        if isinstance(kernel, str):
            kernel = kernel.lower()
            if kernel not in ("linear", "rbf", "poly"):
                raise _bad_option(
                    f"kernel must be 'linear', 'rbf', 'poly' or a callable, not {self.kernel!r}.")
        elif not callable(kernel):
            raise _bad_option("kernel must be 'linear', 'rbf', 'poly' or a callable.")
        for name, positive in (("sigma", True), ("degree", True), ("offset", False)):
            value = getattr(self, name)
            if name == "sigma" and value is None:
                continue
            if not (_is_number(value) and np.isfinite(value) and (value > 0 or not positive)):
                kind = "finite positive number" if positive else "finite number"
                raise _bad_option(f"{name} must be a {kind}.")
        if self.rank is not None and not (_is_number(self.rank) and self.rank >= 1
                                          and self.rank == int(self.rank)):
            raise _bad_option("rank must be a positive whole number.")
        if self.tol is not None and not (_is_number(self.tol) and np.isfinite(self.tol)
                                         and self.tol >= 0):
            raise _bad_option("tol must be a finite number, 0 or more.")
        if self.count is not None and not (_is_number(self.count) and np.isfinite(self.count)
                                           and self.count >= 1
                                           and self.count == int(self.count)):
            raise _bad_option("count must be a positive whole number.")
        pct = np.asarray(self.percentiles, dtype=object).ravel()
        if pct.size != 2 or not all(_is_number(p) and 0 <= p <= 100 for p in pct):
            raise _bad_option("percentiles must be two numbers in 0..100.")
        if self.bounds is not None:
            given = np.asarray(self.bounds, dtype=object).ravel()
            if given.size != 2 or not all(_is_number(b) and np.isfinite(b) and b > 0
                                          for b in given):
                raise _bad_option("bounds must be two finite positive numbers (l, u).")
        if self.verbose not in _DISPLAY and not (_is_number(self.verbose) and self.verbose > 2):
            raise _bad_option("verbose must be 0, 1 or 2.")
        return bool(standardize), float(gamma), kernel

    def _seed(self):
        if isinstance(self.random_state, numbers.Integral) and not isinstance(
                self.random_state, bool):
            return int(self.random_state)
        return int(check_random_state(self.random_state).randint(_toolbox._PARK_MILLER_MODULUS))

    def fit(self, X, y):
        """Learn the metric from points X (n_samples, n_features) and labels y.

        Labels may be of any type scikit-learn accepts; NaN in float labels
        marks an unlabelled point (drawn into no pair). Returns self.
        """
        if y is None:
            raise ValueError("MetricLearner requires y to be passed, but the target y is None.")
        X = self._validate_data(X, dtype=np.float64, ensure_min_samples=2)
        y = column_or_1d(y, warn=True)
        if y.shape[0] != X.shape[0]:
            raise ValueError(f"MetricLearner: y must hold one label per row of X "
                             f"({X.shape[0]}), not {y.shape[0]}.")
        standardize, gamma, kernel = self._checked_options()
        missing = np.isnan(y) if y.dtype.kind == "f" else np.zeros(y.shape[0], dtype=bool)
        self.classes_, inverse = np.unique(y[~missing], return_inverse=True)
        index = np.full(y.shape[0], np.nan)
        index[~missing] = inverse

        center, scale = _toolbox.scaling(X, standardize)
        Xs = (X - center) / scale
        F = _toolbox.factor(Xs, kernel, self.sigma, self.degree, self.offset, self.rank, self.tol)
        C, _ = _toolbox.constraints(index, F["G"], self.count, self._seed(), self.percentiles,
                                    self.bounds, points=Xs)
        display = _DISPLAY.get(self.verbose, "iter")
        GB, bhat, B, info = learn(C, F["G"], self.thresh, gamma, self.max_iters, display)
        if not (np.all(np.isfinite(B)) and np.all(np.isfinite(GB))):
            raise KelvaraError("MetricLearner: the projections broke down numerically (the learnt "
                               "factor holds Inf or NaN); try standardize=True, a smaller gamma "
                               "or other bounds.", "kelvara:breakdown")
        info["converged"] = info["stopped_by"] != "iterationLimit"
        if not info["converged"]:
            warnings.warn(f"MetricLearner: the run stopped at the iteration limit "
                          f"({info['projections']} projections) with conv = {info['conv']:g}, "
                          f"above thresh = {self.thresh:g}; raise max_iters or thresh.",
                          NotConvergedWarning, stacklevel=2)
        self.factor_ = F
        self.B_ = B
        self.embedding_ = GB
        self.constraints_ = C
        self.bounds_ = bhat
        self.info_ = info
        self.center_ = center
        self.scale_ = scale
        self.n_iter_ = int(info["projections"])
        self.converged_ = bool(info["converged"])
        if kernel == "linear":
            # Z = ((x - center) / scale) P^T L^-T B, with P the pivots' rows.
            L = F["G"][F["pivots"]]
            A = np.linalg.solve(L, F["points"]).T @ B
            A = A / scale[:, None]
            self.metric_ = A @ A.T
        return self

    @property
    def _n_features_out(self):
        # The learnt space's dimensions: the factor's rank r.
        return self.B_.shape[0]

    def transform(self, X):
        """Points (n_samples, n_features) in the learnt space, (n_samples, r)."""
        check_is_fitted(self, "B_")
        X = self._validate_data(X, dtype=np.float64, reset=False)
        return _toolbox.transform(self.factor_, self.B_, self.center_, self.scale_, X)

    def fit_transform(self, X, y=None, **fit_params):
        """Fit, then the training points in the learnt space (``embedding_``)."""
        return self.fit(X, y, **fit_params).embedding_.copy()

    def _more_tags(self):
        return {"requires_y": True, "preserves_dtype": [np.float64]}
