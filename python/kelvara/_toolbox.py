"""The toolbox's steps of a fit, one function per toolbox function, in Python.

Each function follows the toolbox function named in its docstring step by
step, so that a fit from Python gives the toolbox's constraint table exactly
and its B to rounding. Sums whose bits decide a result are taken in the
toolbox's order (Octave's sum adds in sequence; NumPy's sum is pairwise), and
matrix products are laid out as the toolbox's (column-major), so that both
hosts call the same BLAS routines. Point indices here are 0-based, the
toolbox's 1-based; class numbers are the toolbox's, 1..k (NaN unlabelled).
Refusals raise KelvaraError with the toolbox's identifier and a message that
starts with ``fname``, the caller's name.
"""

import math
import warnings

import numpy as np
from scipy.linalg.blas import dgemm, dsyrk

from ._errors import (DroppedTraceWarning, KelvaraError, NonFiniteWarning, NotConvergedWarning,
                      warn)

_MODULUS = 2147483647
_MULTIPLIER = 48271
# A constraint costs 48 bytes (the table's four columns, the module's bounds
# and duals); tables beyond 2 GiB are refused.
MAX_COUNT = 2 ** 31 // 48


def option_defaults():
    """kelvara_fit's defaults: the ``defaults = struct(...)`` line of
    kelvara_fit.m, by the toolbox's option names ('auto' and None, the
    toolbox's [], are left to the data by fit_defaults). MetricLearner's
    parameter defaults are these."""
    return {"Gamma": "auto", "Thresh": 1e-3, "MaxIters": None, "Display": "off",
            "Standardize": "auto", "Kernel": "linear", "Sigma": None, "Degree": 2,
            "Offset": 1, "Rank": None, "Tol": None, "Count": None, "Seed": 1,
            "Percentiles": (5, 95), "Bounds": None, "Pairs": None}


def _is_auto(value):
    return isinstance(value, str) and value.lower() == "auto"


def fit_defaults(fname, X, index, opts, fit):
    """Options left to the data, as values (private/kelvara_fit_defaults.m).

    ``X`` the raw n-by-d points, ``index`` the class numbers 1..k (NaN
    unlabelled), ``opts`` the checked options by the toolbox's names ('auto'
    as the string, [] as None, ``Pairs`` the caller's table or None).
    ``fit(X, index, opts)`` is kelvara_fit for the inner fits of Gamma
    'auto': class numbers and checked options in, ``(F, B, center, scale)``
    out, KelvaraError for a fit the toolbox refuses. Returns a new dict:

    - Standardize 'auto': standardise when that lowers the leave-one-out 4-NN
      error of the starting (Euclidean) metric, on at most 1000 points;
    - Count None: ``max(20 k**2, 1000)`` for k >= 2 classes;
    - MaxIters None: ``max(1e6, 3e4 * count)``, count the Pairs' rows when
      given;
    - Gamma 'auto': a 2-fold inner cross-validation over 0.1, 1, 0.01 and 10
      on at most 400 labelled points.
    """
    opts = dict(opts)
    labelled = np.flatnonzero(~np.isnan(index))
    k = np.unique(index[labelled]).size
    if _is_auto(opts["Standardize"]):
        opts["Standardize"] = _standardizing_helps(X[labelled], index[labelled])
    if opts["Count"] is None and k >= 2:
        opts["Count"] = float(max(20 * k ** 2, 1000))
    if opts["MaxIters"] is None:
        count = opts["Count"]
        if opts.get("Pairs") is not None:
            count = opts["Pairs"].shape[0]
        elif count is None:
            count = 0
        opts["MaxIters"] = float(max(1e6, 3e4 * count))
    if _is_auto(opts["Gamma"]):
        opts["Gamma"] = _inner_gamma(fname, X[labelled], index[labelled], opts, fit)
    return opts


def _standardizing_helps(X, index):
    """Whether standardising lowers the leave-one-out 4-NN error of the
    Euclidean metric on a spread subset of at most 1000 points (a tie keeps
    the features as given; features whose squared distances overflow double
    are standardised)."""
    if not scale_fits(X)[0]:
        return True
    if index.size < 10 or np.unique(index).size < 2:
        return False
    pick = spread_subset(index, 1000)
    X = X[pick]
    index = index[pick]
    center, scale = scaling(X, True)
    Xs = (X - center) / scale
    return bool(loo_error(Xs, index) < loo_error(X, index))


