"""kelvara.MetricLearner: kelvara_fit as a scikit-learn transformer."""

import ast
import math
import numbers
import re
import sys
import time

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

from . import _core
from ._errors import (DroppedTraceWarning, KelvaraError, KelvaraWarning, NonFiniteWarning,
                      NotConvergedWarning, warn)

_NAME = "MetricLearner"
# The defaults are the options table's (pipeline/options.cpp), in Python's words.
_DEFAULTS = {name: ast.literal_eval(default) for name, default, _, _ in _core.option_table()}
# The default of a name kept for a release: not given.
_DEPRECATED = "deprecated"
# The default of factor_tol: not given, the factor's own tolerance (as None).
_FACTOR_TOL_DEFAULT = "auto"
# Seconds between two progress lines of the projections at verbose=1.
_PROGRESS_PERIOD = 5.0
# The generator's modulus: a RandomState draws a seed below it.
_MODULUS = 2147483647
# A constraint costs 48 bytes (the table's four columns, the module's bounds
# and duals); tables beyond 2 GiB are refused.
_MAX_COUNT = 2 ** 31 // 48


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
        _check_count(name, value)
    return value


def _check_count(name, value):
    """A constraint count within the memory cap."""
    if value * 48 > 2 ** 31:
        raise _refuse(f"{name} {value:.15g} asks for {value * 48 / 2 ** 30:.3g} GiB (48 bytes a "
                      "constraint: the table, and the module's bounds and duals); the limit is "
                      f"2 GiB, {_MAX_COUNT} constraints.", "kelvara:tooLarge")
    return int(value)


def _check_classes(index, name):
    """Labels that can make constraints: returns the number of classes k."""
    labelled = index[~np.isnan(index)]
    m = labelled.size
    if m < 2:
        raise _refuse(f"{name} labels {m} point(s): at least two labelled points are needed (NaN "
                      "or '' marks an unlabelled point).", "kelvara:badLabels")
    k = int(labelled.max())
    if k > 10 and k > m / 2:
        raise _refuse(f"{k} classes among {m} labelled points: are these class labels? Each "
                      f"distinct value of {name} is a class; with more classes than half the "
                      "points few pairs share a class. Pass class labels.",
                      "kelvara:tooManyClasses")
    return k


def _pair_of_numbers(value):
    try:
        items = list(np.ravel(np.asarray(value, dtype=object)))
    except (TypeError, ValueError):
        return None
    if len(items) != 2 or not all(_is_number(v) for v in items):
        return None
    return tuple(float(v) for v in items)


def _check_endless(max_iter, tol):
    # The solver counts projections up to 2**31 - 1: a limit at or beyond it
    # is no limit at all.
    if max_iter is not None and max_iter >= 2147483647 and not tol > 0:
        raise _refuse(f"max_iter {max_iter:g} with tol {tol:g} asks for a run that may "
                      "never end: with tol 0 or less the change of the duals never falls "
                      "below it, so only a limit stops the run, and one of 2**31 - 1 "
                      "projections or more is none; give a smaller max_iter or a positive "
                      "tol.")


def _same(a, b):
    try:
        return float(a) == float(b)
    except (TypeError, ValueError):
        return a is b


def _resolved(new_name, new, alias_name, alias, new_default=None):
    """A parameter given by its new name or by the alias kept for a release
    (FutureWarning); both given is refused unless they are equal. Returns the
    value and the name it was given by, for the checks' messages."""
    if alias is _DEPRECATED or (isinstance(alias, str) and alias == _DEPRECATED):
        return new, new_name
    # tol is the threshold in this release only beside factor_tol.
    beside = ", factor_tol=None (or your factor_tol)" if new_name == "tol" else ""
    warn(f"{_NAME}: {alias_name} is now called {new_name}; {alias_name} is kept for this "
         f"release only: write {new_name}={alias!r}{beside}.", FutureWarning)
    if not _same(new, new_default) and not _same(new, alias):
        raise _refuse(f"{alias_name}={alias!r} and {new_name}={new!r} both given: "
                      f"{alias_name} is the old name of {new_name}; give only {new_name}.")
    return alias, alias_name


