"""The pipeline's stages as kelvara._core binds them: the same bits at every
n_jobs, the pipeline's results against exact references and against their
definitions in NumPy, a user's callable kernel, the inputs of any layout, the
refusals in Python's words, the GIL and Ctrl-C."""


import numpy as np
import pytest

import kelvara
from kelvara import _core

from conftest import interrupt_child, load_data, ticks_during

THREADS = (1, 2, 4, -1)


def points(n=400, d=6, seed=5):
    return np.random.default_rng(seed).standard_normal((n, d)) * np.resize([1, 2, 3, 0.5, 10], d)


def labels(n, classes=3, seed=6):
    y = np.random.default_rng(seed).integers(0, classes, n).astype(np.float64)
    y[::17] = np.nan  # some unlabelled points
    return y


def exact_squared(A, T):
    """Each squared distance from its differences, the columns added in order."""
    s = np.zeros((T.shape[0], A.shape[0]))
    for f in range(A.shape[1]):
        v = T[:, f][:, None] - A[:, f][None, :]
        s += v * v
    return s


def same_bits(a, b):
    a, b = np.ascontiguousarray(a), np.ascontiguousarray(b)
    return (a.shape == b.shape and a.dtype == b.dtype
            and np.array_equal(a.view(np.uint8), b.view(np.uint8)))


def close(a, b, tol=1e-12):
    scale = max(float(np.max(np.abs(b))), 1.0) if np.size(b) else 1.0
    return a.shape == b.shape and float(np.max(np.abs(a - b), initial=0.0)) <= tol * scale


def in_order(terms):
    """Σ terms[0] + terms[1] + ..., from 0.0, element by element."""
    total = np.zeros(terms[0].shape) if len(terms) else 0.0
    for term in terms:
        total = total + term
    return total


def linear_factor(X, rank):
    """The pipeline's linear factor, step by step in its order of operations."""
    n, d = X.shape
    Xc = X - in_order(list(X)) / n
    diagonal = in_order([Xc[:, f] * Xc[:, f] for f in range(d)])
    tol = 1e-10 * diagonal.max()
    G, pivots = np.zeros((n, rank), order="F"), []
    while len(pivots) < rank and diagonal.max() > tol:
        p, r = int(np.argmax(diagonal)), len(pivots)
        pivot = np.sqrt(diagonal[p])
        column = in_order([Xc[:, f] * Xc[p, f] for f in range(d)])
        G[:, r] = (column - in_order([G[:, k] * G[p, k] for k in range(r)])) / pivot
        G[pivots, r], G[p, r] = 0.0, pivot
        pivots.append(p)
        diagonal = diagonal - G[:, r] * G[:, r]
        diagonal[pivots] = 0.0
    return G[:, :len(pivots)], np.array(pivots), in_order(list(diagonal))


def linear_transform(X, center, scale, kernel_center, P, L, B):
    """The pipeline's map of points by the linear kernel, in its order of operations."""
    A = (X - center) / scale - kernel_center
    Pc = P - kernel_center
    K = in_order([A[:, [f]] * Pc[:, f] for f in range(X.shape[1])])
    r = P.shape[0]
    g = np.zeros(K.shape)
    for k in range(r):
        g[:, k] = (K[:, k] - in_order([L[k, j] * g[:, j] for j in range(k)])) / L[k, k]
    Z = np.stack([in_order([g[:, i] * B[i, j] for i in range(j, r)]) for j in range(r)], axis=1)
    return Z, g


# ---- A small learnt model of each kernel, for transform and the metric ----

def model(kernel, X, seed=2, **options):
    """The core's factor of the standardised X, a lower-triangular B."""
    center, scale = _core.feature_scaling(X, True)
    Xs = (X - center) / scale
    F = _core.factor(Xs, kernel, rank=12, **options)
    F.update(kernel=kernel, points=Xs[F["pivots"]], degree=options.get("degree", 2),
             offset=options.get("offset", 1))
    r = F["pivots"].size
    B = np.tril(np.random.default_rng(seed).standard_normal((r, r))) + 2 * np.eye(r)
    return F, np.asfortranarray(B), center, scale


def dense_kernel(kernel, A, B, center, sigma=1.0, degree=2, offset=1):
    """A named kernel's block by its definition, in NumPy."""
    if kernel == "poly":
        return (A @ B.T + offset) ** degree
    A, B = A - center, B - center
    if kernel == "linear":
        return A @ B.T
    return np.exp(-exact_squared(B, A) / (2 * sigma ** 2))