def _inner_gamma(fname, X, index, opts, fit):
    """The gamma of the grid 0.1, 1, 0.01, 10 with the least 2-fold held-out
    4-NN error on a spread subset of at most 400 points; ties go to the
    smaller summed margin, then to the earlier gamma of the grid."""
    grid = (0.1, 1.0, 0.01, 10.0)
    if np.unique(index).size < 2 or index.size < 8:
        return grid[0]
    pick = spread_subset(index, 400)
    X = X[pick]
    index = index[pick]
    n_folds = 2
    folds = dealt_folds(index, n_folds)
    if np.any(np.bincount(folds)[1:] < 4):
        return grid[0]
    # The caller's options, quiet; the caller's Pairs name rows of the whole
    # data, not of these subsets.
    args = dict(opts, Display="off", Pairs=None)
    if opts["Count"] is not None:
        # 200 sweeps rank the gammas as well as a run to convergence does.
        args["MaxIters"] = min(opts["MaxIters"], 200 * opts["Count"])
    rows = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", NotConvergedWarning)
        for g, gamma in enumerate(grid):
            err = margin = 0.0
            for f in range(1, n_folds + 1):
                e, m = held_out_error(fname, X, index, folds != f, dict(args, Gamma=gamma), fit)
                err += e
                margin += m
            rows.append((err, margin, g))
    return grid[best_choice([r[0] for r in rows], [r[1] for r in rows])]


def best_choice(errors, margins):
    """The least error; among equal errors the least margin, margins within a
    relative 1e-9 of the least counting as equal, and then the grid's order
    (best_choice in kelvara_fit_defaults.m)."""
    least_error = min(errors)
    candidates = [g for g, e in enumerate(errors) if e == least_error]
    least = min(margins[g] for g in candidates)
    if math.isfinite(least):
        candidates = [g for g in candidates
                      if margins[g] <= least + 1e-9 * max(1.0, abs(least))]
    return candidates[0]


def held_out_error(fname, X, index, train, opts, fit):
    """4-NN error and margin (held_out_error in kelvara_fit_defaults.m) of the
    points ``~train`` under a fit on the points ``train``; a fit that breaks
    down scores Inf, Inf."""
    test = ~train
    try:
        F, B, center, scale = fit(X[train], index[train], opts)
        # Copies of one point mapped once, so that they tie exactly in the vote.
        points, copy_of = np.unique(X, axis=0, return_inverse=True)
        copy_of = copy_of.ravel()
        with np.errstate(over="ignore", under="ignore", invalid="ignore"):
            Z = transform(fname, F, B, center, scale, points)
        Ztrain = Z[copy_of[train]]
        Ztest = Z[copy_of[test]]
    except KelvaraError:
        return math.inf, math.inf
    if not (np.all(np.isfinite(Ztrain)) and np.all(np.isfinite(Ztest))
            and scale_fits(np.vstack([Ztrain, Ztest]))[0]):
        return math.inf, math.inf
    predicted, margin = knn_vote(Ztrain, index[train], Ztest, index[test])
    return sequential_sum(predicted != index[test]) / test.sum(), margin


def octave_round(x):
    """round(x) as Octave's: halves away from zero."""
    x = np.asarray(x, dtype=np.float64)
    r = np.floor(np.abs(x))
    r = r + (np.abs(x) - r >= 0.5)
    return np.copysign(r, x)


def spread_subset(index, most):
    """At most about ``most`` positions of ``index``, every class in
    proportion and taken evenly through the data (spread_subset in
    kelvara_fit_defaults.m); 0-based, ascending."""
    n = index.size
    if n <= most:
        return np.arange(n)
    pick = np.zeros(n, dtype=bool)
    for c in np.unique(index):
        members = np.flatnonzero(index == c)
        keep = max(2, int(octave_round(members.size * most / n)))
        count = min(keep, members.size)
        if count < 2:
            at = np.array([float(members.size)])
        else:
            # From integers, one division each, as the toolbox does.
            at = np.unique(1 + octave_round(np.arange(count) * (members.size - 1) / (count - 1)))
        pick[members[at.astype(np.intp) - 1]] = True
    return np.flatnonzero(pick)


def dealt_folds(index, n_folds):
    """Fold numbers 1..n_folds, each class dealt out in turn, continuing from
    one class to the next (dealt_folds in kelvara_fit_defaults.m)."""
    folds = np.zeros(index.size, dtype=np.intp)
    start = 0
    for c in np.unique(index):
        members = np.flatnonzero(index == c)
        folds[members] = (start + np.arange(members.size)) % n_folds + 1
        start += members.size
    return folds


def exact_squared(T, A):
    """Squared distances between the rows of T and of A from their
    differences, feature by feature in order (exactSquared in
    private/kelvara_nearest.m): the same bits on every machine."""
    D = np.zeros((T.shape[0], A.shape[0]))
    for f in range(T.shape[1]):
        diff = T[:, f, None] - A[None, :, f]
        D += diff * diff
    return D