def _tolerances(tol, thresh, factor_tol):
    """(threshold, its name as given, factor's tolerance, its name as given),
    in this release's transition:
    tol is the projections' convergence threshold when factor_tol is given
    (the caller writes the new names), else, as before, the factor's
    tolerance, with a FutureWarning that it will be the threshold."""
    factor_given = not (isinstance(factor_tol, str) and factor_tol == _FACTOR_TOL_DEFAULT)
    factor = factor_tol if factor_given else None
    if tol is not None and not factor_given:
        warn(f"{_NAME}: tol={tol!r} is taken as the factor's tolerance, as before; from the "
             "next release tol is the projections' convergence threshold (what thresh sets). "
             f"Write factor_tol={tol!r} to keep this meaning, or give factor_tol (None for "
             "its default) to have tol mean the threshold now.", FutureWarning)
        return (*_resolved("tol", None, "thresh", thresh), tol, "tol")
    return (*_resolved("tol", tol, "thresh", thresh), factor, "factor_tol")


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


def _fitted(X, index, kernel, own, opts, verbose, n_jobs, lines=None):
    """The core's fit (kelvara._core.fit): the options left to the data decided,
    the standardisation, the factor, the constraints (drawn, or ``own``), the
    projections; ``lines`` (a _VerboseLines) told of each stage. Warns once per
    fit of a factor that leaves much of the kernel's trace and of a run
    stopped at its limit."""
    classes = None if own is not None and not np.any(~np.isnan(index)) else index
    result = _core.fit(X, classes, kernel, own, opts, verbose=verbose, n_jobs=n_jobs,
                       caller=_NAME, report=lines)
    if result["dropped_trace"] is not None:
        # The core names the option as its factor stage does.
        warn(result["dropped_trace"].replace("raise rank", "raise n_components"),
             DroppedTraceWarning)
    info = result["info"]
    if not info["converged"]:
        warn(f"MetricLearner: the run stopped at the iteration limit "
             f"({info['projections']} projections) with conv = {info['conv']:g}, "
             f"above tol = {opts['tol']:g}; raise max_iter or tol.",
             NotConvergedWarning)
    return result


def _seconds(seconds):
    if seconds < 0.001:
        return "<1 ms"
    if seconds < 1:
        return f"{seconds * 1000:.0f} ms"
    return f"{seconds:.1f} s" if seconds < 10 else f"{seconds:.0f} s"


def _count(value):
    return f"{value:,.0f}" if value is not None and math.isfinite(value) else "no limit"


_PROGRESS_LINE = re.compile(r"itml iter: (\d+) of -?\d+, conv = ([0-9.eE+-]+|nan|inf)")