def dense_factor(K, rank, tol, keep_trace=False):
    """Pivoted incomplete Cholesky of a whole kernel matrix: the first largest
    remaining diagonal as the pivot, until none exceeds tol; with keep_trace
    (the default rank), past 100 pivots only while more than 1% of the trace
    is left."""
    n = K.shape[0]
    G, pivots = np.zeros((n, rank)), []
    diagonal = np.diag(K).copy()
    trace = diagonal.sum()
    while len(pivots) < rank and diagonal.max() > tol:
        if keep_trace and len(pivots) >= 100 and diagonal.sum() <= 0.01 * trace:
            break
        p, r = int(np.argmax(diagonal)), len(pivots)
        G[:, r] = (K[:, p] - G[:, :r] @ G[p, :r]) / np.sqrt(diagonal[p])
        G[pivots, r] = 0.0
        pivots.append(p)
        diagonal = diagonal - G[:, r] ** 2
        diagonal[pivots] = 0.0
    return G[:, :len(pivots)], np.array(pivots), diagonal.sum()


def dense_transform(F, B, center, scale, X):
    """Points in the learnt space by the definitions: the kernel against the
    pivots' points, solved against G's rows at the pivots, times B."""
    L = F["G"][F["pivots"]]
    K = dense_kernel(F["kernel"], (X - center) / scale, F["points"], F["center"],
                     F["sigma"] or 1.0, F["degree"], F["offset"])
    G0 = np.linalg.solve(L, K.T).T
    return G0 @ B, G0


def transformed(F, B, center, scale, X, n_jobs=None, want_g0=False):
    kernel_center = None if F["kernel"] == "poly" else F["center"]
    return _core.transform(X, center, scale, F["kernel"], kernel_center, F["points"],
                           F["G"][F["pivots"]], B, sigma=F["sigma"] or 1, degree=F["degree"],
                           offset=F["offset"], want_g0=want_g0, n_jobs=n_jobs)


def metric_of(F, B, scale, n_jobs=None):
    return _core.linear_metric(F["points"], F["center"], F["G"][F["pivots"]], B, scale,
                               n_jobs=n_jobs)


# ---- Every stage: the same bits at every thread count ----

def _stage_runs():
    X = points(900, 6)
    y = labels(900)
    G = _core.factor(X, "rbf", rank=30)["G"]
    table = _core.draw_pairs(y, G, 3000, X, random_state=4)
    F, B, center, scale = model("rbf", X)
    Fl, Bl, cl, sl = model("linear", X)
    classes = np.where(np.isnan(y), -1, y).astype(np.int64)
    return {
        "factor rbf": lambda j: _core.factor(X, "rbf", rank=60, n_jobs=j)["G"],
        "factor poly": lambda j: _core.factor(X, "poly", degree=3, rank=40, n_jobs=j)["G"],
        "draw_pairs": lambda j: _core.draw_pairs(y, G, 3000, X, random_state=4, n_jobs=j),
        "fill_bounds": lambda j: _core.fill_bounds(table, G, n_jobs=j)[0],
        "transform": lambda j: transformed(F, B, center, scale, X, n_jobs=j, want_g0=True)[0],
        "transform g0": lambda j: transformed(F, B, center, scale, X, n_jobs=j, want_g0=True)[1],
        "linear_metric": lambda j: metric_of(Fl, Bl, sl, n_jobs=j),
        "find_nearest indices": lambda j: _core.find_nearest(X, X[::3], 7, n_jobs=j)[0],
        "find_nearest distances": lambda j: _core.find_nearest(X, X[::3], 7, n_jobs=j)[1],
        "classify": lambda j: _core.classify(X, classes, X, 4, leave_one_out=True,
                                             n_classes=3, n_jobs=j)[1],
        "pair_distances": lambda j: _core.pair_distances(X[:300], X, n_jobs=j),
    }


@pytest.fixture(scope="module")
def stage_runs():
    return _stage_runs()


@pytest.mark.parametrize("stage", sorted(_stage_runs()))
def test_every_thread_count_gives_the_same_bits(stage_runs, stage):
    run = stage_runs[stage]
    first = run(1)
    for n_jobs in THREADS[1:]:
        assert same_bits(run(n_jobs), first), (stage, n_jobs)


# ---- Against exact references and the port ----

def test_the_linear_factor_and_transform_are_the_pipelines_bit_for_bit():
    X = load_data("wine")[0]
    got = _core.factor(X, "linear", rank=9)
    G, pivots, residual = linear_factor(X, 9)
    assert np.array_equal(got["pivots"], pivots) and same_bits(got["G"], G)
    assert same_bits(np.array(got["residual"]), np.array(residual))
    F, B, center, scale = model("linear", X)
    new = points(40, X.shape[1], seed=4) * X.std(axis=0) + X.mean(axis=0)
    Z, G0 = transformed(F, B, center, scale, new, want_g0=True)
    want_Z, want_G0 = linear_transform(new, center, scale, F["center"], F["points"],
                                       F["G"][F["pivots"]], B)
    assert same_bits(G0, want_G0) and same_bits(Z, want_Z)