def vote(near):
    """The class most of each row's neighbours (nearest first) hold; of
    classes tied for most, the nearest one's (private/kelvara_vote.m)."""
    k = near.shape[1]
    weights = 1 + 2.0 ** -np.arange(2, k + 2)
    classes = np.unique(near)
    score = np.column_stack([(near == c) @ weights for c in classes])
    return classes[np.argmax(score, axis=1)]


def nearest(D, k):
    """The k nearest columns of each row of D, by distance and then by index,
    as kelvara_nearest orders them."""
    return np.argsort(D, axis=1, kind="stable")[:, :k]


def loo_error(X, index):
    """Leave-one-out 4-NN error of the Euclidean metric on X, from exact
    distances."""
    D = exact_squared(X, X)
    np.fill_diagonal(D, np.inf)
    near = nearest(D, min(4, index.size - 1))
    return sequential_sum(vote(index[near]) != index) / index.size


def knn_vote(Ztrain, ytrain, Ztest, ytest):
    """Predicted classes of the test points and the margin: the mean over them
    of log(nearest distance to their own class / nearest to another), lower
    is better, distances below 2^-40 of the farthest nearest-other distance
    counted as that floor (knn_vote in kelvara_fit_defaults.m)."""
    D = exact_squared(Ztest, Ztrain)
    predicted = vote(ytrain[nearest(D, min(4, ytrain.size - 1))])
    classes = np.unique(ytrain)
    to_class = np.column_stack([np.where(ytrain[None, :] == c, D, np.inf).min(axis=1)
                                for c in classes])
    column = np.searchsorted(classes, ytest)
    known = (column < classes.size) & (classes[np.minimum(column, classes.size - 1)] == ytest)
    rows = np.flatnonzero(known)
    own = np.full(ytest.size, np.inf)
    own[rows] = to_class[rows, column[rows]]
    others = to_class.copy()
    others[rows, column[rows]] = np.inf
    other = others.min(axis=1)
    finite = other[np.isfinite(other)]
    least = 2.0 ** -40 * finite.max() if finite.size else 0.0
    if not least > 0:
        least = np.finfo(float).tiny
    # The host's log (libm's, as Octave's), not NumPy's vectorised one.
    terms = [math.log(max(a, least)) - math.log(max(b, least)) for a, b in zip(own, other)]
    return predicted, sequential_sum(terms) / len(terms) / 2


def scale_fits(X):
    """Whether squared distances between the rows of X fit double
    (private/kelvara_scale_fits.m), the feature holding the largest
    magnitude, and that magnitude."""
    if X.size == 0:
        return True, 0, 0.0
    column_largest = np.max(np.abs(X), axis=0)
    feature = int(np.argmax(column_largest))
    largest = float(column_largest[feature])
    limit = math.sqrt(np.finfo(float).max / (64 * max(X.shape[1], 1)))
    return not largest > limit, feature, largest


def power_of(largest):
    """The exponent of the binade of ``largest`` (0 for zero): x * 2**-e then
    lies below 1 (power_of in private/kelvara_scaling.m)."""
    return math.frexp(largest)[1] if largest > 0 else 0


def resolved_options(opts):
    """What the data left open after fit_defaults (resolved_options in
    kelvara_fit.m)."""
    opts = dict(opts)
    if _is_auto(opts["Gamma"]):
        opts["Gamma"] = 0.1
    if _is_auto(opts["Standardize"]):
        opts["Standardize"] = False
    if opts["MaxIters"] is None:
        opts["MaxIters"] = 1e6
    opts["Standardize"] = bool(opts["Standardize"])
    return opts


# ---- Arithmetic in the toolbox's order ----

def sequential_sum(x):
    """sum(x) of a vector as Octave adds it: in order, from the first."""
    x = np.asarray(x, dtype=np.float64).ravel()
    return float(np.add.accumulate(x)[-1]) if x.size else 0.0


def row_norms(A):
    """sum(A .^ 2, 2): each row's squares added in column order."""
    s = np.zeros(A.shape[0])
    for j in range(A.shape[1]):
        s += A[:, j] * A[:, j]
    return s


def power(a, b):
    """a .^ b as Octave computes it: products for the exponents 2 and 3, pow
    otherwise; complex where a negative a meets a fractional b (which the
    factor refuses as no kernel)."""
    if b == 2:
        return a * a
    if b == 3:
        return a * a * a
    if b != math.floor(b) and np.any(np.asarray(a) < 0):
        return np.power(np.asarray(a, dtype=np.complex128), b)
    return np.power(a, b)


def octave_mod(x, y):
    """mod(x, y) of doubles as Octave computes it (x - y*floor(x/y), the sign of
    y), beyond 2^53 too."""
    if y == 0:
        r = x
    else:
        r = x - y * float(math.floor(x / y))
    if x != y and y != 0:
        r = math.copysign(r, y)
    return r


