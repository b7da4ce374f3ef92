"""kelvara.MetricLearner: kelvara_fit as a scikit-learn transformer."""

import math
import numbers
import warnings

import numpy as np
from sklearn.base import BaseEstimator, ClassNamePrefixFeaturesOutMixin, TransformerMixin
from sklearn.utils import check_random_state, column_or_1d
from sklearn.utils.validation import check_is_fitted

try:
    from sklearn.utils.validation import validate_data
except ImportError:
    # scikit-learn before 1.6 (Debian's 1.2) validates through the estimator's method.
    def validate_data(estimator, X, **checks):
        return estimator._validate_data(X, **checks)

from . import _toolbox
from ._errors import KelvaraError, KelvaraWarning, NonFiniteWarning, NotConvergedWarning, warn
from ._learn import learn

_NAME = "MetricLearner"
_DISPLAY = {0: "off", 1: "final", 2: "iter"}
# MetricLearner's parameters and the kelvara_fit options they are.
_OPTION_NAMES = {"gamma": "Gamma", "thresh": "Thresh", "max_iters": "MaxIters",
                 "standardize": "Standardize", "kernel": "Kernel", "sigma": "Sigma",
                 "degree": "Degree", "offset": "Offset", "rank": "Rank", "tol": "Tol",
                 "count": "Count", "random_state": "Seed", "percentiles": "Percentiles",
                 "bounds": "Bounds"}
_TOOLBOX_DEFAULTS = _toolbox.option_defaults()
_DEFAULTS = {name: _TOOLBOX_DEFAULTS[option] for name, option in _OPTION_NAMES.items()}
_DEFAULTS["verbose"] = {v: k for k, v in _DISPLAY.items()}[_TOOLBOX_DEFAULTS["Display"]]


def _refuse(message, identifier="kelvara:badOption"):
    return KelvaraError(f"{_NAME}: {message}", identifier)


def _is_number(value):
    return isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_))


def _is_auto(value):
    return isinstance(value, str) and value.lower() == "auto"


def _option_value(name, value, kind):
    """One parameter checked and returned as a float (bool for 'logical'), or
    refused by its name (private/kelvara_option_value.m)."""
    if kind == "logical":
        if isinstance(value, (bool, np.bool_)) or (_is_number(value) and value in (0, 1)):
            return bool(value)
        raise _refuse(f"{name} must be True or False (or 1 or 0), not {value!r}.")
    if not _is_number(value):
        raise _refuse(f"{name} must be a real number, not {value!r}.")
    value = float(value)
    finite = math.isfinite(value)
    ok, what = {
        "positive": (value > 0 and finite, "a finite positive number"),
        "nonnegative": (value >= 0 and finite, "a finite number, 0 or more"),
        "number": (finite, "a finite number"),
        "notNaN": (not math.isnan(value), "a number, not NaN"),
        "whole": (value >= 1 and finite and value == math.floor(value),
                  "a positive whole number"),
        "limit": (value >= 0 and (not finite or value == math.floor(value)),
                  "a whole number, 0 or more (inf for no limit)"),
        "count": (value >= 1 and finite and value == math.floor(value),
                  "a positive whole number"),
    }[kind]
    if not ok:
        raise _refuse(f"{name} must be {what}, not {value:g}.")
    if kind == "count":
        _toolbox.check_count(_NAME, name, value)
    return value


def _pair_of_numbers(value):
    try:
        items = list(np.ravel(np.asarray(value, dtype=object)))
    except (TypeError, ValueError):
        return None
    if len(items) != 2 or not all(_is_number(v) for v in items):
        return None
    return tuple(float(v) for v in items)


def _check_endless(max_iters, thresh):
    # The solver counts projections up to 2**31 - 1: a limit at or beyond it
    # is no limit at all.
    if max_iters is not None and max_iters >= 2147483647 and not thresh > 0:
        raise _refuse(f"max_iters {max_iters:g} with thresh {thresh:g} asks for a run that may "
                      "never end: with thresh 0 or less the change of the duals never falls "
                      "below it, so only a limit stops the run, and one of 2**31 - 1 "
                      "projections or more is none; give a smaller max_iters or a positive "
                      "thresh.")