class _VerboseLines:
    """MetricLearner's verbose text: a line per stage with its time, and
    during the projections a line at most every ``period`` seconds with the
    time left as the run's own pace suggests. Told by the core
    (``report(stage, seconds, details)``, ``report('progress', line)``); the
    clock may be a test's own."""

    def __init__(self, opts, progress=True, out=None, clock=time.monotonic,
                 period=_PROGRESS_PERIOD):
        self.opts, self.progress = opts, progress
        self.out, self.clock, self.period = out, clock, period
        self.limit = None
        self.started = self.last = None
        self.history = []

    def say(self, text):
        out = self.out if self.out is not None else sys.stdout
        if out is None:  # no console (pythonw), as the module's text
            return
        out.write(f"{_NAME}: {text}\n")
        out.flush()

    def __call__(self, stage, *told):
        # ("progress", line) or (stage, seconds, details)
        if stage == "progress":
            self.projections_at(*told)
        else:
            getattr(self, "on_" + stage)(*told)

    def on_defaults(self, seconds, decided):
        self.limit = decided.get("max_iter", self.opts.get("max_iter"))
        if not decided:
            return
        said = []
        if "gamma" in decided:
            kept = ("the within-class discriminant metric" if decided.get("discriminant")
                    else "the starting metric")
            said.append(f"gamma {decided['gamma']:g} (inner validation)" if decided["learnt"]
                        else f"{kept} kept (inner validation)")
        if "standardize" in decided:
            said.append(f"standardize {bool(decided['standardize'])}")
        if "count" in decided:
            said.append(f"count {_count(decided['count'])}")
        if "max_iter" in decided:
            said.append(f"max_iter {_count(decided['max_iter'])} projections")
        self.say(f"from the data: {', '.join(said)}, in {_seconds(seconds)}")

    def on_scaling(self, seconds, details):
        how = "standardised" if details["standardize"] else "as given"
        self.say(f"{details['features']} features {how}, in {_seconds(seconds)}")

    def on_factor(self, seconds, details):
        self.say(f"factor of rank {details['rank']} (residual {details['residual']:.3g} of "
                 f"trace {details['trace']:.3g}), in {_seconds(seconds)}")

    def on_pairs(self, seconds, details):
        low, high = details["bounds"]
        self.say(f"{details['count']:,} pairs, bounds {low:.4g} (similar) and {high:.4g} "
                 f"(dissimilar), in {_seconds(seconds)}")
        self.started = self.last = self.clock()
        self.history = []

    def projections_at(self, line):
        """A progress line of the module: shown as one of ours when ``period``
        seconds passed since the projections began or our last line."""
        match = _PROGRESS_LINE.match(line)
        if not match or self.started is None:
            return
        now = self.clock()
        done, conv = int(match.group(1)), float(match.group(2))
        elapsed = now - self.started
        self.history.append((elapsed, conv))
        if not self.progress or now - self.last < self.period:
            return
        self.last = now
        self.say(f"projections: {done:,} after {_seconds(elapsed)}, conv {conv:.3g} "
                 f"(stops below tol {self.opts['tol']:g}), {self.time_left(done, elapsed)}")

    def time_left(self, done, elapsed):
        """The time left at the pace so far: conv falling as a power of the
        time (fitted over the second half of the run so far) until it meets
        tol, or the iteration limit at this speed, whichever comes first."""
        to_limit = math.inf
        if self.limit is not None and math.isfinite(self.limit) and done > 0:
            to_limit = elapsed * max(self.limit - done, 0) / done
        to_tol = math.inf
        tol, conv = self.opts["tol"], self.history[-1][1]
        earlier = [(t, c) for t, c in self.history if t >= elapsed / 2 and t < elapsed]
        if earlier and tol > 0 and conv > tol and earlier[0][1] > conv > 0:
            t0, c0 = earlier[0]
            if t0 > 0:
                power = math.log(c0 / conv) / math.log(elapsed / t0)
                to_tol = elapsed * ((conv / tol) ** (1 / power) - 1)
        if to_tol <= to_limit and math.isfinite(to_tol):
            return f"about {_seconds(to_tol)} left at this pace"
        if math.isfinite(to_limit):
            return f"at most {_seconds(to_limit)} left (the iteration limit)"
        return "no estimate of the time left yet"

    def on_projections(self, seconds, details):
        sweeps = details["sweeps"]
        run = (f"{details['projections']:,} projections ({sweeps:,} sweep"
               f"{'' if sweeps == 1 else 's'}), in {_seconds(seconds)}")
        tol = self.opts["tol"]
        if details["stopped_by"] == "iterationLimit" or not details["converged"]:
            self.say(f"projections stopped at the iteration limit (max_iter "
                     f"{_count(self.limit)}, reached at a sweep's end) with conv "
                     f"{details['conv']:.3g} still above tol {tol:g}: {run}")
        elif details["stopped_by"] == "threshold":
            self.say(f"projections reached tol {tol:g} (conv {details['conv']:.3g}): {run}")
        else:
            self.say(f"projections ended, no dual changed in a sweep: {run}")

    def on_map(self, seconds, details):
        # Said by mapped(), once the estimator has the linear map too.
        self.map_seconds, self.map_details = seconds, details

    def mapped(self, seconds, linear):
        """The map's line: the training points into the learnt space, and for
        the linear kernel its matrix form (metric_, components_)."""
        rows, rank = self.map_details["rows"], self.map_details["rank"]
        what = " and the linear map" if linear else ""
        self.say(f"{rows:,} points mapped into {rank} dimensions{what}, in "
                 f"{_seconds(self.map_seconds + seconds)}")