# ---- The seeded generator ----

def seed_state(seed):
    """The generator's state for a seed, any finite real number, taken as a
    double (private/kelvara_seed.m)."""
    s = octave_mod(float(math.floor(abs(float(seed)))), 2147483646.0)
    state = 1 + int(octave_mod(s * 69621 + 12345, 2147483646.0))
    for _ in range(3):
        state = (_MULTIPLIER * state) % _MODULUS
    return state


def draw_states(state, count):
    """The next ``count`` states of the Park-Miller generator as an int64 array,
    and the last (kelvara_draw_states in private/kelvara_draw.m): exact
    integers, the same sequence as ``count`` single steps."""
    s = np.zeros(count, dtype=np.int64)
    if count < 1:
        return s, state
    s[0] = (_MULTIPLIER * state) % _MODULUS
    length = 1
    while length < count:
        take = min(length, count - length)
        # Products of two numbers below 2^31 stay below 2^62.
        s[length:length + take] = s[:take] * pow(_MULTIPLIER, length, _MODULUS) % _MODULUS
        length += take
    return s, int(s[-1])


def percentile(x, p):
    """Percentiles by linear interpolation between order statistics
    (private/kelvara_percentile.m)."""
    x = np.sort(np.ravel(x))
    m = x.size
    pos = np.asarray(p, dtype=np.float64) / 100 * m + 0.5
    pos = np.minimum(np.maximum(pos, 1), m)
    lo = np.floor(pos).astype(np.intp)
    hi = np.minimum(lo + 1, m)
    return x[lo - 1] + (pos - lo) * (x[hi - 1] - x[lo - 1])


# ---- Standardisation, kernel, factor ----

def scaling(X, standardize):
    """The features' centre and scale (private/kelvara_scaling.m).

    With ``standardize`` each feature's mean and sample standard deviation; a
    feature whose spread is within the rounding of its mean (deviation at most
    n*eps(max|x|)), and every feature of a single point, is only centred.
    Points map as ``(x - center) / scale``.
    """
    n, d = X.shape
    center = np.zeros(d)
    scale = np.ones(d)
    if not standardize:
        return center, scale
    for j in range(d):
        # About a power of two of the largest magnitude: exact, so the plain
        # sums' bits where those fit double, the right values where they do not.
        x = X[:, j]
        e = power_of(float(np.max(np.abs(x))))
        center[j] = math.ldexp(sequential_sum(np.ldexp(x, -e)) / n, e)
        s = 0.0
        if n > 1:
            v = x - center[j]
            f = power_of(float(np.max(np.abs(v))))
            v = np.ldexp(v, -f)
            s = math.ldexp(math.sqrt(sequential_sum(v * v) / (n - 1)), f)
        if s > n * np.spacing(np.max(np.abs(x))):
            scale[j] = s
    return center, scale


def times_transposed(A, B):
    """A * B' as the toolbox's host multiplies: one column-major dgemm, or for
    a single row of A or of B the other's column-major dgemv on a copied row."""
    if B.shape[0] == 1:
        return (np.asfortranarray(A) @ np.ascontiguousarray(B[0]))[:, None]
    if A.shape[0] == 1:
        return (np.asfortranarray(B) @ np.ascontiguousarray(A[0]))[None, :]
    return dgemm(1.0, np.asfortranarray(A), np.asfortranarray(B), trans_b=True)


def times(A, B):
    """A * B as one column-major dgemm."""
    if A.shape[0] == 1 or B.shape[1] == 1 or A.shape[1] == 0:
        return A @ B
    return dgemm(1.0, np.asfortranarray(A), np.asfortranarray(B))


def rowwise_times_transposed(A, B):
    """A * B' with every entry summed over the columns in order from 0.0: each
    row's bits depend on that row alone, however the rows are blocked."""
    out = np.zeros((A.shape[0], B.shape[0]))
    for j in range(A.shape[1]):
        out += A[:, j, None] * B[None, :, j]
    return out


def rowwise_solve_upper(K, U):
    """G with G U = K for upper-triangular U, by substitution in a fixed order
    (column j: K's, less G's columns 0..j-1 times U's, then divided): each
    row's bits depend on that row alone."""
    S = np.array(K, dtype=np.float64)
    G = np.zeros_like(S)
    for i in range(U.shape[0]):
        G[:, i] = S[:, i] / U[i, i]
        S[:, i + 1:] -= G[:, i, None] * U[None, i, i + 1:]
    return G