def _check_scale(Xs):
    """Values whose squared distances overflow, or a spread whose squares all
    underflow, leave no kernel to work with (check_scale in kelvara_fit.m)."""
    fits, feature, largest = _toolbox.scale_fits(Xs)
    if not fits:
        raise _refuse(f"feature {feature} of X reaches {largest:g}, so large that squared "
                      "distances overflow double: rescale X (divide it by a power of ten) or "
                      "standardise it (standardize=True).", "kelvara:badScale")
    spread = np.max(np.abs(Xs - Xs[0]), axis=0)
    feature = int(np.argmax(spread))
    widest = float(spread[feature])
    if widest > 0 and not widest * widest >= np.finfo(float).tiny:
        raise _refuse(f"X's values are so close together (feature {feature}, the widest, spans "
                      f"{widest:g}) that their squared differences underflow double: rescale X "
                      "(multiply it by a power of ten) or standardise it (standardize=True).",
                      "kelvara:badScale")


def _labels(y, n):
    """Labels as class numbers 1..k (NaN unlabelled) and the k distinct labels
    (private/kelvara_labels.m): NaN, None and '' mark an unlabelled point."""
    y = column_or_1d(y, warn=True)
    if y.shape[0] != n:
        raise _refuse(f"y must hold one label per point ({n}), not {y.shape[0]} labels.",
                      "kelvara:badLabels")
    kind = y.dtype.kind
    if kind == "c":
        raise _refuse("y must be class labels, not complex numbers.", "kelvara:badLabels")
    if kind == "f":
        if np.any(np.isinf(y)):
            raise _refuse("y holds inf: labels are class names (NaN marks an unlabelled "
                          "point).", "kelvara:badLabels")
        missing = np.isnan(y)
    elif kind in "US":
        missing = y == y.dtype.type()
    elif kind == "O":
        missing = np.array([v is None or (isinstance(v, float) and math.isnan(v)) or
                            (isinstance(v, str) and v == "") for v in y], dtype=bool)
    else:
        missing = np.zeros(n, dtype=bool)
    classes, inverse = np.unique(y[~missing], return_inverse=True)
    index = np.full(n, np.nan)
    index[~missing] = inverse + 1
    return index, classes


def _checked_pairs(P, X):
    """The caller's own pairs as a float table, 0-based (check_pairs in
    kelvara_fit.m)."""
    n = X.shape[0]
    try:
        P = np.asarray(P)
    except (TypeError, ValueError):
        P = np.zeros((0, 0))
    if (P.dtype.kind not in "biuf" or P.ndim != 2 or P.shape[1] not in (3, 4)
            or P.shape[0] == 0):
        raise _refuse("pairs must be a (c, 3) array [i, j, direction] or (c, 4) [i, j, "
                      "direction, bound], one row a pair.", "kelvara:badPairs")
    P = P.astype(np.float64)

    def refuse_row(row, what):
        return _refuse(f"pairs row {row}: {what}.", "kelvara:badPairs")

    ij = P[:, :2]
    bad = np.flatnonzero(np.any(~((ij >= 0) & (ij <= n - 1) & (ij == np.floor(ij))), axis=1))
    if bad.size:
        raise refuse_row(bad[0], f"i and j must be row numbers of X, 0..{n - 1}")
    bad = np.flatnonzero(~((P[:, 2] == 1) | (P[:, 2] == -1)))
    if bad.size:
        raise refuse_row(bad[0], "the direction must be 1 (similar) or -1 (dissimilar)")
    if P.shape[1] == 4:
        bad = np.flatnonzero(~((P[:, 3] > 0) & np.isfinite(P[:, 3])))
        if bad.size:
            raise refuse_row(bad[0], "the bound must be finite and positive")
    i, j = P[:, 0].astype(np.intp), P[:, 1].astype(np.intp)
    bad = np.flatnonzero(np.all(X[i] == X[j], axis=1))
    if bad.size:
        b = bad[0]
        raise refuse_row(b, f"points {i[b]} and {j[b]} are the same point (identical rows of "
                         "X): no metric can set them apart")
    return P


