"""The toolbox's steps of a fit, one function per toolbox function, in Python.

Each function follows the toolbox function named in its docstring line by line
(as of the toolbox these were taken from), so that a fit from Python gives the
toolbox's constraint table and, to rounding, its B. Indices here are 0-based;
the toolbox's are 1-based.
"""

import numpy as np

from ._errors import KelvaraError

_PARK_MILLER_MODULUS = 2147483647
_PARK_MILLER_MULTIPLIER = 48271
_REALMIN = np.finfo(np.float64).tiny


def scaling(X, standardize):
    """The features' centre and scale (private/kelvara_scaling.m).

    With ``standardize`` the mean and the sample standard deviation of each
    column; a column without spread keeps scale 1. Points map as
    ``(x - center) / scale``.
    """
    d = X.shape[1]
    if not standardize:
        return np.zeros(d), np.ones(d)
    center = X.mean(axis=0)
    if X.shape[0] > 1:
        scale = np.sqrt(((X - center) ** 2).sum(axis=0) / (X.shape[0] - 1))
    else:
        scale = np.zeros(d)
    scale[~(scale > 0)] = 1.0
    return center, scale


def kernel(F, A, B):
    """The kernel block k(A, B) (private/kelvara_kernel.m)."""
    name = F["kernel"]
    if callable(name):
        return np.asarray(name(A, B), dtype=np.float64)
    if name == "linear":
        return A @ B.T
    if name == "rbf":
        D = (A ** 2).sum(axis=1)[:, None] + (B ** 2).sum(axis=1)[None, :] - 2 * (A @ B.T)
        return np.exp(-np.maximum(D, 0) / (2 * F["sigma"] ** 2))
    return (A @ B.T + F["offset"]) ** F["degree"]


def kernel_diagonal(F, X):
    """k(x, x) for every row of X (kernel_diagonal in kelvara_factor.m)."""
    name = F["kernel"]
    if callable(name):
        values = np.empty(X.shape[0])
        for i in range(X.shape[0]):
            value = np.asarray(name(X[i:i + 1], X[i:i + 1]))
            if value.size != 1 or np.iscomplexobj(value):
                raise KelvaraError("MetricLearner: the kernel must return a real 1-by-1 block "
                                   "for two single points.", "kelvara:badKernel")
            values[i] = float(value.reshape(()))
        return values
    if name == "linear":
        return (X ** 2).sum(axis=1)
    if name == "rbf":
        return np.ones(X.shape[0])
    return ((X ** 2).sum(axis=1) + F["offset"]) ** F["degree"]


def factor(X, kernel_name="linear", sigma=None, degree=2, offset=1, rank=None, tol=None):
    """The starting factor G of the kernel by pivoted incomplete Cholesky
    (kelvara_factor.m): columns until the largest remaining diagonal is at most
    ``tol`` or ``rank`` columns are made; the n-by-n kernel is never formed.

    Returns a dict with G (n-by-r), pivots (0-based), residual, points (the
    pivots' rows of X), kernel, sigma, degree, offset.
    """
    n, d = X.shape
    if sigma is None:
        sigma = np.sqrt(d / 2)
    if rank is None:
        rank = min(n, 100)
    rank = min(int(rank), n)
    F = {"G": None, "pivots": None, "residual": None, "points": None, "kernel": kernel_name,
         "sigma": float(sigma), "degree": degree, "offset": offset}
    diagonal = kernel_diagonal(F, X)
    if not np.all(np.isfinite(diagonal)) or np.any(diagonal < 0):
        raise KelvaraError("MetricLearner: the kernel's diagonal k(x, x) must be finite and "
                           "non-negative.", "kelvara:badKernel")
    if tol is None:
        tol = 1e-10 * diagonal.max()
    G = np.zeros((n, rank))
    pivots = np.zeros(rank, dtype=np.intp)
    r = 0
    while r < rank:
        p = int(np.argmax(diagonal))
        largest = diagonal[p]
        if not largest > tol:
            break
        column = kernel(F, X, X[p:p + 1])
        if column.shape != (n, 1) or not np.all(np.isfinite(column)):
            raise KelvaraError("MetricLearner: the kernel must return a finite n-by-1 block for "
                               "n points and one.", "kelvara:badKernel")
        pivot = np.sqrt(largest)
        G[:, r] = (column[:, 0] - G[:, :r] @ G[p, :r]) / pivot
        G[p, r] = pivot
        pivots[r] = p
        diagonal = diagonal - G[:, r] ** 2
        r += 1
        diagonal[pivots[:r]] = 0
    F["G"] = np.asfortranarray(G[:, :r])
    F["pivots"] = pivots[:r].copy()
    F["residual"] = float(np.maximum(diagonal, 0).sum())
    F["points"] = X[F["pivots"]].copy()
    return F