def kernel(F, A, B, sqA=None, sqB=None, product=times_transposed):
    """The kernel block k(A, B) on points centred by F['center']
    (private/kelvara_kernel.m); sqA, sqB: the rows' squared norms, for 'rbf';
    ``product`` computes A * B'."""
    name = F["kernel"]
    if callable(name):
        return name(A, B)
    if name == "linear":
        return product(A, B)
    if name == "rbf":
        if sqA is None:
            sqA, sqB = row_norms(A), row_norms(B)
        K = (sqA[:, None] + sqB[None, :]) - 2 * product(A, B)
        return np.exp(-np.maximum(K, 0) / (2 * math.pow(F["sigma"], 2)))
    return power(product(A, B) + F["offset"], F["degree"])


def _check_values(fname, F, K):
    """The values a kernel gives are real and finite (check_values in
    kelvara_factor.m)."""
    K = np.asarray(K)
    if np.iscomplexobj(K):
        cause = ""
        if F["kernel"] == "poly":
            cause = (f" (a . b + offset < 0 for some pairs, and degree {F['degree']:g} is not "
                     "whole: use a whole degree or a larger offset)")
        raise KelvaraError(f"{fname}: the kernel gives complex values on these points{cause}.",
                           "kelvara:badKernel")
    try:
        K = K.astype(np.float64)
    except (TypeError, ValueError):
        raise KelvaraError(f"{fname}: the kernel must return numbers.", "kelvara:badKernel")
    if not np.all(np.isfinite(K)):
        cause = ""
        if F["kernel"] == "poly":
            cause = " (the polynomial overflows: standardise the points or lower degree)"
        raise KelvaraError(f"{fname}: the kernel gives values that are not finite (Inf or "
                           f"NaN){cause}.", "kelvara:badKernel")
    return K


def _kernel_diagonal(fname, F, Xc, sq):
    """k(x, x) for every row (kernel_diagonal in kelvara_factor.m)."""
    if callable(F["kernel"]):
        v = np.zeros(Xc.shape[0])
        for i in range(Xc.shape[0]):
            value = np.asarray(F["kernel"](Xc[i:i + 1], Xc[i:i + 1]))
            if value.size != 1:
                raise KelvaraError(f"{fname}: the kernel must return a 1-by-1 block for two "
                                   "single points.", "kelvara:badKernel")
            v[i] = _check_values(fname, F, value).reshape(())
    else:
        if F["kernel"] == "linear":
            v = sq
        elif F["kernel"] == "rbf":
            v = np.ones(Xc.shape[0])
        else:
            v = power(sq + F["offset"], F["degree"])
        v = _check_values(fname, F, v)
    if np.any(v < 0):
        i = int(np.argmin(v))
        raise KelvaraError(f"{fname}: the kernel is not positive semi-definite: k(x, x) = "
                           f"{v[i]:.3g} < 0 at point {i}.", "kelvara:badKernel")
    return v


def _kernel_column(fname, F, X, Xc, sq, p):
    """The kernel column of pivot p (kernel_block in kelvara_factor.m)."""
    if callable(F["kernel"]):
        K = np.asarray(F["kernel"](X, X[p:p + 1]))
        if K.shape != (X.shape[0], 1):
            raise KelvaraError(f"{fname}: the kernel must return an n-by-m block for n points "
                               f"and m others (here {X.shape[0]}-by-1).", "kelvara:badKernel")
    else:
        # The pivot's row copied, as the toolbox's indexing does: BLAS adds in
        # another order for a strided vector.
        K = kernel(F, Xc, np.ascontiguousarray(Xc[p:p + 1]), sq, sq[p:p + 1])
    return _check_values(fname, F, K)[:, 0]


def median_distance(fname, Xc):
    """The RBF width from the data: the median distance between the points, over
    every pair for n <= 316, else over 10,000 pairs from the Lehmer generator
    started at 1 (median_distance in kelvara_factor.m)."""
    n = Xc.shape[0]
    if n <= 316:
        i, j = np.triu_indices(n, 1)
    else:
        states, _ = draw_states(1, 20000)
        i = states[0::2] % n
        j = states[1::2] % (n - 1)
        j = j + (j >= i)
    dist = np.sqrt(row_norms(Xc[i] - Xc[j]))
    sigma = float(np.median(dist)) if dist.size else float("nan")
    if not sigma > 0:
        # Most pairs are copies of one point: the root mean square distance of all pairs.
        sigma = math.sqrt(2 * sequential_sum(row_norms(Xc)) / max(n - 1, 1))
    if not sigma > 0:
        raise KelvaraError(f"{fname}: X has no spread: every row is the same point, so no 'rbf' "
                           "width comes from the data; give sigma.", "kelvara:badData")
    return sigma