@pytest.mark.parametrize("data", ["iris", "wine", "cancer", "constant feature", "one point"])
@pytest.mark.parametrize("standardize", [True, False])
def test_the_scaling_is_the_mean_and_deviation_in_any_units(data, standardize):
    if data == "constant feature":
        X = points(50, 4)
        X[:, 2] = 1e5 + 1e-12 * np.arange(50)
    elif data == "one point":
        X = points(1, 4)
    else:
        X = load_data(data)[0]
    center, scale = _core.feature_scaling(X, standardize)
    if not standardize:
        assert same_bits(center, np.zeros(X.shape[1])) and same_bits(scale, np.ones(X.shape[1]))
        return
    assert close(center, X.mean(axis=0), 1e-15)
    # A feature constant to rounding (and every feature of one point) is only centred.
    constant = np.ptp(X, axis=0) <= X.shape[0] * np.spacing(np.abs(X).max(axis=0))
    want = np.where(constant, 1.0, X.std(axis=0, ddof=1) if X.shape[0] > 1 else 1.0)
    np.testing.assert_allclose(scale, want, rtol=1e-14)
    # Both sums are taken about a power of two of the feature: exact in any units.
    for e in (-900, 700):
        c, sc = _core.feature_scaling(np.ldexp(X, e), True)
        assert same_bits(c, np.ldexp(center, e))
        assert same_bits(sc, np.where(constant, 1.0, np.ldexp(scale, e)))


FACTOR_CASES = [
    ("iris linear", "iris", "linear", {}),
    ("wine rbf, median width of all pairs", "wine", "rbf", {}),
    ("cancer rbf, median width of sampled pairs", "cancer", "rbf", {}),
    ("iris poly 2", "iris", "poly", {"degree": 2}),
    ("wine poly 3, offset 5", "wine", "poly", {"degree": 3, "offset": 5}),
    ("iris rbf, rank and tol", "iris", "rbf", {"sigma": 0.7, "rank": 20, "tol": 1e-6}),
]