def _pivot_rows(F):
    # G's rows at the pivots: all a transform needs of the training factor.
    return F["pivot_rows"] if F.get("pivot_rows") is not None else F["G"][F["pivots"]]


def _kernel_center(F):
    # The polynomial kernel and a callable take the points as given.
    return F["center"] if F["kernel"] in ("linear", "rbf") else None


def _mapped(F, B, center, scale, X, n_jobs, check=True):
    """Points in the learnt space: the core's transform of the named kernels,
    a callable's block against the pivots' points mapped by the core."""
    if isinstance(F["kernel"], str):
        return _core.transform(X, center, scale, F["kernel"], _kernel_center(F), F["points"],
                               _pivot_rows(F), B, sigma=F["sigma"] or 1, degree=F["degree"],
                               offset=F["offset"], n_jobs=n_jobs, check_model=check,
                               caller=_NAME)
    K = np.asarray(F["kernel"]((X - center) / scale, F["points"]))
    r = F["pivots"].size
    if K.dtype.kind not in "biuf" or K.shape != (X.shape[0], r):
        raise _refuse("the model's kernel gives complex values or a block of the wrong size "
                      "for these points.", "kelvara:badModel")
    return _core.coordinates(K, _pivot_rows(F), B, n_jobs=n_jobs, caller=_NAME)