def factor(fname, X, kernel_name="linear", sigma=None, degree=2, offset=1, rank=None, tol=None):
    """The starting factor G of the kernel by pivoted incomplete Cholesky
    (kelvara_factor.m), the linear and RBF kernels about the points' mean.

    Returns a dict with G (n-by-r, Fortran order), pivots (0-based), residual,
    trace, points (the pivots' rows of X as given), center, kernel, sigma,
    degree, offset. Warns DroppedTraceWarning when rank and tol were left to
    their defaults and more than 1% of the trace is left.
    """
    n, d = X.shape
    rank_default = rank is None
    tol_default = tol is None
    rank = min(n, 100) if rank_default else int(rank)
    rank = min(rank, n)
    center = np.zeros(d)
    if isinstance(kernel_name, str) and kernel_name != "poly":
        center = np.add.accumulate(X, axis=0)[-1] / n
    Xc = X
    if np.any(center != 0):
        Xc = X - center
    Xc = np.asfortranarray(Xc)
    X = np.asfortranarray(X)
    if kernel_name == "rbf" and sigma is None:
        sigma = median_distance(fname, Xc)
    F = {"G": None, "pivots": None, "residual": None, "trace": None, "points": None,
         "center": center, "kernel": kernel_name,
         "sigma": None if sigma is None else float(sigma), "degree": float(degree),
         "offset": float(offset)}
    sq = row_norms(Xc) if isinstance(kernel_name, str) else None
    diagonal = _kernel_diagonal(fname, F, Xc, sq)
    trace = sequential_sum(diagonal)
    largest_diagonal = float(np.max(diagonal))
    if kernel_name == "linear" and not largest_diagonal >= np.finfo(float).tiny and np.any(Xc != 0):
        raise KelvaraError(f"{fname}: X's spread is so small that its squares underflow double "
                           f"(below {np.finfo(float).tiny:.6g}): rescale X.", "kelvara:badData")
    if not largest_diagonal > 0:
        if kernel_name == "linear":
            raise KelvaraError(f"{fname}: X has no spread: every row is the same point, so the "
                               "kernel is zero; give points that differ.", "kelvara:badData")
        raise KelvaraError(f"{fname}: the kernel is zero at every point (k(x, x) = 0): nothing "
                           "to factor.", "kelvara:badKernel")
    if tol_default:
        tol = 1e-10 * largest_diagonal
    # A positive semi-definite kernel keeps every remaining diagonal at or
    # above zero; rounding alone stays far inside this.
    slack = 1e-10 * largest_diagonal
    G = np.zeros((n, rank), order="F")
    pivots = np.zeros(rank, dtype=np.intp)
    r = 0
    while r < rank:
        p = int(np.argmax(diagonal))
        largest = diagonal[p]
        if not largest > tol:
            break
        pivot = math.sqrt(largest)
        column = _kernel_column(fname, F, X, Xc, sq, p)
        if r > 0:
            # A contiguous vector, as the toolbox hands BLAS: a strided one
            # takes another kernel path, which adds the columns in another order.
            column = column - G[:, :r] @ np.ascontiguousarray(G[p, :r])
        G[:, r] = column / pivot
        # The earlier pivots are represented exactly: their entries are zero.
        G[pivots[:r], r] = 0
        G[p, r] = pivot
        pivots[r] = p
        diagonal = diagonal - G[:, r] * G[:, r]
        r += 1
        diagonal[pivots[:r]] = 0
        q = int(np.argmin(diagonal))
        if diagonal[q] < -slack:
            raise KelvaraError(
                f"{fname}: the kernel is not positive semi-definite on these points: after {r} "
                f"pivots point {q} keeps a diagonal of {diagonal[q]:.3g}, beyond the rounding "
                f"allowance {slack:.3g} ({-diagonal[q] / largest_diagonal:.3g} times the largest "
                "diagonal); use a kernel that is (for 'poly', offset >= 0 and a whole degree).",
                "kelvara:badKernel")
    F["G"] = np.asfortranarray(G[:, :r])
    F["pivots"] = pivots[:r].copy()
    F["residual"] = sequential_sum(diagonal)
    F["trace"] = trace
    F["points"] = np.ascontiguousarray(X[F["pivots"]])
    if rank_default and tol_default and F["residual"] > 0.01 * F["trace"]:
        warn(f"{fname}: the factor of rank {r} leaves "
             f"{100 * F['residual'] / F['trace']:.1f}% of the kernel's trace; raise rank "
             "(or, for 'rbf', sigma) for a closer factor.", DroppedTraceWarning)
    return F


# ---- Constraints ----