@pytest.mark.parametrize("name,data,kernel,options", FACTOR_CASES, ids=[c[0] for c in FACTOR_CASES])
def test_the_factor_is_the_dense_kernels_pivoted_cholesky(name, data, kernel, options):
    X = load_data(data)[0]
    if data != "iris":
        X = (X - X.mean(axis=0)) / X.std(axis=0)
    got = _core.factor(X, kernel, caller="test", **options)
    n = X.shape[0]
    center = np.zeros(X.shape[1]) if kernel == "poly" else X.mean(axis=0)
    assert close(got["center"], center, 1e-15)
    if kernel == "rbf" and "sigma" not in options:
        # The median distance: of every pair up to 316 points, else of a sample of pairs.
        D = np.sqrt(exact_squared(X, X))[np.triu_indices(n, 1)]
        rel = 1e-12 if n <= 316 else 0.05
        assert got["sigma"] == pytest.approx(np.median(D), rel=rel)
    else:
        assert got["sigma"] == options.get("sigma")
    K = dense_kernel(kernel, X, X, center, got["sigma"] or 1.0, options.get("degree", 2),
                     options.get("offset", 1))
    tol = options.get("tol", 1e-10 * np.diag(K).max())
    default_rank = min(400, max(100, 2 ** 25 // n))
    G, pivots, residual = dense_factor(K, min(options.get("rank", default_rank), n), tol,
                                       keep_trace="rank" not in options)
    assert np.array_equal(got["pivots"], pivots)
    assert got["pivots"].dtype == np.int64
    assert got["G"].flags.f_contiguous and close(got["G"], G, 1e-10)
    assert close(np.array([got["residual"], got["trace"]]), np.array([residual, np.trace(K)]),
                 1e-10)


def test_the_dropped_trace_names_the_share_left():
    X = load_data("cancer")[0]
    got = _core.factor(X, "rbf", sigma=5.0, caller="MetricLearner")
    share = 100 * got["residual"] / got["trace"]
    assert share > 1 and got["G"].shape[1] == 400
    assert got["dropped_trace"] == (
        f"MetricLearner: the factor of rank 400 leaves {share:.1f}% of the kernel's trace; "
        "raise rank (or, for 'rbf', sigma) for a closer factor.")
    assert _core.factor(X, "rbf", sigma=5.0, rank=100)["dropped_trace"] is None


KERNEL_CASES = [
    ("rbf", {"sigma": 1.3}, lambda A, B: np.exp(-exact_squared(B, A) / (2 * 1.3 ** 2))),
    ("poly", {"degree": 2, "offset": 1}, lambda A, B: (A @ B.T + 1) ** 2),
]


@pytest.mark.parametrize("kernel,options,function", KERNEL_CASES, ids=[c[0] for c in KERNEL_CASES])
def test_a_callable_kernel_gives_the_named_kernels_factor(kernel, options, function):
    X = points(300, 4)
    named = _core.factor(X, kernel, rank=40, **options)
    given = _core.factor(X, function, rank=40, n_jobs=4)
    assert np.array_equal(given["pivots"], named["pivots"])
    assert close(given["G"], named["G"])
    assert given["sigma"] is None and not np.any(given["center"])


def test_a_callable_kernel_sees_the_callers_array_read_only():
    X = np.asfortranarray(points(40, 3))
    seen = []

    def linear(A, B):
        seen.append((np.shares_memory(A, X), A.flags.writeable, A.shape, B.shape))
        return A @ B.T

    _core.factor(X, linear, rank=3)
    whole = [s for s in seen if s[2] == (40, 3)]
    assert whole and all(shared and not writeable for shared, writeable, _, _ in whole)
    assert all(s[3] == (1, 3) for s in seen)


class KernelFailure(Exception):
    pass


def test_a_callable_kernels_exception_passes_on_unchanged():
    failure = KernelFailure("the user's own")
    calls = []

    def failing(A, B):
        calls.append(1)
        if len(calls) > 45:
            raise failure
        return np.exp(-exact_squared(B, A))

    with pytest.raises(KernelFailure) as raised:
        _core.factor(points(40, 3), failing, rank=10, n_jobs=4)
    assert raised.value is failure
    assert len(calls) == 46  # the 40 diagonal entries, then the columns, no call after it


@pytest.mark.parametrize("returned,words", [
    (lambda A, B: "text", "must return"),
    (lambda A, B: np.ones((A.shape[0] + (A.shape[0] > 1), B.shape[0])), "here 31-by-1"),
    (lambda A, B: (A @ B.T) * 1j, "complex"),
    (lambda A, B: A @ B.T * np.inf, "not finite"),
])
def test_a_callable_kernels_bad_blocks_are_refused(returned, words):
    with pytest.raises(kelvara.KelvaraError, match=words) as raised:
        _core.factor(points(31, 3), returned, rank=5)
    assert raised.value.identifier == "kelvara:badKernel"


def percentile(values, p):
    """The sorted values at 100 (i - 0.5) / m percent, linear between, the
    extremes beyond."""
    v = np.sort(values)
    m = v.size
    pos = min(max(p / 100 * m + 0.5, 1.0), m)
    lo = np.floor(pos)
    low, high = v[int(lo) - 1], v[int(min(lo + 1, m)) - 1]
    return low + (pos - lo) * (high - low)


PAIR_CASES = [
    ("iris, with the points", "iris", True, 400, 1),
    ("wine, G alone", "wine", False, 1000, 7),
    ("copies of points", "copies", True, 2000, 3),
    ("a seed beyond 2^53", "iris", True, 300, 2.0 ** 60 + 2048),
    ("a fractional seed", "wine", True, 300, 12.75),
]


@pytest.mark.parametrize("name,data,with_points,count,seed", PAIR_CASES,
                         ids=[c[0] for c in PAIR_CASES])
def test_the_pairs_and_bounds_keep_their_rules(name, data, with_points, count, seed):
    if data == "copies":
        X = np.repeat(points(30, 3), 4, axis=0)
        y = np.repeat(labels(30), 4)
    else:
        X, y = load_data(data)
        y = y - y.min()
    G = _core.factor(X, "linear")["G"]
    table = _core.draw_pairs(y, G, count, X if with_points else None, random_state=seed)
    i, j = table[:, 0].astype(np.intp), table[:, 1].astype(np.intp)
    # Labelled points, never one point twice, the direction their classes'.
    assert table.shape == (count, 4) and np.all(np.isnan(table[:, 3]))
    assert not np.any(np.isnan(y[i]) | np.isnan(y[j]))
    assert not np.any(np.all(G[i] == G[j], axis=1))
    if with_points:
        assert not np.any(np.all(X[i] == X[j], axis=1))
    assert same_bits(table[:, 2], np.where(y[i] == y[j], 1.0, -1.0))
    # Every point labelled is drawn about as often: the draws are uniform.
    drawn = np.bincount(np.concatenate([i, j]), minlength=X.shape[0])[~np.isnan(y)]
    assert drawn.mean() == pytest.approx(2 * count / drawn.size)
    # The seed decides the draws: the same again, another seed others.
    again = _core.draw_pairs(y, G, count, X if with_points else None, random_state=seed)
    other = _core.draw_pairs(y, G, count, X if with_points else None, random_state=seed + 4096)
    assert same_bits(again, table) and not np.array_equal(other[:, :2], table[:, :2])
    squared = in_order([(G[i, f] - G[j, f]) ** 2 for f in range(G.shape[1])])
    for percentiles, given in [((5, 95), None), ((20, 70), None), ((5, 95), (0.5, 4.0))]:
        filled, found = _core.fill_bounds(table, G, percentiles, given)
        want = given or [percentile(squared, p) for p in percentiles]
        np.testing.assert_allclose(found, want, rtol=1e-15)
        assert same_bits(filled[:, :3], table[:, :3])
        assert same_bits(filled[:, 3], np.where(table[:, 2] == 1, found[0], found[1]))


PINNED_DRAWS = [[125.0, 17.0, -1.0], [105.0, 70.0, -1.0], [4.0, 44.0, 1.0],
                [106.0, 24.0, -1.0], [68.0, 118.0, -1.0]]


def test_the_draws_of_a_seed_are_pinned():
    # The generator's stream for seed 1 on Iris, as both hosts draw it.
    X, y = load_data("iris")
    G = _core.factor(X, "linear")["G"]
    table = _core.draw_pairs(y - 1, G, 5, X, random_state=1)
    assert table[:, :3].tolist() == PINNED_DRAWS


def test_own_pairs_are_checked_and_numbered_from_0():
    X = points(20, 3)
    pairs = np.array([[0, 19, 1], [3, 4, -1]])
    table = _core.check_pairs(pairs, X)
    assert same_bits(table[:, :3], pairs.astype(np.float64)) and np.all(np.isnan(table[:, 3]))
    with_bounds = _core.check_pairs(np.column_stack([pairs, [0.5, 2.0]]), X)
    assert same_bits(with_bounds[:, 3], np.array([0.5, 2.0]))
    _core.check_pair_rows(table, _core.factor(X)["G"])


@pytest.mark.parametrize("kernel", ["linear", "rbf", "poly"])
def test_the_transform_is_the_kernels_solve_times_B(kernel):
    X = points(300, 5)
    F, B, center, scale = model(kernel, X)
    new = points(250, 5, seed=9) * 1.5
    Z, G0 = transformed(F, B, center, scale, new, want_g0=True)
    want_Z, want_G0 = dense_transform(F, B, center, scale, new)
    assert close(Z, want_Z, 1e-10) and close(G0, want_G0, 1e-10)
    assert same_bits(transformed(F, B, center, scale, new[7:8]), Z[7:8])
    # The training points map to their rows of the factor.
    assert close(transformed(F, B, center, scale, X, want_g0=True)[1], F["G"], 1e-9)


def test_a_callable_kernels_coordinates_are_the_transforms():
    X = points(200, 4)
    F, B, center, scale = model("rbf", X)
    new = points(60, 4, seed=3)
    K = dense_kernel("rbf", (new - center) / scale, F["points"], F["center"], F["sigma"])
    Z, G0 = _core.coordinates(K, F["G"][F["pivots"]], B, want_g0=True, n_jobs=4)
    want_Z, want_G0 = transformed(F, B, center, scale, new, want_g0=True)
    assert close(Z, want_Z, 1e-12) and close(G0, want_G0, 1e-12)
    assert same_bits(_core.coordinates(K[5:6], F["G"][F["pivots"]], B), Z[5:6])


def test_the_metric_gives_the_learnt_distances():
    X = load_data("wine")[0]
    F, B, center, scale = model("linear", X)
    M = metric_of(F, B, scale)
    # M = S A A' S, A = P' L^-T B: the images of the standardised unit steps.
    P = F["points"] - F["center"]
    A = np.linalg.solve(F["G"][F["pivots"]], P).T @ B
    assert close(M, (A @ A.T) / scale[:, None] / scale[None, :], 1e-10)
    Z = transformed(F, B, center, scale, X[:12])
    for a in range(12):
        d = X[a] - X[:12]
        np.testing.assert_allclose(np.einsum("ij,jk,ik->i", d, M, d),
                                   ((Z[a] - Z) ** 2).sum(axis=1), rtol=1e-9, atol=1e-12)


def test_the_search_is_the_sorted_exact_distances():
    X = points(700, 5)
    X[100:110] = X[5]  # ties: the lower index first
    T = np.vstack([X[:40], points(60, 5, seed=8)])
    indices, squared = _core.find_nearest(X, T, 12, n_jobs=4)
    D = exact_squared(X, T)
    order = np.array([np.lexsort((np.arange(X.shape[0]), row))[:12] for row in D])
    assert indices.dtype == np.int64 and np.array_equal(indices, order)
    assert same_bits(squared, np.take_along_axis(D, order, axis=1))
    among = np.arange(0, 700, 3)
    exclude = np.full(T.shape[0], -1)
    exclude[:40:3] = np.arange(0, 40, 3) // 3
    got, _ = _core.find_nearest(X, T, 5, among=among, exclude=exclude)
    Da = D[:, among]
    Da[np.arange(0, 40, 3), exclude[:40:3]] = np.inf
    want = np.array([np.lexsort((np.arange(among.size), row))[:5] for row in Da])
    assert np.array_equal(got, want)


def test_the_distances_are_the_exact_ones():
    A, B = points(50, 6), points(70, 6, seed=3)
    assert same_bits(_core.pair_distances(A, B), np.sqrt(exact_squared(B, A)))
    far = np.array([[1e200, 0.0], [0.0, 1e-200]])
    assert same_bits(_core.pair_distances(far[:1], far[1:]), np.array([[1e200]]))


def test_the_vote_and_the_classification():
    classes = np.array([[2, 1, 1, 2], [0, 1, 2, 3], [3, 3, 1, 1], [1, 1, 1, 0]])
    assert np.array_equal(_core.vote(classes), [2, 0, 3, 1])
    X = points(200, 4)
    y = np.random.default_rng(1).integers(-1, 3, 200)
    winners, shares = _core.classify(X, y, X[:30], 5, n_classes=3)
    labelled = np.flatnonzero(y >= 0)
    near, _ = _core.find_nearest(X[labelled], X[:30], 5)
    assert np.array_equal(winners, _core.vote(y[labelled][near]))
    assert np.array_equal(_core.classify(X, y, X[:30], 5), winners)
    counts = np.stack([(y[labelled][near] == c).sum(axis=1) for c in range(3)], axis=1)
    assert same_bits(shares, counts / 5.0)


# ---- Inputs of any layout, outputs in place ----

@pytest.mark.parametrize("layout", ["C order", "a strided view", "int32", "float32", "bool",
                                    "nested lists"])
def test_any_layout_gives_the_float64_fortran_arrays_bits(layout):
    X = np.asfortranarray(np.round(points(120, 4) * 8))
    given = {
        "C order": np.ascontiguousarray(X),
        "a strided view": np.repeat(X, 2, axis=1)[:, ::2],
        "int32": X.astype(np.int32),
        "float32": X.astype(np.float32),
        "bool": X > 0,
        "nested lists": X.tolist(),
    }[layout]
    want = np.asarray(X > 0, dtype=np.float64) if layout == "bool" else X
    for run in (lambda A: _core.factor(A, "rbf", rank=20)["G"],
                lambda A: _core.feature_scaling(A, True)[1],
                lambda A: _core.find_nearest(A, A[:9], 4)[1],
                lambda A: _core.pair_distances(A, A[:9])):
        assert same_bits(run(given), run(np.asfortranarray(want)))


def test_a_factor_of_lower_rank_keeps_its_columns_in_place():
    X = np.repeat(points(5, 3), 3, axis=0)  # rank 3 at most
    F = _core.factor(X, "linear", rank=10)
    assert F["G"].shape == (15, 3) and F["G"].flags.f_contiguous and F["G"].flags.owndata


# ---- Refusals: identifiers, Python's words, the caller's name ----

X0 = points(30, 3)
G0 = _core.factor(X0)["G"]
Y0 = labels(30)
T0 = _core.draw_pairs(Y0, G0, count=20)
NAN_X = X0.copy()
NAN_X[4, 1] = np.nan
FAR_X = X0.copy()
FAR_X[3, 2] = 1e160

REFUSALS = [
    (lambda c: _core.factor(NAN_X, caller=c), "kelvara:badData", "X holds values that are not"),
    (lambda c: _core.factor(X0 + 1j, caller=c), "kelvara:badArgument", "X must be real"),
    (lambda c: _core.factor(X0[:, 0], caller=c), "kelvara:badArgument", "X must be a 2-D array"),
    (lambda c: _core.factor([["a", "b"]], caller=c), "kelvara:badArgument", "real numbers, not"),
    (lambda c: _core.factor(None, caller=c), "kelvara:badArgument", "X must hold real numbers"),
    (lambda c: _core.factor(X0, "cubic", caller=c), "kelvara:badOption", "kernel must be"),
    (lambda c: _core.factor(X0, 3, caller=c), "kelvara:badOption", "kernel must be"),
    (lambda c: _core.factor(X0, "rbf", sigma=-1, caller=c), "kelvara:badOption",
     "sigma must be a finite positive number"),
    (lambda c: _core.factor(X0, "rbf", sigma="wide", caller=c), "kelvara:badOption", "sigma must"),
    (lambda c: _core.factor(X0, rank=2.5, caller=c), "kelvara:badOption",
     "rank must be a positive whole number"),
    (lambda c: _core.factor(X0, rank=True, caller=c), "kelvara:badOption", "rank must"),
    (lambda c: _core.factor(X0, tol=-1, caller=c), "kelvara:badOption", "tol must"),
    (lambda c: _core.factor(X0, "poly", degree=1, offset=-100, caller=c), "kelvara:badKernel",
     f"< 0 at point {int(np.argmin((X0 ** 2).sum(axis=1)))}."),
    (lambda c: _core.factor(X0, n_jobs=0, caller=c), "kelvara:badOption", "n_jobs must be None"),
    (lambda c: _core.factor(X0, n_jobs=2.5, caller=c), "kelvara:badOption", "n_jobs must be"),
    (lambda c: _core.feature_scaling(X0, "yes", caller=c), "kelvara:badOption",
     "standardize must be True or False"),
    (lambda c: _core.check_scale(FAR_X, caller=c), "kelvara:badScale",
     "feature 2 of X reaches 1e+160"),
    (lambda c: _core.draw_pairs(Y0, G0, count=0, caller=c), "kelvara:badOption", "count must"),
    (lambda c: _core.draw_pairs(Y0, G0, count=1e9, caller=c), "kelvara:tooLarge", "count"),
    (lambda c: _core.draw_pairs(Y0, G0, 20, random_state=np.nan, caller=c), "kelvara:badOption",
     "random_state must"),
    (lambda c: _core.draw_pairs(Y0[:5], G0, 20, caller=c), "kelvara:sizeMismatch", "classes must"),
    (lambda c: _core.draw_pairs(np.ones(30), np.ones((30, 2)), 20, caller=c),
     "kelvara:noValidPairs", "every labelled point is the same point"),
    (lambda c: _core.fill_bounds(T0, G0, (5, 200), caller=c), "kelvara:badOption",
     "percentiles"),
    (lambda c: _core.fill_bounds(T0, G0, bounds=(-1, 2), caller=c), "kelvara:badOption",
     "bounds"),
    (lambda c: _core.fill_bounds(np.array([[0, 30, 1]]), G0, caller=c), "kelvara:badArgument",
     "table row 0: i and j must be row numbers of G, 0..29."),
    (lambda c: _core.check_pairs(np.array([[0, 1, 1], [2, 30, -1]]), X0, caller=c),
     "kelvara:badPairs", "pairs row 1: i and j must be row numbers of X, 0..29."),
    (lambda c: _core.check_pairs(np.array([[0, 1, 1], [2, 3, 0]]), X0, caller=c),
     "kelvara:badPairs", "pairs row 1: the direction must be 1"),
    (lambda c: _core.check_pairs(np.array([[0, 1, 1], [2, 2, 1]]), X0, caller=c),
     "kelvara:badPairs", "pairs row 1: points 2 and 2 are the same point"),
    (lambda c: _core.check_pair_rows(np.array([[0, 1, 1], [3, 5, 1]]),
                                     np.repeat(G0[3:6:2], [4, 26], axis=0), caller=c),
     "kelvara:badPairs", "pairs row 0: points 0 and 1 have the same row"),
    (lambda c: _core.find_nearest(X0, X0, 0, caller=c), "kelvara:badOption",
     "k must be a positive whole number"),
    (lambda c: _core.find_nearest(X0, X0, 31, caller=c), "kelvara:badOption", "(31)"),
    (lambda c: _core.find_nearest(X0, X0[:, :2], 3, caller=c), "kelvara:sizeMismatch",
     "do not agree"),
    (lambda c: _core.find_nearest(X0, NAN_X, 3, caller=c), "kelvara:badData",
     "queries holds values that are not finite"),
    (lambda c: _core.find_nearest(X0, X0, 1, among=[0, 40], caller=c), "kelvara:badOption",
     "indices"),
    (lambda c: _core.classify(X0, np.zeros(30), X0[:3], 3, leave_one_out=True, caller=c),
     "kelvara:badOption", "leave_one_out needs the queries to be the points"),
    (lambda c: _core.classify(X0, np.full(30, -1), X0, 3, caller=c), "kelvara:badLabels",
     "too few labelled"),
    (lambda c: _core.classify(X0, np.zeros(30) + 0.5, X0, 3, caller=c), "kelvara:badArgument",
     "classes must hold whole numbers"),
    (lambda c: _core.vote(np.zeros(3), caller=c), "kelvara:badArgument", "classes must be a 2-D"),
    (lambda c: _core.pair_distances(X0, X0[:, :2], caller=c), "kelvara:sizeMismatch",
     "the same number of columns"),
    (lambda c: _core.transform(X0, np.zeros(2), np.ones(3), "linear", None, X0[:2], np.eye(2),
                               np.eye(2), caller=c), "kelvara:sizeMismatch", "center must hold 3"),
    (lambda c: _core.transform(X0, np.zeros(3), np.ones(3), "linear", None, X0[:2], np.eye(3),
                               np.eye(2), caller=c), "kelvara:sizeMismatch", "pivot_rows must be"),
    (lambda c: _core.transform(X0, np.zeros(3), np.ones(3), "linear", None, X0[:2], np.eye(2),
                               np.eye(2), want_g0="no", caller=c), "kelvara:badOption", "want_g0"),
    (lambda c: _core.linear_metric(X0[:2], np.zeros(3), np.eye(2), np.eye(2), np.ones(3) * 1e-300,
                                   caller=c), "kelvara:badScale", "double's range"),
]


@pytest.mark.parametrize("case", range(len(REFUSALS)))
def test_refusals_name_the_cause_in_pythons_words(case):
    call, identifier, words = REFUSALS[case]
    with pytest.raises(kelvara.KelvaraError) as raised:
        call("MetricLearner")
    error = raised.value
    assert type(error) is kelvara.KelvaraError and isinstance(error, ValueError)
    assert error.identifier == identifier, str(error)
    assert str(error).startswith("MetricLearner: ") and words in str(error), str(error)
    for toolbox_word in ("Sigma", "Rank", "'Standardize'", "Seed", "Percentiles", "Pairs"):
        assert toolbox_word not in str(error)


def test_the_error_types_are_the_extensions_own():
    assert kelvara.KelvaraError is _core.KelvaraError
    assert issubclass(kelvara.KelvaraTypeError, kelvara.KelvaraError)
    assert issubclass(kelvara.KelvaraTypeError, TypeError)
    error = kelvara.KelvaraError("a message", "kelvara:mine")
    assert str(error) == "a message" and error.identifier == "kelvara:mine"
    assert kelvara.KelvaraError("no identifier").identifier == "kelvara:error"
    assert "identifier" in kelvara.KelvaraError.__doc__


# ---- The GIL and Ctrl-C ----

def test_other_threads_run_during_a_search():
    X = points(60000, 20)
    assert ticks_during(lambda: _core.find_nearest(X, X[:20000], 10, n_jobs=2)) > 20


INTERRUPT_CHILD = r"""
import os, sys, time
import numpy as np
from kelvara import _core
rng = np.random.default_rng(4)
X = rng.standard_normal((40000, 100))
stages = {
    "factor": lambda: _core.factor(X, "rbf", sigma=8.0, rank=4000, n_jobs=4),
    "search": lambda: _core.find_nearest(X, X, 20, n_jobs=4),
}
small = lambda: _core.factor(X[:500], "rbf", rank=50, n_jobs=4)["G"]
def tasks():
    return len(os.listdir("/proc/self/task"))
def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
first, before, held = small(), tasks(), resident()
for name in sys.argv[1:]:
    print("running", flush=True)
    try:
        stages[name]()
        print("not interrupted", flush=True)
        sys.exit(1)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), tasks() - before, resident() - held, flush=True)
same = np.array_equal(first.view(np.uint64), small().view(np.uint64))
print("same bits" if same else "other bits", flush=True)
"""


def test_ctrl_c_ends_a_factor_or_a_search_within_half_a_second():
    stages = ["factor", "search"] * 3
    delays, rest, last = interrupt_child(INTERRUPT_CHILD, stages, len(stages), 1.0)
    assert [words[0] for words in rest] == ["0"] * 6  # no thread of a stage left running
    # Nor its storage: the third round holds no more than the second (the
    # allocator keeps some of the threads' memory for the next calls).
    held = [int(words[1]) for words in rest]
    assert held[4] <= held[2] + 8e6 and held[5] <= held[3] + 8e6, held
    assert last == "same bits"
    assert max(delays) < 0.5, delays