def seed_state(seed):
    """The generator's state for a seed (private/kelvara_seed.m)."""
    state = 1 + (int(np.floor(abs(seed))) * 69621 + 12345) % (_PARK_MILLER_MODULUS - 1)
    for _ in range(3):
        state = (_PARK_MILLER_MULTIPLIER * state) % _PARK_MILLER_MODULUS
    return state


def draw(state, m):
    """One draw of 0..m-1 and the next state (private/kelvara_draw.m, 0-based)."""
    state = (_PARK_MILLER_MULTIPLIER * state) % _PARK_MILLER_MODULUS
    return state % m, state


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


def default_count(class_count):
    """The number of constraints drawn by default (kelvara_constraints.m)."""
    return 20 * class_count ** 2


def constraints(index, G, count=None, seed=1, percentiles=(5, 95), bounds=None, points=None):
    """A constraint table from class numbers (kelvara_constraints.m).

    ``index`` holds a class number per point (NaN: unlabelled). Pairs of
    labelled points are drawn with the seeded generator, skipping a point paired
    with itself and pairs whose rows of G are equal; same class -> direction 1,
    else -1. The bounds are the given ones or percentiles of the drawn pairs'
    squared distances in G. Returns (C with 0-based indices, bounds).

    ``points``, when given, are the rows the factor was made from: two points
    with equal rows there are the same point, never paired, even where their
    rows of G differ by rounding (a pair the projections could not satisfy).
    """
    labelled = np.flatnonzero(~np.isnan(index))
    classes = np.unique(index[labelled])
    if count is None:
        count = default_count(classes.size)
    count = int(count)
    m = labelled.size
    same_rows = G if points is None else points
    distinct = np.unique(same_rows[labelled], axis=0).shape[0] if m >= 2 else 0
    if distinct < 2:
        raise KelvaraError("MetricLearner: the labels allow no valid pair: at least two labelled "
                           "points with different rows of G are needed.", "kelvara:noValidPairs")
    state = seed_state(seed)
    C = np.zeros((count, 4))
    made = 0
    tries = 0
    max_tries = 100 * count + 10 * m ** 2
    while made < count:
        tries += 1
        if tries > max_tries:
            raise KelvaraError(f"MetricLearner: too few valid pairs were found among {max_tries} "
                               "draws.", "kelvara:noValidPairs")
        a, state = draw(state, m)
        b, state = draw(state, m)
        p, q = labelled[a], labelled[b]
        if p == q or np.array_equal(G[p], G[q]) or np.array_equal(same_rows[p], same_rows[q]):
            continue
        C[made, :3] = (p, q, 1 if index[p] == index[q] else -1)
        made += 1
    if bounds is None:
        v = G[C[:, 0].astype(np.intp)] - G[C[:, 1].astype(np.intp)]
        distances = (v ** 2).sum(axis=1)
        found = percentile(distances, np.sort(np.ravel(percentiles)))
        found = np.maximum(found, _REALMIN)
    else:
        found = np.asarray(bounds, dtype=np.float64).ravel()
    same = C[:, 2] == 1
    C[same, 3] = found[0]
    C[~same, 3] = found[1]
    return C, found


def fit_defaults(standardize, gamma):
    """Options left to the data, as values (private/kelvara_fit_defaults.m)."""
    if isinstance(standardize, str) and standardize == "auto":
        standardize = False
    if isinstance(gamma, str) and gamma == "auto":
        gamma = 0.1
    return standardize, gamma


def transform(F, B, center, scale, X):
    """Points in the learnt space (kelvara_transform.m): the factor's map of the
    standardised points, solved against the pivots' rows, times B."""
    Xs = (X - center) / scale
    r = F["pivots"].size
    L = F["G"][F["pivots"]]
    K = kernel(F, Xs, F["points"])
    Z0 = np.zeros((Xs.shape[0], r))
    for j in range(r):
        Z0[:, j] = (K[:, j] - Z0[:, :j] @ L[j, :j]) / L[j, j]
    return Z0 @ B