def check_classes(fname, index, name):
    """Labels that can make constraints (private/kelvara_check_classes.m):
    returns the number of classes k."""
    labelled = index[~np.isnan(index)]
    m = labelled.size
    if m < 2:
        raise KelvaraError(f"{fname}: {name} labels {m} point(s): at least two labelled points "
                           "are needed (NaN or '' marks an unlabelled point).", "kelvara:badLabels")
    k = int(labelled.max())
    if k > 10 and k > m / 2:
        raise KelvaraError(f"{fname}: {k} classes among {m} labelled points: are these class "
                           f"labels? Each distinct value of {name} is a class; with more classes "
                           "than half the points few pairs share a class. Pass class labels.",
                           "kelvara:tooManyClasses")
    return k


def check_count(fname, name, value):
    """A constraint count within the memory cap (kind 'count' of
    private/kelvara_option_value.m)."""
    if value * 48 > 2 ** 31:
        raise KelvaraError(f"{fname}: {name} {value:.15g} asks for {value * 48 / 2 ** 30:.3g} GiB "
                           "(48 bytes a constraint: the table, and the module's bounds and "
                           f"duals); the limit is 2 GiB, {MAX_COUNT} constraints.",
                           "kelvara:tooLarge")
    return int(value)


def _equal_rows(p, q, A, same):
    """Of the pairs ``same``, those whose rows of A are equal, a column at a time."""
    for j in range(A.shape[1]):
        if same.size == 0:
            break
        same = same[A[p[same], j] == A[q[same], j]]
    return same


def _valid_pairs(p, q, G, X):
    keep = p != q
    keep[_equal_rows(p, q, G, np.flatnonzero(keep))] = False
    if X is not None:
        keep[_equal_rows(p, q, X, np.flatnonzero(keep))] = False
    return keep


def _all_rows_equal(A, members):
    return bool(np.all(A[members] == A[members[0]]))


def pairs(fname, index, G, X, count, seed):
    """``count`` valid pairs of labelled points, [p q delta] with 0-based p, q,
    in the order drawn (private/kelvara_pairs.m): the tries take the
    generator's states two by two; a try is kept when p != q and the rows of G,
    and of X (when given), differ somewhere."""
    labelled = np.flatnonzero(~np.isnan(index))
    m = labelled.size
    max_tries = 100 * count + min(10 * m ** 2, 10 ** 7)
    state = seed_state(seed)
    C = np.zeros((count, 3))
    made = tries = 0
    rate = 1.0
    while made < count and tries < max_tries:
        need = count - made
        batch = min(math.ceil(1.25 * need / rate) + 64, 2 ** 20, max_tries - tries)
        states, state = draw_states(state, 2 * batch)
        ab = states % m
        p, q = labelled[ab[0::2]], labelled[ab[1::2]]
        keep = _valid_pairs(p, q, G, X)
        tries += batch
        found = np.flatnonzero(keep)[:need]
        C[made:made + found.size, 0] = p[found]
        C[made:made + found.size, 1] = q[found]
        made += found.size
        rate = max(np.count_nonzero(keep) / batch, 1e-3)
    if made < count:
        if _all_rows_equal(G, labelled) or (X is not None and _all_rows_equal(X, labelled)):
            raise KelvaraError(f"{fname}: the labels allow no valid pair: every labelled point "
                               "is the same point (at least two labelled points that differ are "
                               "needed).", "kelvara:noValidPairs")
        raise KelvaraError(f"{fname}: only {made} of the {count} pairs asked for were found in "
                           f"{tries} draws: the labelled points are mostly copies of a few "
                           "points; ask for fewer (count) or label more distinct points.",
                           "kelvara:noValidPairs")
    ip, iq = C[:, 0].astype(np.intp), C[:, 1].astype(np.intp)
    C[:, 2] = 2.0 * (index[ip] == index[iq]) - 1
    return C


def pair_distances(C, G):
    """Each pair's squared distance in G, the columns added in order
    (pair_distances in private/kelvara_bounds.m)."""
    p, q = C[:, 0].astype(np.intp), C[:, 1].astype(np.intp)
    s = np.zeros(C.shape[0])
    for j in range(G.shape[1]):
        v = G[p, j] - G[q, j]
        s += v * v
    return s