def _fit_model(X, index, k, opts):
    """kelvara_fit's work after its checks: the defaults from the data, the
    standardisation, the factor, the constraints (drawn, or ``opts['Pairs']``),
    the projections. ``index`` the class numbers 1..k (NaN unlabelled),
    ``opts`` the checked options by the toolbox's names. Returns the options
    as used and (F, B, Z, C, bhat, info, center, scale)."""
    named_kernel = isinstance(opts["Kernel"], str)
    if opts["Standardize"] is False and named_kernel:
        _check_scale(X)
    opts = _toolbox.resolved_options(_toolbox.fit_defaults(_NAME, X, index, opts, _inner_fit))
    own = opts["Pairs"]
    if own is None and opts["Count"] is None:
        opts["Count"] = float(_toolbox.check_count(
            _NAME, f"count (by default 20*k**2, k = {k} classes)", 20 * k ** 2))

    center, scale = _toolbox.scaling(X, opts["Standardize"])
    Xs = (X - center) / scale
    if named_kernel:
        _check_scale(Xs)
    F = _toolbox.factor(_NAME, Xs, opts["Kernel"], opts["Sigma"], opts["Degree"],
                        opts["Offset"], opts["Rank"], opts["Tol"])
    G = F["G"]
    if G.shape[1] == 0:
        note = ", or every feature constant" if opts["Standardize"] else ""
        raise _refuse("the starting kernel is zero on these points (for the linear kernel: "
                      f"every point at the origin{note}, or values so small that their "
                      "squares underflow double): there is nothing to learn from; rescale "
                      "X.", "kelvara:badData")
    if own is None:
        C = _toolbox.pairs(_NAME, index, G, X, int(opts["Count"]), opts["Seed"])
    else:
        C = own
        same = np.flatnonzero(np.all(G[C[:, 0].astype(np.intp)] == G[C[:, 1].astype(np.intp)],
                                     axis=1))
        if same.size:
            b = same[0]
            raise _refuse(f"pairs row {b}: points {int(C[b, 0])} and {int(C[b, 1])} have the "
                          "same row of the starting factor (the kernel cannot tell them "
                          "apart).", "kelvara:badPairs")
    C, _ = _toolbox.bounds(_NAME, C, G, opts["Percentiles"], opts["Bounds"])

    with warnings.catch_warnings():
        # A breakdown is refused below; the solver's own warning would only repeat it.
        warnings.simplefilter("ignore", NonFiniteWarning)
        Z, bhat, B, info = _learn_scaled(C, G, opts)
    if not (np.all(np.isfinite(Z)) and np.all(np.isfinite(B)) and np.all(np.isfinite(bhat))):
        raise _refuse(f"the projections broke down numerically (the learnt factor holds Inf "
                      f"or NaN, after {info['projections']} projections with gamma "
                      f"{opts['Gamma']:g}): try standardize=True, a smaller gamma, other "
                      "bounds or percentiles, or for the rbf kernel a larger sigma.",
                      "kelvara:breakdown")
    info["converged"] = info["stopped_by"] != "iterationLimit"
    if not info["converged"]:
        warn(f"MetricLearner: the run stopped at the iteration limit "
             f"({info['projections']} projections) with conv = {info['conv']:g}, "
             f"above thresh = {opts['Thresh']:g}; raise max_iters or thresh.",
             NotConvergedWarning)
    return opts, (F, B, Z, C, bhat, info, center, scale)


def _learn_scaled(C, G, opts):
    """The solver on G divided by a power of two of its largest entry and the
    bounds by its square (run_module in kelvara_fit.m): exact, so that B has
    the bits it has in units where G is near 1, whatever the units of X."""
    e = _toolbox.power_of(float(np.max(np.abs(G)))) if G.size else 0
    C = C.copy()
    C[:, 3] = np.ldexp(C[:, 3], -2 * e)
    Z, bhat, B, info = learn(C, np.ldexp(G, -e), opts["Thresh"], opts["Gamma"],
                             opts["MaxIters"], opts["Display"])
    return np.ldexp(Z, e), np.ldexp(bhat, 2 * e), B, info