def _transformed(F, B, center, scale, X, n_jobs, check=True):
    Z = _mapped(F, B, center, scale, X, n_jobs, check)
    bad = np.flatnonzero(~np.all(np.isfinite(Z), axis=1))
    if bad.size:
        warn(f"{_NAME}: {bad.size} of {X.shape[0]} points map to values that are not finite "
             f"(Inf or NaN), the first row {bad[0]}: the kernel overflows for them "
             "(standardise, or use points nearer the training data).", NonFiniteWarning)
    return Z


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
    learnt space, where Euclidean distance is the learnt distance. The fit is
    the core's pipeline (``kelvara._core``), the same code as the toolbox's:
    for the same data, options and seed the same model, bit for bit on every
    machine and at any ``n_jobs``. The defaults are the toolbox's, decided
    from the data where the toolbox's are ('auto' and None: see ``options_``
    for the values taken); give ``gamma`` and ``standardize`` to skip the
    inner validation, which costs at most 36 small fits (60 with
    ``kernel='auto'``).

    Parameters
    ----------
    gamma : float or 'auto', default=%(gamma)r
        Slack trade-off: the larger, the closer the learnt distances keep to
        the bounds. 'auto': three stratified 2-fold inner splits of at most
        400 labelled points score, by held-out 4-NN error, the starting
        metric (no learning), the within-class discriminant metric (the
        k-1 directions of linear discriminant analysis in the factor's
        coordinates, no projections) and gamma 0.01, 0.1, 1 and 10; the
        least mean error wins, but the starting metric is kept where it is
        within half a standard error of it, so a metric is learnt only where
        it beats the starting one by more than the noise, and the
        discriminant metric only where it beats the next best by one
        standard error (``learnt_`` and ``choice_reason_`` say what was
        kept). A candidate the first split shows more than three standard
        errors behind is not fitted on the other two.
    tol : float or None, default=None
        Convergence threshold of the projections: the run ends when the
        relative change of the duals over a sweep falls below it. None:
        %(tol)r. In this release tol means the threshold only when
        ``factor_tol`` is given too (``factor_tol=None`` for its default);
        given alone it is still the factor's tolerance, as in earlier
        releases, with a FutureWarning: from the next release it is always
        the threshold. So ``tol=1e-4, factor_tol=None`` asks for the
        threshold 1e-4 now and later alike.
    max_iter : float or None, default=%(max_iter)r
        Iteration limit in projections (``inf`` for none). None: 30,000
        sweeps over the constraints, ``max(1e6, 3e4 * count)`` (count the
        rows of ``pairs`` when given). ``inf`` with ``tol`` 0 or less is
        refused.
    standardize : bool or 'auto', default=%(standardize)r
        Centre and scale every feature to unit standard deviation first (a
        feature constant to rounding is only centred), as features in
        different units need. 'auto': standardise when that lowers the
        leave-one-out 4-NN error of the Euclidean metric on at most 1000
        labelled points by more than the difference's standard error; within
        it, when the points lie nearer their own class standardised.
    kernel : {'linear', 'rbf', 'poly', 'auto'} or callable, default=%(kernel)r
        The starting kernel; a callable takes two arrays of rows (a, d) and
        (b, d) and returns the (a, b) kernel block. 'auto': linear or rbf
        (at ``sigma``, None the median width), compared with each gamma in
        the same inner validation (``kernel_`` is the one chosen).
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
    n_components : int, default=%(n_components)r
        Largest rank of the factor, the learnt space's largest dimension;
        None: 100, or past 100 as many as keep all but 1%% of the kernel's
        trace, up to 400 (and a factor of 256 MiB).
    factor_tol : float, None or 'auto', default='auto'
        The factor stops where the largest remaining diagonal is at most
        this; None or 'auto': ``1e-10`` times the kernel's largest diagonal.
        Given (None included), it also tells that ``tol`` is the threshold.
    count : int or None, default=%(count)r
        Constraints to draw; None: ``max(20 * n_classes ** 2, 1000)``.
    random_state : int, float, RandomState instance or None, default=%(random_state)r
        Seed of the pair draws (the toolbox's ``Seed``). A number, of any
        type, gives the toolbox's draws for that seed taken as a double.
    pair_draw : {'uniform', 'stratified', 'neighbours'}, default=%(pair_draw)r
        How the pairs are drawn from the labels: 'uniform' as
        ``kelvara.constraints`` draws them; 'stratified' gives half of them
        to same-class pairs, every class its share by size and at least one;
        'neighbours' pairs points spread over the classes with their two
        nearest same-class points and two nearest of other classes, the rest
        as 'stratified'. The benchmark of the defaults (docs/quality.md)
        keeps 'uniform'.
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
        0: silent; 1: a line per stage with its time (the options the data
        decided, the scaling, the factor, the pairs and their bounds, the
        projections and how they stopped, the map), and during the
        projections a line at most every 5 seconds with the time left at
        the pace so far; the factor's own lines every 10 seconds when it is
        long. 2: those lines and every line of the module (``kelvara.learn``'s
        text: progress, stop message, time) instead of the 5-second lines.
    n_jobs : int or None, default=%(n_jobs)r
        Threads of the fit's data-parallel stages and of ``transform``, as
        scikit-learn counts them: None one thread, -1 every core, -2 all but
        one, a positive number that many. The model's bits do not depend on
        it.
    thresh, max_iters, rank : deprecated
        The earlier names of ``tol`` (the threshold), ``max_iter`` and
        ``n_components``, kept for this release: each warns (FutureWarning)
        and is used as its new name; given beside its new name, the two
        must be equal, else ``kelvara:badOption``.

    Attributes
    ----------
    learnt_ : bool
        False when the defaults ran no projections: they kept the starting
        metric (``B_`` the identity; learning did not beat it in the inner
        validation by more than the noise) or the within-class discriminant
        metric (``choice_reason_`` says which).
    kernel_ : str or callable
        The starting kernel used ('auto' resolved).
    choice_reason_ : str
        One line: what the options left to the data became, and why ('' when
        none was).
    embedding_ : ndarray of shape (n_samples, r)
        The training points in the learnt space (G B, the toolbox's Z). A
        pickled model keeps what transform needs: neither this,
        ``class_index_`` nor ``factor_['G']`` (None in a model from a pickle;
        ``factor_['pivot_rows']``, G's rows at the pivots, is all transform
        needs of it).
    B_ : ndarray of shape (r, r)
        The learnt lower-triangular factor.
    factor_ : dict
        The starting factor: ``G``, ``pivots`` (0-based), ``pivot_rows``,
        ``points``, ``center``, ``residual``, ``trace``, the kernel and its
        parameters.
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
    class_index_ : ndarray of shape (n_samples,)
        Each training point's class, an index into ``classes_`` (-1 for an
        unlabelled point): with ``embedding_``, what a k-NN classifier of the
        learnt space needs, and what the toolbox's ``kelvara_predict`` reads
        of a model saved with ``kelvara.save_model``. Not pickled either.
    options_ : dict
        Every parameter as used, by its new name (``tol`` the threshold,
        ``max_iter``, ``n_components``, ``factor_tol``), those left to the
        data as taken from it.
    n_iter_ : int
        Projections run.
    converged_ : bool
        False when the run stopped at ``max_iter``.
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
    >>> from sklearn.pipeline import make_pipeline
    >>> import kelvara
    >>> X, y = load_iris(return_X_y=True)
    >>> model = make_pipeline(kelvara.MetricLearner(), kelvara.KNeighborsClassifier(n_neighbors=4))
    >>> model.fit(X[::2], y[::2]).score(X[1::2], y[1::2]) > 0.9
    True
    """

    def __init__(self, gamma=_DEFAULTS["gamma"], tol=None, max_iter=_DEFAULTS["max_iter"],
                 standardize=_DEFAULTS["standardize"], kernel=_DEFAULTS["kernel"],
                 sigma=_DEFAULTS["sigma"], degree=_DEFAULTS["degree"],
                 offset=_DEFAULTS["offset"], n_components=_DEFAULTS["n_components"],
                 factor_tol=_FACTOR_TOL_DEFAULT, count=_DEFAULTS["count"],
                 random_state=_DEFAULTS["random_state"], pair_draw=_DEFAULTS["pair_draw"],
                 percentiles=_DEFAULTS["percentiles"], bounds=_DEFAULTS["bounds"],
                 pairs=None, verbose=_DEFAULTS["verbose"], n_jobs=_DEFAULTS["n_jobs"],
                 thresh=_DEPRECATED, max_iters=_DEPRECATED, rank=_DEPRECATED):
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
        self.count = count
        self.random_state = random_state
        self.pair_draw = pair_draw
        self.percentiles = percentiles
        self.bounds = bounds
        self.pairs = pairs
        self.verbose = verbose
        self.n_jobs = n_jobs
        self.thresh = thresh
        self.max_iters = max_iters
        self.rank = rank

    def _checked_options(self):
        """The parameters checked in kelvara_fit's order, by their own names
        ('auto' and None kept: the fit leaves them to the data)."""
        o = {}
        o["gamma"] = "auto" if _is_auto(self.gamma) else _option_value("gamma", self.gamma,
                                                                        "positive")
        tol, tol_name, factor_tol, factor_name = _tolerances(self.tol, self.thresh,
                                                             self.factor_tol)
        o["tol"] = _DEFAULTS["tol"] if tol is None else _option_value(tol_name, tol, "notNaN")
        max_iter, name = _resolved("max_iter", self.max_iter, "max_iters", self.max_iters)
        o["max_iter"] = None if max_iter is None else _option_value(name, max_iter, "limit")
        _check_endless(o["max_iter"], o["tol"])
        verbose = self.verbose
        if not (_is_number(verbose) and math.isfinite(verbose) and verbose >= 0
                and verbose == math.floor(verbose)):
            raise _refuse(f"verbose must be 0, 1 or 2, not {self.verbose!r}.")
        o["standardize"] = ("auto" if _is_auto(self.standardize)
                            else _option_value("standardize", self.standardize, "logical"))
        kernel = self.kernel
        if isinstance(kernel, str):
            kernel = kernel.lower()
            if kernel not in ("linear", "rbf", "poly", "auto"):
                raise _refuse(f"kernel must be 'linear', 'rbf', 'poly', 'auto' or a callable, not "
                              f"{self.kernel!r}.")
        elif not callable(kernel):
            raise _refuse("kernel must be 'linear', 'rbf', 'poly', 'auto' or a callable.")
        o["kernel"] = kernel
        o["sigma"] = None if self.sigma is None else _option_value("sigma", self.sigma,
                                                                   "positive")
        o["degree"] = _option_value("degree", self.degree, "positive")
        o["offset"] = _option_value("offset", self.offset, "number")
        rank, name = _resolved("n_components", self.n_components, "rank", self.rank)
        o["n_components"] = None if rank is None else _option_value(name, rank, "whole")
        o["factor_tol"] = (None if factor_tol is None
                           else _option_value(factor_name, factor_tol, "nonnegative"))
        o["count"] = None if self.count is None else _option_value("count", self.count, "count")
        o["random_state"] = self._seed()
        draw = self.pair_draw
        if not (isinstance(draw, str) and draw.lower() in ("uniform", "stratified", "neighbours")):
            raise _refuse("pair_draw must be 'uniform', 'stratified' or 'neighbours', not "
                          f"{draw!r}.")
        o["pair_draw"] = draw.lower()
        pct = _pair_of_numbers(self.percentiles)
        if pct is None or not all(0 <= p <= 100 for p in pct):
            raise _refuse("percentiles must be two numbers in 0..100.")
        o["percentiles"] = pct
        o["bounds"] = None
        if self.bounds is not None:
            given = _pair_of_numbers(self.bounds)
            if given is None or not all(b > 0 and math.isfinite(b) for b in given):
                raise _refuse("bounds must be two finite positive numbers (l, u).")
            o["bounds"] = given
        o["n_jobs"] = self._threads()
        return o

    def _threads(self):
        """n_jobs as scikit-learn counts it: None one thread, -1 every core,
        -2 all but one, ..., a positive number that many."""
        n_jobs = self.n_jobs
        if n_jobs is None:
            return None
        if not (_is_number(n_jobs) and math.isfinite(n_jobs) and n_jobs == math.floor(n_jobs)
                and n_jobs != 0):
            raise _refuse("n_jobs must be None (one thread), a positive whole number of "
                          f"threads, or -1 for every core (-2 all but one, ...), not {n_jobs!r}.")
        return int(n_jobs)

    def _seed(self):
        """The toolbox's Seed: a number as it is, else an int drawn from the
        RandomState (None: NumPy's global one)."""
        seed = self.random_state
        if _is_number(seed):
            return _option_value("random_state", seed, "number")
        if isinstance(seed, (bool, np.bool_)):
            raise _refuse("random_state must be a number, a RandomState or None, not a bool.")
        return float(check_random_state(seed).randint(_MODULUS))

    def fit(self, X, y=None):
        """Learn the metric from points X (n_samples, n_features) and labels y.

        Labels may be of any type scikit-learn accepts; NaN in float labels,
        None or '' marks an unlabelled point (drawn into no pair). y may be
        None with ``pairs``. Returns self.
        """
        if y is None and self.pairs is None:
            raise ValueError("MetricLearner requires y to be passed, but the target y is None.")
        X = validate_data(self, X, dtype=np.float64, ensure_min_samples=2)
        n = X.shape[0]
        opts = self._checked_options()
        own = None
        if self.pairs is None:
            index, classes = _labels(y, n)
            k = _check_classes(index, "y")
            if opts["count"] is None and k < 2:
                # max(20 k**2, 1000) needs two classes; one class draws 20 pairs.
                opts["count"] = float(_check_count(
                    f"count (by default 20*k**2, k = {k} classes)", 20 * k ** 2))
        else:
            own = _checked_pairs(self.pairs, X)
            if y is None:
                index, classes = np.full(n, np.nan), np.zeros(0)
            else:
                index, classes = _labels(y, n)
        kernel, n_jobs = opts.pop("kernel"), opts.pop("n_jobs")
        lines = _VerboseLines(opts, progress=self.verbose < 2) if self.verbose >= 1 else None
        result = _fitted(X, index, kernel, own, opts, self.verbose, n_jobs, lines)
        if kernel == "auto":
            kernel = result["kernel"]
        for stale in ("metric_", "metric_center_", "components_"):
            if hasattr(self, stale):
                delattr(self, stale)
        F = result["factor"]
        F.update(kernel=kernel, degree=opts["degree"], offset=opts["offset"])
        if F["sigma"] is None and opts["sigma"] is not None:
            F["sigma"] = opts["sigma"]
        self.factor_ = F
        self.B_ = result["B"]
        self.embedding_ = result["embedding"]
        self.constraints_ = result["constraints"]
        self.bounds_ = result["bounds"]
        self.info_ = result["info"]
        self.center_ = result["center"]
        self.scale_ = result["scale"]
        self.classes_ = classes
        self.class_index_ = np.where(np.isnan(index), 0, index).astype(np.intp) - 1
        labelled = np.unique(index[~np.isnan(index)]).size
        decided = {"gamma": result["gamma"], "standardize": bool(result["standardize"]),
                   "max_iter": result["max_iter"]}
        if opts["count"] is None and labelled >= 2:
            decided["count"] = result["count"]
        self.options_ = dict(opts, kernel=kernel, **decided)
        self.options_["verbose"] = self.verbose
        self.options_["pairs"] = self.pairs
        self.options_["n_jobs"] = self.n_jobs
        self.learnt_ = bool(result["learnt"])
        self.kernel_ = kernel
        self.choice_reason_ = result["reason"]
        self.n_iter_ = int(self.info_["projections"])
        self.converged_ = bool(self.info_["converged"])
        start = time.monotonic()
        if kernel == "linear":
            self._set_linear_map(n_jobs)
        if lines is not None:
            lines.mapped(time.monotonic() - start, hasattr(self, "components_"))
        return self

    def _set_linear_map(self, n_jobs):
        """metric_, metric_center_ and components_ of a linear model: the core's
        metric, and the images of the raw feature steps about the centre."""
        F, B, center, scale = self.factor_, self.B_, self.center_, self.scale_
        c = center + scale * F["center"]
        with np.errstate(over="ignore", invalid="ignore"):
            steps = _mapped(F, B, center, scale, c + np.diag(scale), n_jobs)
            images = steps - _mapped(F, B, center, scale, c[None, :], n_jobs)
            components = (images / scale[:, None]).T
        if np.all(np.isfinite(components)):
            self.components_ = components
        try:
            M = _core.linear_metric(F["points"], F["center"], _pivot_rows(F), B, scale,
                                    n_jobs=n_jobs, caller=_NAME)
        except KelvaraError as refused:
            # The model itself is sound; only its d-by-d form is beyond double.
            warn(f"{refused} metric_ is not set.", KelvaraWarning)
            return
        self.metric_, self.metric_center_ = M, c

    def __getstate__(self):
        # A pickle is the model, not the training data: transform needs only
        # G's rows at the pivots, not G nor the training points' coordinates.
        state = dict(super().__getstate__())
        factor = state.get("factor_")
        if factor is not None and factor.get("G") is not None:
            state["factor_"] = dict(factor, G=None, pivot_rows=_pivot_rows(factor))
        state.pop("embedding_", None)
        state.pop("class_index_", None)
        return state

    def get_mahalanobis_matrix(self):
        """The learnt metric M (n_features, n_features) of a linear model: the
        learnt squared distance of x and y is (x - y) M (x - y)^T; ``metric_``."""
        check_is_fitted(self, "B_")
        if not hasattr(self, "metric_"):
            raise AttributeError("get_mahalanobis_matrix: only a model of the linear kernel has a "
                                 "Mahalanobis matrix; use transform for the learnt distances.")
        return self.metric_

    def get_metric(self):
        """The learnt distance as a callable ``d(u, v)`` of two points (1-D,
        n_features each): the Euclidean distance of their images under
        ``transform``, for ``NearestNeighbors(metric=...)``, ``DBSCAN(metric=...)``
        and the like. It keeps the model as fitted now, and pickles."""
        check_is_fitted(self, "B_")
        from ._metric import LearntDistance
        return LearntDistance(self, _NAME)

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
        return _transformed(self.factor_, self.B_, self.center_, self.scale_, X,
                            self._threads())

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