def bounds(fname, C, G, pct, given):
    """The table's fourth column and [l u] (private/kelvara_bounds.m): the given
    bounds or the percentiles of the pairs' squared distances; rows that hold a
    finite bound keep it."""
    if given is None:
        d = pair_distances(C, G)
        bad = np.flatnonzero(~((d > 0) & np.isfinite(d)))
        if bad.size:
            b = bad[0]
            if np.isinf(d[b]):
                cause = ("overflows double: the points are too far apart in the starting "
                         "kernel's space")
            else:
                cause = ("underflows to 0 in double: the points are too close in the starting "
                         "kernel's space")
            raise KelvaraError(f"{fname}: the squared distance of points {int(C[b, 0])} and "
                               f"{int(C[b, 1])} (pair {b}) {cause}; rescale the points (for "
                               "instance standardize=True) or choose another kernel width.",
                               "kelvara:badScale")
        found = percentile(d, np.sort(np.ravel(pct)))
        if not np.all((found > 0) & np.isfinite(found)):
            raise KelvaraError(f"{fname}: the bounds from the percentiles are [{found[0]:g} "
                               f"{found[1]:g}], not finite and positive: the squared distances "
                               "underflow double; rescale the points or give bounds.",
                               "kelvara:badScale")
    else:
        found = np.asarray(given, dtype=np.float64).ravel()
    if C.shape[1] < 4:
        C = np.hstack([C, np.full((C.shape[0], 1), np.nan)])
    else:
        C = C.copy()
    open_rows = np.isnan(C[:, 3])
    same = C[:, 2] == 1
    C[open_rows & same, 3] = found[0]
    C[open_rows & ~same, 3] = found[1]
    return C, found


# ---- Mapping points ----

def transform(fname, F, B, center, scale, X, want_z0=False):
    """Points in the learnt space (kelvara_transform.m): standardised, centred
    by the factor's centre, solved against the pivots' triangle of G in blocks
    of rows, times B. Returns Z (and Z0, the rows of the starting factor).
    Warns NonFiniteWarning for images that are not finite.

    Every product and the solve add in a fixed order row by row (not BLAS,
    whose order depends on the block's shape and threads), so that a point
    maps to the same bits whatever rows it is mapped with: in blocks, on
    another machine's workers, alone."""
    m, d = X.shape
    r = F["pivots"].size
    U = np.triu(pivot_rows(F).T)
    P = np.asfortranarray(F["points"] - F["center"])
    sqP = row_norms(P)
    Z = np.zeros((m, r))
    Z0 = np.zeros((m, r)) if want_z0 else None
    step = max(1, 2 ** 19 // max(r, d, 1))
    for first in range(0, m, step):
        part = slice(first, min(m, first + step))
        A = (X[part] - center) / scale
        A = np.asfortranarray(A - F["center"])
        K = np.asarray(kernel(F, A, P, row_norms(A), sqP, rowwise_times_transposed))
        if np.iscomplexobj(K) or K.shape != (A.shape[0], r):
            raise KelvaraError(f"{fname}: the model's kernel gives complex values or a block of "
                               "the wrong size for these points.", "kelvara:badModel")
        K = K.astype(np.float64)
        G0 = rowwise_solve_upper(K, U)
        Z[part] = rowwise_times_transposed(G0, B.T)
        if want_z0:
            Z0[part] = G0
    bad = np.flatnonzero(~np.all(np.isfinite(Z), axis=1))
    if bad.size:
        warn(f"{fname}: {bad.size} of {m} points map to values that are not finite (Inf "
             f"or NaN), the first row {bad[0]}: the kernel overflows for them "
             "(standardise, or use points nearer the training data).", NonFiniteWarning)
    return (Z, Z0) if want_z0 else Z


def pivot_rows(F):
    """G's rows at the pivots: all a transform needs of the training factor
    (a model from a pickle keeps only these)."""
    return F["pivot_rows"] if F.get("G") is None else F["G"][F["pivots"]]


def feature_images(fname, F, B, center, scale):
    """The learnt kernel's centre c on raw points and A (d-by-r): row j the
    image of the raw step c + scale_j e_j about c (kelvara_metric.m), so that a
    linear model maps x to (x - c) diag(1/scale) A."""
    c = center + scale * F["center"]
    E = c + np.diag(scale)
    Z = transform(fname, F, B, center, scale, E)
    Zc = transform(fname, F, B, center, scale, c[None, :])
    return Z - Zc, c


def metric(fname, F, B, center, scale):
    """The d-by-d matrix of a learnt linear metric on raw points, and the learnt
    kernel's centre (kelvara_metric.m): the images of the feature directions
    about the centre."""
    d = center.size
    A, c = feature_images(fname, F, B, center, scale)
    # A*A' as the host computes it: the upper triangle by dsyrk, mirrored;
    # then the rows and columns scaled by the diagonal 1 ./ scale.
    AA = dsyrk(1.0, np.asfortranarray(A), lower=0, trans=0) if A.size else np.zeros((d, d))
    AA = np.triu(AA) + np.triu(AA, 1).T
    s = 1 / scale
    with np.errstate(over="ignore", invalid="ignore"):
        M = (AA * s[:, None]) * s[None, :]
    if not np.all(np.isfinite(M)):
        raise KelvaraError(f"{fname}: the learnt metric's entries pass double's range (the "
                           f"model was learnt on features of scale down to {scale.min():g}): "
                           "use transform, or learn on rescaled features.", "kelvara:badScale")
    return (M + M.T) / 2, c.reshape(d)