def _inner_fit(X, index, opts):
    """A fit on a subset for gamma 'auto', as kelvara_fit_defaults calls
    kelvara_fit: the subset's labels numbered afresh, its checks, its work."""
    labels, inverse = np.unique(index, return_inverse=True)
    index = inverse + 1.0
    k = _toolbox.check_classes(_NAME, index, "y")
    _, (F, B, _, _, _, _, center, scale) = _fit_model(X, index, k, opts)
    return F, B, center, scale


def _is_dask_array(X):
    # Told by the type's module, so that the package imports without dask.
    return type(X).__module__.split(".")[0] == "dask" and hasattr(X, "__dask_graph__")


class MetricLearner(ClassNamePrefixFeaturesOutMixin, TransformerMixin, BaseEstimator):
    """Learns a metric from class labels, as the toolbox's ``kelvara_fit`` does.

    Features are (optionally) standardised, a starting kernel is factored as
    G G^T by pivoted incomplete Cholesky (the linear and RBF kernels about the
    points' mean), pairs of points are drawn from the labels with a seeded
    generator (same class: similar, else dissimilar, with bounds at
    percentiles of the pairs' squared distances; copies of one point are never
    paired), and the kernel is learnt from them by cyclic Bregman projections
    (``kelvara.learn``). ``transform`` maps points, training or new, into the
    learnt space, where Euclidean distance is the learnt distance. For the same
    data, options and seed the model is the toolbox's: the same constraints,
    the same B to rounding. The defaults are the toolbox's, decided from
    the data where the toolbox's are ('auto' and None: see ``options_`` for
    the values taken); give ``gamma`` and ``standardize`` to skip the inner
    cross-validation, which costs eight small fits.

    Parameters
    ----------
    gamma : float or 'auto', default=%(gamma)r
        Slack trade-off: the larger, the closer the learnt distances keep to
        the bounds. 'auto': the gamma of 0.1, 1, 0.01 and 10 with the least
        4-NN error in a 2-fold inner cross-validation on at most 400 labelled
        points (eight fits; ties to the gamma whose held-out points lie
        nearer their own class, then to the earlier of that list).
    thresh : float, default=%(thresh)r
        Convergence threshold of the projections.
    max_iters : float or None, default=%(max_iters)r
        Iteration limit in projections (``inf`` for none). None: 30,000
        sweeps over the constraints, ``max(1e6, 3e4 * count)`` (count the
        rows of ``pairs`` when given). ``inf`` with ``thresh`` 0 or less is
        refused.
    standardize : bool or 'auto', default=%(standardize)r
        Centre and scale every feature to unit standard deviation first (a
        feature constant to rounding is only centred), as features in
        different units need. 'auto': standardise when that lowers the
        leave-one-out 4-NN error of the Euclidean metric on at most 1000
        labelled points (a tie keeps the features as given).
    kernel : {'linear', 'rbf', 'poly'} or callable, default=%(kernel)r
        The starting kernel; a callable takes two arrays of rows (a, d) and
        (b, d) and returns the (a, b) kernel block.
    sigma : float, default=%(sigma)r
        Width of the RBF kernel; None: the median distance between the
        points (over all pairs up to 316 points, else over 10,000 pairs drawn
        with a fixed seed).
    degree : float, default=%(degree)r
        Degree of the polynomial kernel ``(a . b + offset) ** degree``; a
        fractional degree where ``a . b + offset < 0`` gives complex values,
        refused as no kernel (``kelvara:badKernel``).
    offset : float, default=%(offset)r
        Offset of the polynomial kernel.
    rank : int, default=%(rank)r
        Largest rank of the factor; None: ``min(n_samples, 100)``.
    tol : float, default=%(tol)r
        The factor stops where the largest remaining diagonal is at most this;
        None: ``1e-10`` times the kernel's largest diagonal.
    count : int or None, default=%(count)r
        Constraints to draw; None: ``max(20 * n_classes ** 2, 1000)``.
    random_state : int, float, RandomState instance or None, default=%(random_state)r
        Seed of the pair draws (the toolbox's ``Seed``). A number, of any
        type, gives the toolbox's draws for that seed taken as a double.
    percentiles : tuple of two floats, default=%(percentiles)r
        Percentiles of the drawn pairs' squared distances that give the bounds
        of similar and dissimilar pairs.
    bounds : tuple of two floats, default=%(bounds)r
        Explicit bounds (similar, dissimilar) instead of percentiles.
    pairs : array-like of shape (c, 3) or (c, 4), default=None
        Your own constraints instead of drawn ones (the toolbox's ``Pairs``),
        a row ``[i, j, direction]`` or ``[i, j, direction, bound]``: i and j
        are 0-based rows of X (not copies of one point), direction 1 asks
        their learnt squared distance to be at most the bound, -1 at least
        it. Without the bound column the bounds come from ``bounds`` or the
        ``percentiles`` of these pairs' squared distances. ``count`` and
        ``random_state`` are not used, and y may be None.
    verbose : int, default=%(verbose)r
        0: silent; 1: the projections' stop message and time; 2: also their
        progress lines.

    Attributes
    ----------
    embedding_ : ndarray of shape (n_samples, r)
        The training points in the learnt space (G B, the toolbox's Z). A
        pickled model keeps what transform needs: neither this nor
        ``factor_['G']`` (a model from a pickle has ``factor_['pivot_rows']``,
        G's rows at the pivots, instead).
    B_ : ndarray of shape (r, r)
        The learnt lower-triangular factor.
    factor_ : dict
        The starting factor: ``G``, ``pivots`` (0-based), ``points``,
        ``center``, ``residual``, ``trace``, the kernel and its parameters.
    constraints_ : ndarray of shape (count, 4)
        The constraint table (0-based point indices, direction, bound).
    bounds_ : ndarray of shape (count,)
        The final working bounds.
    center_, scale_ : ndarray of shape (n_features,)
        The standardisation: points map as ``(x - center_) / scale_``.
    metric_ : ndarray of shape (n_features, n_features)
        Linear kernel only (``kelvara_metric``): M with learnt distance**2 =
        (x - y) M (x - y)^T on the raw features (standardisation included).
    metric_center_ : ndarray of shape (n_features,)
        Linear kernel only: c with learnt kernel (x - c) M (y - c)^T.
    components_ : ndarray of shape (r, n_features)
        Linear kernel only: the linear map L with
        ``transform(X) = (X - metric_center_) @ L.T`` (to rounding), and
        ``metric_ = L.T @ L``; ``get_mahalanobis_matrix()`` returns ``metric_``.
    classes_ : ndarray
        The distinct labels.
    options_ : dict
        Every parameter as used, those left to the data as taken from it.
    n_iter_ : int
        Projections run.
    converged_ : bool
        False when the run stopped at ``max_iters``.
    info_ : dict
        The run's account (see ``kelvara.learn``).
    n_features_in_ : int
        Number of features seen in ``fit``.

    Raises
    ------
    KelvaraError
        Before any work, with the toolbox's identifier: bad parameters
        (``kelvara:badOption``), a count beyond 2 GiB (``kelvara:tooLarge``),
        fewer than two labelled points (``kelvara:badLabels``), more than ten
        classes and more than half the labelled points
        (``kelvara:tooManyClasses``), a kernel that is zero on X
        (``kelvara:badData``) or not positive semi-definite
        (``kelvara:badKernel``), squared distances beyond double
        (``kelvara:badScale``), labelled points that are all one point
        (``kelvara:noValidPairs``), bad ``pairs`` (``kelvara:badPairs``);
        after the projections, a run whose
        results hold Inf or NaN (``kelvara:breakdown``).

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

    def __init__(self, gamma=_DEFAULTS["gamma"], thresh=_DEFAULTS["thresh"],
                 max_iters=_DEFAULTS["max_iters"], standardize=_DEFAULTS["standardize"],
                 kernel=_DEFAULTS["kernel"], sigma=_DEFAULTS["sigma"],
                 degree=_DEFAULTS["degree"], offset=_DEFAULTS["offset"],
                 rank=_DEFAULTS["rank"], tol=_DEFAULTS["tol"], count=_DEFAULTS["count"],
                 random_state=_DEFAULTS["random_state"],
                 percentiles=_DEFAULTS["percentiles"], bounds=_DEFAULTS["bounds"],
                 pairs=None, verbose=_DEFAULTS["verbose"]):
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
        self.pairs = pairs
        self.verbose = verbose

    def _checked_options(self):
        """The parameters checked as kelvara_fit checks its options, in its
        order, as the toolbox's options ('auto' kept, None for [])."""
        o = {}
        o["Gamma"] = "auto" if _is_auto(self.gamma) else _option_value("gamma", self.gamma,
                                                                        "positive")
        o["Thresh"] = _option_value("thresh", self.thresh, "notNaN")
        o["MaxIters"] = (None if self.max_iters is None
                         else _option_value("max_iters", self.max_iters, "limit"))
        _check_endless(o["MaxIters"], o["Thresh"])
        verbose = self.verbose
        if not (_is_number(verbose) and math.isfinite(verbose) and verbose >= 0
                and verbose == math.floor(verbose)):
            raise _refuse(f"verbose must be 0, 1 or 2, not {self.verbose!r}.")
        o["Display"] = _DISPLAY.get(int(self.verbose), "iter")
        o["Standardize"] = ("auto" if _is_auto(self.standardize)
                            else _option_value("standardize", self.standardize, "logical"))
        kernel = self.kernel
        if isinstance(kernel, str):
            kernel = kernel.lower()
            if kernel not in ("linear", "rbf", "poly"):
                raise _refuse(f"kernel must be 'linear', 'rbf', 'poly' or a callable, not "
                              f"{self.kernel!r}.")
        elif not callable(kernel):
            raise _refuse("kernel must be 'linear', 'rbf', 'poly' or a callable.")
        o["Kernel"] = kernel
        o["Sigma"] = None if self.sigma is None else _option_value("sigma", self.sigma,
                                                                   "positive")
        o["Degree"] = _option_value("degree", self.degree, "positive")
        o["Offset"] = _option_value("offset", self.offset, "number")
        o["Rank"] = None if self.rank is None else _option_value("rank", self.rank, "whole")
        o["Tol"] = None if self.tol is None else _option_value("tol", self.tol, "nonnegative")
        o["Count"] = None if self.count is None else _option_value("count", self.count, "count")
        o["Seed"] = self._seed()
        pct = _pair_of_numbers(self.percentiles)
        if pct is None or not all(0 <= p <= 100 for p in pct):
            raise _refuse("percentiles must be two numbers in 0..100.")
        o["Percentiles"] = pct
        o["Bounds"] = None
        if self.bounds is not None:
            given = _pair_of_numbers(self.bounds)
            if given is None or not all(b > 0 and math.isfinite(b) for b in given):
                raise _refuse("bounds must be two finite positive numbers (l, u).")
            o["Bounds"] = given
        return o

    def _seed(self):
        """The toolbox's Seed: a number as it is, else an int drawn from the
        RandomState (None: NumPy's global one)."""
        seed = self.random_state
        if _is_number(seed):
            return _option_value("random_state", seed, "number")
        if isinstance(seed, (bool, np.bool_)):
            raise _refuse("random_state must be a number, a RandomState or None, not a bool.")
        return float(check_random_state(seed).randint(_toolbox._MODULUS))

    def fit(self, X, y=None):
        """Learn the metric from points X (n_samples, n_features) and labels y.

        Labels may be of any type scikit-learn accepts; NaN in float labels,
        None or '' marks an unlabelled point (drawn into no pair). y may be
        None with ``pairs``. Returns self.
        """
        # Overflow and underflow are the checks' business (kelvara:badKernel,
        # kelvara:badScale, kelvara:breakdown), not NumPy's warnings.
        with np.errstate(over="ignore", under="ignore", invalid="ignore"):
            return self._fit(X, y)

    def _fit(self, X, y):
        if y is None and self.pairs is None:
            raise ValueError("MetricLearner requires y to be passed, but the target y is None.")
        X = validate_data(self, X, dtype=np.float64, ensure_min_samples=2)
        n = X.shape[0]
        opts = self._checked_options()
        own = None
        k = None
        if self.pairs is None:
            index, classes = _labels(y, n)
            k = _toolbox.check_classes(_NAME, index, "y")
        else:
            own = _checked_pairs(self.pairs, X)
            if y is None:
                index, classes = np.full(n, np.nan), np.zeros(0)
            else:
                index, classes = _labels(y, n)
        opts["Pairs"] = own
        opts, (F, B, Z, C, bhat, info, center, scale) = _fit_model(X, index, k, opts)
        for stale in ("metric_", "metric_center_", "components_"):
            if hasattr(self, stale):
                delattr(self, stale)
        self.factor_ = F
        self.B_ = B
        self.embedding_ = Z
        self.constraints_ = C
        self.bounds_ = bhat
        self.info_ = info
        self.center_ = center
        self.scale_ = scale
        self.classes_ = classes
        self.options_ = {name: opts[option] for name, option in _OPTION_NAMES.items()}
        self.options_["verbose"] = self.verbose
        self.options_["pairs"] = self.pairs
        self.n_iter_ = int(info["projections"])
        self.converged_ = bool(info["converged"])
        if opts["Kernel"] == "linear":
            A, _ = _toolbox.feature_images(_NAME, F, B, center, scale)
            with np.errstate(over="ignore", invalid="ignore"):
                components = (A / scale[:, None]).T
            if np.all(np.isfinite(components)):
                self.components_ = components
            try:
                self.metric_, self.metric_center_ = _toolbox.metric(_NAME, F, B, center, scale)
            except KelvaraError as refused:
                # The model itself is sound; only its d-by-d form is beyond double.
                warn(f"{refused} metric_ is not set.", KelvaraWarning)
        return self

    def __getstate__(self):
        # A pickle is the model, not the training data: transform needs only
        # G's rows at the pivots, not G nor the training points' coordinates.
        state = dict(super().__getstate__())
        factor = state.get("factor_")
        if factor is not None and factor.get("G") is not None:
            state["factor_"] = dict(factor, G=None, pivot_rows=_toolbox.pivot_rows(factor))
        state.pop("embedding_", None)
        return state

    def get_mahalanobis_matrix(self):
        """The learnt metric M (n_features, n_features) of a linear model: the
        learnt squared distance of x and y is (x - y) M (x - y)^T; ``metric_``."""
        check_is_fitted(self, "B_")
        if not hasattr(self, "metric_"):
            raise AttributeError("get_mahalanobis_matrix: only a model of the linear kernel has a "
                                 "Mahalanobis matrix; use transform for the learnt distances.")
        return self.metric_

    @property
    def _n_features_out(self):
        # The learnt space's dimensions: the factor's rank r.
        return self.B_.shape[0]

    def transform(self, X):
        """Points (n_samples, n_features) in the learnt space, (n_samples, r).

        A Dask array maps block by block on its workers, lazily: a Dask array
        of X's row chunks, with the bits of the in-memory call."""
        check_is_fitted(self, "B_")
        if _is_dask_array(X):
            from . import dask as kelvara_dask
            return kelvara_dask.transform(self, X)
        X = validate_data(self, X, dtype=np.float64, reset=False)
        with np.errstate(over="ignore", under="ignore", invalid="ignore"):
            return _toolbox.transform(_NAME, self.factor_, self.B_, self.center_, self.scale_, X)

    def fit_transform(self, X, y=None, **fit_params):
        """Fit, then the training points in the learnt space (``embedding_``)."""
        return self.fit(X, y, **fit_params).embedding_.copy()

    def __sklearn_tags__(self):
        # scikit-learn 1.6 and later; _more_tags says the same to earlier releases.
        tags = super().__sklearn_tags__()
        tags.target_tags.required = True
        tags.transformer_tags.preserves_dtype = ["float64"]
        return tags

    def _more_tags(self):
        return {"requires_y": True, "preserves_dtype": [np.float64]}


MetricLearner.__doc__ = MetricLearner.__doc__ % _DEFAULTS
