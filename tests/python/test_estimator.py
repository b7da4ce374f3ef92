"""kelvara.MetricLearner: scikit-learn's checks, pipelines and searches, the
same model at any n_jobs, and the toolbox's refusals."""

import doctest
import os
import re
import warnings
from types import SimpleNamespace

import numpy as np
import pytest
from sklearn.datasets import load_iris
from sklearn.model_selection import GridSearchCV, StratifiedKFold
from sklearn.neighbors import KNeighborsClassifier
from sklearn.pipeline import Pipeline
from sklearn.utils.estimator_checks import parametrize_with_checks

import kelvara
from conftest import SOURCE_DIR, bits, interrupt_child, load_data, needs_octave, run_octave


@parametrize_with_checks([kelvara.MetricLearner(),
                          kelvara.MetricLearner(kernel="rbf", standardize=True, n_components=10)])
def test_scikit_learn_estimator_checks(estimator, check):
    name = getattr(check, "func", check).__name__
    if name == "check_transformer_n_iter" and estimator.gamma == "auto":
        # n_iter_ is 0 where the defaults keep the starting metric (no
        # projection runs), which this check's n_iter_ >= 1 does not foresee:
        # it runs on the same estimator learning at a given gamma.
        estimator = estimator.set_params(gamma=1.0)
    check(estimator)


def test_a_model_that_kept_its_starting_metric_ran_no_projection():
    X, y = load_data("digits")
    model = kelvara.MetricLearner().fit(X, y)
    assert not model.learnt_ and model.n_iter_ == 0 and model.converged_
    assert model.info_["stopped_by"] == "notLearnt"
    assert model.choice_reason_.startswith("kept the starting metric")
    assert np.array_equal(model.B_, np.eye(model.B_.shape[0]))
    assert np.array_equal(model.embedding_, model.factor_["G"])


def test_the_tags_of_newer_scikit_learn_say_what_the_older_ones_do():
    # Debian's scikit-learn reads _more_tags; 1.6 and later call __sklearn_tags__
    # on top of their own defaults, stood in for here below the estimator.
    class Defaults:
        def __sklearn_tags__(self):
            return SimpleNamespace(target_tags=SimpleNamespace(required=False),
                                   transformer_tags=SimpleNamespace(preserves_dtype=[]))

    class Newer(kelvara.MetricLearner, Defaults):
        pass

    tags = Newer().__sklearn_tags__()
    older = kelvara.MetricLearner()._more_tags()
    assert tags.target_tags.required == older["requires_y"]
    assert tags.transformer_tags.preserves_dtype == [np.dtype(t).name
                                                     for t in older["preserves_dtype"]]


def test_pipeline_and_grid_search_on_the_shipped_data():
    X, y = load_data("wine")
    pipe = Pipeline([("metric", kelvara.MetricLearner(standardize=True)),
                     ("knn", KNeighborsClassifier(n_neighbors=4))])
    search = GridSearchCV(pipe, {"metric__gamma": [0.01, 0.1, 1.0]},
                          cv=StratifiedKFold(3, shuffle=True, random_state=0))
    search.fit(X[::2], y[::2])
    assert search.best_params_["metric__gamma"] in (0.01, 0.1, 1.0)
    # The pipeline's score is the k-NN of the transformed points.
    model = search.best_estimator_
    learner = model.named_steps["metric"]
    knn = KNeighborsClassifier(n_neighbors=4).fit(learner.transform(X[::2]), y[::2])
    assert model.score(X[1::2], y[1::2]) == knn.score(learner.transform(X[1::2]), y[1::2])
    # Standardised Wine is easy: 4-NN in the learnt space errs on few points.
    assert model.score(X[1::2], y[1::2]) > 0.9


def test_feature_names_out_name_the_learnt_dimensions():
    X, y = load_data("iris")
    model = kelvara.MetricLearner().fit(X, y)
    names = model.get_feature_names_out()
    assert list(names) == [f"metriclearner{k}" for k in range(model.B_.shape[0])]


def test_linear_metric_gives_the_learnt_distances():
    X, y = load_data("iris")
    model = kelvara.MetricLearner(standardize=True).fit(X, y)
    Z = model.transform(X[:10])
    for a in range(10):
        for b in range(10):
            d = X[a] - X[b]
            assert d @ model.metric_ @ d == pytest.approx(((Z[a] - Z[b]) ** 2).sum(),
                                                         rel=1e-9, abs=1e-12)
    assert not hasattr(kelvara.MetricLearner(kernel="rbf").fit(X, y), "metric_")


def test_linear_model_is_a_linear_map_and_a_mahalanobis_matrix():
    X, y = load_data("wine")
    model = kelvara.MetricLearner(standardize=True, gamma=1.0).fit(X, y)
    L = model.components_
    assert L.shape == (model.B_.shape[0], X.shape[1])
    Z = model.transform(X[:20])
    np.testing.assert_allclose((X[:20] - model.metric_center_) @ L.T, Z, rtol=0,
                               atol=1e-9 * np.abs(Z).max())
    np.testing.assert_allclose(L.T @ L, model.metric_, rtol=0,
                               atol=1e-9 * np.abs(model.metric_).max())
    assert model.get_mahalanobis_matrix() is model.metric_
    rbf = kelvara.MetricLearner(kernel="rbf", gamma=1.0).fit(X, y)
    assert not hasattr(rbf, "components_")
    with pytest.raises(AttributeError, match="linear kernel"):
        rbf.get_mahalanobis_matrix()


@pytest.mark.parametrize("kernel", ["linear", "rbf", "poly"])
def test_a_point_maps_to_the_same_bits_in_any_block(kernel):
    # Blocks of one row, odd sizes and the whole: the bits of a point's image
    # depend on that point alone (BLAS's would change with the block's shape).
    X, y = load_data("digits")
    model = kelvara.MetricLearner(kernel=kernel, gamma=1, standardize=True, n_components=40,
                                  random_state=2).fit(X[:400:2], y[:400:2])
    points = X[:300]
    whole = model.transform(points)
    for size in (1, 3, 7, 64, 299):
        blocks = np.vstack([model.transform(points[i:i + size])
                            for i in range(0, len(points), size)])
        assert np.array_equal(blocks.view(np.uint64), whole.view(np.uint64)), size


def test_a_pickle_is_the_model_not_the_training_data():
    import pickle
    rng = np.random.RandomState(0)
    X = rng.randn(50000, 20)
    y = (X[:, 0] > 0).astype(float) + (X[:, 1] > 0)
    model = kelvara.MetricLearner(gamma=1.0, standardize=False).fit(X, y)
    data = pickle.dumps(model)
    assert len(data) < 200000, len(data)
    again = pickle.loads(data)
    assert not hasattr(again, "embedding_") and again.factor_["G"] is None
    assert np.array_equal(again.transform(X[:500]), model.transform(X[:500]))
    # The fitted estimator itself keeps its attributes.
    assert model.embedding_.shape == (50000, model.B_.shape[0])
    assert np.array_equal(pickle.loads(pickle.dumps(again)).transform(X[:5]), model.transform(X[:5]))


def test_training_points_map_to_the_learnt_factor():
    X, y = load_data("iris")
    for kernel in ("linear", "rbf", "poly"):
        model = kelvara.MetricLearner(kernel=kernel, standardize=True, n_components=20).fit(X, y)
        np.testing.assert_allclose(model.transform(X), model.embedding_, rtol=0, atol=1e-8)


@pytest.mark.parametrize("options, identifier", [
    ({"gamma": 0}, "badOption"), ({"gamma": -1.0}, "badOption"), ({"gamma": np.inf}, "badOption"),
    ({"gamma": "fast"}, "badOption"), ({"gamma": True}, "badOption"),
    ({"tol": np.nan, "factor_tol": None}, "badOption"), ({"max_iter": -1}, "badOption"),
    ({"max_iter": 1.5}, "badOption"),
    ({"max_iter": np.inf, "tol": 0, "factor_tol": None}, "badOption"),
    ({"max_iter": 1e300, "tol": -1, "factor_tol": None}, "badOption"),
    ({"kernel": "rbff"}, "badOption"), ({"kernel": 3}, "badOption"), ({"sigma": 0}, "badOption"),
    ({"sigma": "wide"}, "badOption"), ({"degree": -2}, "badOption"),
    ({"offset": np.nan}, "badOption"), ({"n_components": 2.5}, "badOption"),
    ({"n_components": 0}, "badOption"),
    ({"factor_tol": -1}, "badOption"), ({"count": 0}, "badOption"), ({"count": 1.5}, "badOption"),
    ({"count": 1e9}, "tooLarge"), ({"random_state": np.nan}, "badOption"),
    ({"random_state": np.inf}, "badOption"), ({"percentiles": (5, 120)}, "badOption"),
    ({"percentiles": (5,)}, "badOption"), ({"bounds": (1, 0)}, "badOption"),
    ({"bounds": (1, np.inf)}, "badOption"), ({"verbose": -1}, "badOption"),
    ({"verbose": np.inf}, "badOption"), ({"verbose": 1.5}, "badOption"),
    ({"standardize": "yes"}, "badOption"), ({"standardize": np.nan}, "badOption"),
    ({"standardize": 2}, "badOption"), ({"n_jobs": 0}, "badOption"),
    ({"n_jobs": 1.5}, "badOption"), ({"n_jobs": "all"}, "badOption"),
])
def test_bad_options_are_refused_before_any_work(options, identifier):
    X, y = load_data("iris")
    with pytest.raises(kelvara.KelvaraError) as refused:
        kelvara.MetricLearner(**options).fit(X, y)
    assert refused.value.identifier == "kelvara:" + identifier
    # The message names the row's first parameter.
    assert str(refused.value).startswith("MetricLearner: " + list(options)[0])


def test_the_units_of_X_do_not_decide_the_model():
    # G reaches the solver about a power of two: X times a power of two gives
    # B's very bits (far beyond where the duals' squares leave double), other
    # scales B to rounding; features standardised from variances that
    # underflow or overflow give the same points, so the same model.
    X, y = load_data("iris")
    raw = dict(gamma=1.0, standardize=False, count=200)
    ref = kelvara.MetricLearner(**raw).fit(X, y)
    for e in (-498, -200, 200, 498):
        model = kelvara.MetricLearner(**raw).fit(np.ldexp(X, e), y)
        assert np.array_equal(model.B_, ref.B_) and model.n_iter_ == ref.n_iter_, e
        assert np.array_equal(model.bounds_, np.ldexp(ref.bounds_, 2 * e))
    for scale in (1e-150, 1e150):
        model = kelvara.MetricLearner(**raw).fit(X * scale, y)
        assert model.converged_
        np.testing.assert_allclose(model.B_, ref.B_, rtol=0, atol=1e-6 * np.abs(ref.B_).max())
    standardized = dict(gamma=1.0, standardize=True, count=200)
    ref = kelvara.MetricLearner(**standardized).fit(X, y)
    for e in (-1000, 900):
        Xe = X.copy()
        Xe[:, 0] = np.ldexp(Xe[:, 0], e)
        model = kelvara.MetricLearner(**standardized).fit(Xe, y)
        assert np.array_equal(model.B_, ref.B_), e
        assert model.scale_[0] == np.ldexp(ref.scale_[0], e)
    model = kelvara.MetricLearner(gamma=1.0, count=200).fit(X * 1e300, y)
    assert model.options_["standardize"] and np.all(np.isfinite(model.scale_))


def test_a_fit_warns_once_of_its_final_factor():
    # The inner fits of gamma 'auto' drop trace too, silently.
    # A narrow rbf kernel on 600 points: the default rank's cap of 400 columns
    # leaves much of its trace.
    X, y = load_data("digits")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        model = kelvara.MetricLearner(kernel="rbf", sigma=12.0, count=50).fit(X[:600], y[:600])
    dropped = [w for w in caught if w.category is kelvara.DroppedTraceWarning]
    assert len(dropped) == 1
    share = 100 * model.factor_["residual"] / model.factor_["trace"]
    assert str(dropped[0].message) == (
        f"MetricLearner: the factor of rank 400 leaves {share:.1f}% of the kernel's trace; "
        "raise n_components (or, for 'rbf', sigma) for a closer factor.")


@pytest.mark.parametrize("change", [
    lambda X: X * 1e-170, lambda X: X * 1e300, lambda X: np.vstack([X, [1e300, 0, 0, 0]])],
    ids=["underflowing", "overflowing", "one far row"])
def test_values_beyond_double_are_refused_as_bad_scale(change):
    X, y = load_data("iris")
    X = change(X)
    y = np.concatenate([y, [1.0] * (X.shape[0] - y.size)])
    with pytest.raises(kelvara.KelvaraError) as refused:
        kelvara.MetricLearner(standardize=False).fit(X, y)
    assert refused.value.identifier == "kelvara:badScale"
    assert "feature" in str(refused.value)


def test_a_fractional_degree_is_judged_by_the_kernel_it_gives():
    # Complex values where a . b + offset < 0: no kernel, and the cause named.
    X, y = load_data("iris")
    with pytest.raises(kelvara.KelvaraError) as refused:
        kelvara.MetricLearner(kernel="poly", degree=0.5, offset=-100, gamma=0.1).fit(X, y)
    assert refused.value.identifier == "kelvara:badKernel"
    assert "degree 0.5 is not whole" in str(refused.value)


def _rbf(A, B):
    D = (A ** 2).sum(axis=1)[:, None] + (B ** 2).sum(axis=1)[None, :] - 2 * (A @ B.T)
    return np.exp(-np.maximum(D, 0) / (2 * 1.5 ** 2))


def _poly(A, B):
    return (A @ B.T + 1) ** 2


@pytest.mark.parametrize("kernel, function, options", [
    ("rbf", _rbf, {"sigma": 1.5, "n_components": 20}),
    # Standardised points, and gamma decided by inner fits on subsets of them.
    ("poly", _poly, {"n_components": 12, "standardize": True}),
], ids=["rbf", "poly standardised"])
def test_a_callable_kernel_gives_the_named_kernels_model(kernel, function, options):
    # The named RBF kernel is computed from the centred points, a callable on
    # the points as given: the same model to rounding, gamma 'auto' the same.
    X, y = load_data("iris")
    named = kelvara.MetricLearner(kernel=kernel, **options).fit(X, y)
    options.pop("sigma", None)
    given = kelvara.MetricLearner(kernel=function, **options).fit(X, y)
    assert given.options_["gamma"] == named.options_["gamma"]
    assert np.array_equal(named.factor_["pivots"], given.factor_["pivots"])
    assert np.array_equal(named.constraints_[:, :3], given.constraints_[:, :3])
    np.testing.assert_allclose(named.constraints_[:, 3], given.constraints_[:, 3], rtol=1e-12)
    np.testing.assert_allclose(named.B_, given.B_, rtol=0, atol=1e-9 * np.abs(named.B_).max())
    np.testing.assert_allclose(named.transform(X[:5]), given.transform(X[:5]), atol=1e-9)
    np.testing.assert_allclose(given.transform(X), given.embedding_, atol=1e-9)


def test_unlabelled_points_are_never_paired():
    X, y = load_data("iris")
    y = y.copy()
    y[::3] = np.nan
    model = kelvara.MetricLearner().fit(X, y)
    used = np.unique(model.constraints_[:, :2]).astype(int)
    assert used.size > 0 and not np.any(np.isnan(y[used]))
    assert list(model.classes_) == [0.0, 1.0, 2.0]


def test_identical_points_are_never_paired():
    # Rows of G for copies of one point may differ by rounding; they are still
    # the same point.
    X = np.repeat(np.array([[1.0, 2.0], [1.0, 2.0000001], [3.0, 0.5]]), 4, axis=0)
    y = np.array([0, 1, 2] * 4)
    model = kelvara.MetricLearner(count=50).fit(X, y)
    i, j = model.constraints_[:, 0].astype(int), model.constraints_[:, 1].astype(int)
    assert not np.any(np.all(X[i] == X[j], axis=1))


def test_own_pairs_give_the_drawn_model():
    # [i j direction] takes its bounds from the percentiles, as drawn pairs
    # do; [i j direction bound] its own; y may be None, or labels.
    X, y = load_data("iris")
    ref = kelvara.MetricLearner(gamma=1.0).fit(X, y)
    for table in (ref.constraints_[:, :3], ref.constraints_):
        own = kelvara.MetricLearner(gamma=1.0, pairs=table).fit(X)
        assert np.array_equal(own.B_, ref.B_)
        assert np.array_equal(own.constraints_, ref.constraints_)
        assert own.classes_.size == 0
    own = kelvara.MetricLearner(pairs=[[0, 2, 1, 0.5], [0, 1, -1, 9]]).fit(X, y)
    assert np.array_equal(own.constraints_, [[0, 2, 1, 0.5], [0, 1, -1, 9]])
    assert np.array_equal(own.classes_, np.unique(y))


@pytest.mark.parametrize("pairs", [
    [[0, 0, 1]], [[0, 1, 0]], [[0, 150, 1]], [[-1, 1, 1]], [[0, 1.5, 1]], [[0, 1, 1, -3]],
    [[0, 1, 1, np.nan]], [[0, 1]], np.zeros((0, 3)), [["a", "b", "c"]],
    [[101, 142, 1]],  # rows 101 and 142 of Iris are the same point
])
def test_bad_pairs_are_refused(pairs):
    X, y = load_data("iris")
    with pytest.raises(kelvara.KelvaraError) as refused:
        kelvara.MetricLearner(pairs=pairs).fit(X)
    assert refused.value.identifier == "kelvara:badPairs"
    assert str(refused.value).startswith("MetricLearner: pairs")


@pytest.mark.filterwarnings("ignore::kelvara.NotConvergedWarning")
@pytest.mark.parametrize("verbose, module, stages", [(0, False, False), (1, False, True),
                                                     (2, True, True)])
def test_verbose_shows_the_stages_and_at_2_the_module_text(verbose, module, stages, capsys):
    # verbose=1 is the estimator's own lines; 2 adds the module's, unchanged.
    X, y = load_data("iris")
    kelvara.MetricLearner(verbose=verbose, count=2000, tol=1e-9, factor_tol=None,
                          max_iter=60000).fit(X, y)
    out = capsys.readouterr().out
    assert ("itml iter:" in out) == module
    assert ("itml converged to tol:" in out) == module
    assert ("MetricLearner: projections stopped at the iteration limit" in out) == stages


@pytest.mark.parametrize("kernel, identifier", [("linear", "kelvara:badData"),
                                                ("poly", "kelvara:noValidPairs")])
def test_copies_of_one_point_are_refused(kernel, identifier):
    # About their mean, copies of one point make a zero linear kernel; the
    # polynomial kernel factors, but no pair of two different points exists.
    with pytest.raises(kelvara.KelvaraError) as refused:
        kelvara.MetricLearner(kernel=kernel).fit(np.ones((5, 2)), [0, 0, 1, 1, 1])
    assert refused.value.identifier == identifier


def test_the_same_seed_gives_the_same_model_and_another_seed_another():
    X, y = load_data("iris")
    a = kelvara.MetricLearner(random_state=7).fit(X, y)
    b = kelvara.MetricLearner(random_state=7).fit(X, y)
    c = kelvara.MetricLearner(random_state=8).fit(X, y)
    assert np.array_equal(a.B_, b.B_) and np.array_equal(a.constraints_, b.constraints_)
    assert not np.array_equal(a.constraints_[:, :2], c.constraints_[:, :2])


def test_numbers_of_any_type_are_taken_as_doubles():
    X, y = load_data("iris")
    ref = kelvara.MetricLearner(gamma=1.0, count=30, random_state=7, n_components=3).fit(X, y)
    typed = kelvara.MetricLearner(gamma=np.int32(1), count=np.uint16(30),
                                  random_state=np.int8(7), n_components=np.float32(3)).fit(X, y)
    assert np.array_equal(ref.B_, typed.B_)
    assert np.array_equal(ref.constraints_, typed.constraints_)
    # Integer seeds are reduced as doubles: 2**64 - 1 is the seed 2.0**64.
    a = kelvara.MetricLearner(count=30, random_state=np.uint64(2 ** 64 - 1)).fit(X, y)
    b = kelvara.MetricLearner(count=30, random_state=2.0 ** 64).fit(X, y)
    assert np.array_equal(a.constraints_, b.constraints_)


def test_docstring_examples_run():
    import kelvara._estimator
    import kelvara._learn
    for module in (kelvara._learn, kelvara._estimator):
        failed, attempted = doctest.testmod(module)
        assert attempted > 0 and failed == 0


def test_readme_example_runs():
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = readme[readme.index("## Python"):]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    exec(compile(code, "README.md", "exec"), {})


# ---- The same model at any n_jobs ----

def _with_copies(X, y):
    # 30 points twice over, the copies partly labelled otherwise: copies of one
    # point are never paired, whatever their labels and rows of G.
    return np.vstack([X, X[:30]]), np.concatenate([y, (y[:30] + np.arange(30) % 2) % 3])


def _with_constant_features(X, y):
    # 0.1 in every row (its deviation 1.5e-17 is rounding), and 1e6 with
    # changes below n*eps(1e6): only centred by the standardisation.
    k = np.arange(X.shape[0])
    return np.column_stack([X, np.full(X.shape[0], 0.1), 1e6 + 1e-10 * (k % 3)]), y


def _noise_features(X, y):
    # Three classes apart in 2 features beside 8 features of noise of a larger
    # scale (fixed seed): the data set where a large gamma wins.
    rng = np.random.RandomState(4)
    labels = np.repeat([0.0, 1.0, 2.0], 40)
    centres = np.array([[0.0, 0.0], [2.5, 0.0], [0.0, 2.5]])
    informative = centres[labels.astype(int)] + rng.randn(labels.size, 2)
    return np.column_stack([informative, 3 * rng.randn(labels.size, 8)]), labels


def _subset(step):
    def every(X, y):
        return X[::step], y[::step]
    return every


def _with_offset(X, y):
    # A large constant offset: the linear factor is taken about the mean.
    return X + np.array([0, 0, 1e6, 0]), y


CASES = [
    ("iris", None, {}),
    ("wine", None, {"standardize": True, "gamma": 1.0}),
    ("iris", None, {"kernel": "rbf", "n_components": 30, "random_state": 5, "count": 300}),
    ("wine", None, {"kernel": "poly", "standardize": True, "n_components": 25,
                    "percentiles": (10, 90)}),
    ("wine", None, {"kernel": "poly", "standardize": True, "degree": 3, "offset": 2,
                    "n_components": 20}),
    ("iris", None, {"bounds": (0.5, 4.0), "sigma": 1.5, "kernel": "rbf", "n_components": 15}),
    ("digits", None, {}),
    # The RBF width from the median distance: over all pairs (n <= 316) and
    # over the seeded sample of pairs.
    ("iris", None, {"kernel": "rbf"}),
    ("cancer", None, {"standardize": True, "kernel": "rbf"}),
    ("digits", None, {"kernel": "rbf", "n_components": 40}),
    ("iris", _with_offset, {}),
    ("iris", _with_copies, {"count": 2000, "max_iter": 20000}),
    ("iris", _with_copies, {"kernel": "rbf", "count": 2000, "max_iter": 20000}),
    ("wine", _with_constant_features, {"standardize": True}),
    ("wine", None, {"gamma": "auto", "standardize": "auto", "max_iter": None, "count": None}),
    # Every default decided from the data (standardize, gamma, count,
    # max_iters); the first rows (Iris, Digits) do so too.
    ("wine", None, {}),
    ("cancer", _subset(2), {}),
    ("iris", _noise_features, {}),
    ("cancer", _subset(3), {"kernel": "rbf", "n_components": 30}),
    # The caller's own pairs beside labels: the inner fits draw pairs from the
    # labels, max_iters counts the caller's pairs; without labels gamma is 0.1.
    ("wine", None, {"pairs": "drawn"}),
    ("iris", _noise_features, {"pairs": "drawn", "no_labels": True}),
    # Seeds of any numeric type, taken as doubles.
    ("iris", None, {"random_state": np.int32(7)}),
    ("iris", None, {"random_state": np.uint64(2 ** 64 - 1)}),
    ("iris", None, {"random_state": 2 ** 40 + 3}),
    ("iris", None, {"random_state": -3.5}),
]

def _fitted_bits(model, Xnew):
    parts = [model.B_, model.embedding_, model.constraints_, model.bounds_, model.center_,
             model.scale_, model.transform(Xnew), model.factor_["G"]]
    if hasattr(model, "metric_"):
        parts += [model.metric_, model.components_]
    return [bits(p) for p in parts]


@pytest.mark.filterwarnings("ignore::kelvara.DroppedTraceWarning")
@pytest.mark.filterwarnings("ignore::kelvara.NotConvergedWarning")
@pytest.mark.parametrize("data, change, options", CASES)
def test_the_same_model_at_any_n_jobs(data, change, options):
    X, y = load_data(data)
    if change is not None:
        X, y = change(X, y)
    options = dict(options)
    if options.get("pairs") == "drawn":
        # 300 pairs of the seeded draws, as a caller's own table.
        options["pairs"] = kelvara.MetricLearner(gamma=1.0, standardize=False, count=300,
                                                 random_state=3).fit(X, y).constraints_[:, :3]
        if options.pop("no_labels", False):
            y = None
    Xnew = X[::7] * 1.01 + 0.01
    models = [kelvara.MetricLearner(n_jobs=n_jobs, **options).fit(X, y)
              for n_jobs in (None, 4, -1)]
    first = _fitted_bits(models[0], Xnew)
    for model in models[1:]:
        assert {k: v for k, v in model.options_.items() if k != "n_jobs"} == {
            k: v for k, v in models[0].options_.items() if k != "n_jobs"}
        again = _fitted_bits(model, Xnew)
        assert len(again) == len(first) and all(np.array_equal(a, b)
                                                for a, b in zip(again, first))
    # The training points map to their learnt coordinates; a point alone to its bits.
    model = models[0]
    np.testing.assert_allclose(model.transform(X), model.embedding_, rtol=0,
                               atol=1e-8 * max(np.abs(model.embedding_).max(), 1))
    assert np.array_equal(bits(model.transform(Xnew[:1])), bits(model.transform(Xnew)[:1]))


def _refusal_cases():
    X, y = load_data("iris")
    n = X.shape[0]
    one = np.full(n, np.nan)
    one[0] = 1
    few = np.ones((300, 2))
    few[6] = 2
    # (X, y, MetricLearner's parameters, kelvara_fit's options)
    return [
        (X, X[:, 0] + 0.001 * np.arange(n), {}, ""),
        (X, np.full(n, np.nan), {}, ""),
        (X, one, {}, ""),
        (X, np.where(np.arange(n) == 3, np.inf, y), {}, ""),
        (np.zeros((n, 4)), y, {}, ""),
        (X * 1e-170, y, {"standardize": False}, ", 'Standardize', false"),
        (X * 1e154, y, {"standardize": False}, ", 'Standardize', false"),
        (np.ones((10, 2)), np.repeat([1.0, 2.0], 5), {}, ""),
        (np.ones((10, 2)), np.repeat([1.0, 2.0], 5), {"kernel": "poly"}, ", 'Kernel', 'poly'"),
        (few, np.ones(300), {"count": 50000}, ", 'Count', 5e4"),
        (X, y, {"gamma": 1.0, "bounds": (1e-300, 1e300)},
         ", 'Gamma', 1, 'Bounds', [1e-300 1e300]"),
        (X, y, {"gamma": 1e10, "bounds": (1e-10, 1e10)}, ", 'Gamma', 1e10, 'Bounds', [1e-10 1e10]"),
        (X[:10], y[:10], {"kernel": "poly", "offset": -50, "n_components": 10, "factor_tol": 0},
         ", 'Kernel', 'poly', 'Offset', -50, 'Rank', 10, 'Tol', 0"),
        (X, y, {"count": 1e9}, ", 'Count', 1e9"),
        (X, y, {"max_iter": np.inf, "tol": 0, "factor_tol": None},
         ", 'MaxIters', Inf, 'Thresh', 0"),
        (X, y, {"kernel": "poly", "degree": 0.5, "offset": -100},
         ", 'Kernel', 'poly', 'Degree', 0.5, 'Offset', -100"),
        (X, y, {"random_state": np.nan}, ", 'Seed', NaN"),
        (X, None, {"pairs": [[0, 0, 1]]}, ", 'Pairs', [1 1 1]"),
        (X, None, {"pairs": [[0, 1, 0]]}, ", 'Pairs', [1 2 0]"),
        (X, None, {"pairs": [[0, n, 1]]}, ", 'Pairs', [1 n+1 1]"),
        (X, None, {"pairs": [[101, 142, 1]]}, ", 'Pairs', [102 143 1]"),
        (X, None, {"pairs": [[0, 1, 1, -3]]}, ", 'Pairs', [1 2 1 -3]"),
    ]


@needs_octave
def test_the_toolbox_refusals():
    # Every case refused by both, with one identifier; Python's message names
    # MetricLearner and its own parameters.
    cases = _refusal_cases()
    arrays, calls, python = {}, [], []
    for k, (X, y, params, options) in enumerate(cases):
        arrays[f"X{k}"] = X
        labels = "[]"
        if y is not None:
            arrays[f"y{k}"] = y
            labels = f"y{k}"
        calls.append(f"n = rows(X{k}); try, kelvara_fit(X{k}, {labels}{options}); "
                     "ids{end+1} = 'none'; "
                     f"catch err, ids{{end+1}} = err.identifier; end")
        with pytest.raises(kelvara.KelvaraError) as refused:
            kelvara.MetricLearner(**params).fit(X, y)
        assert str(refused.value).startswith("MetricLearner: ")
        assert "kelvara_" not in str(refused.value)
        python.append(refused.value.identifier)
    results, _ = run_octave("ids = {}; " + "\n".join(calls) + "\nids = double(strjoin(ids, ' '));",
                            arrays, ["ids"], paths=[os.path.join(SOURCE_DIR, "toolbox")])
    toolbox = "".join(map(chr, results["ids"].ravel().astype(int))).split(" ")
    assert python == toolbox


# ---- Ctrl-C ----

INTERRUPT_FIT = r"""
import os, sys, time, warnings
import numpy as np
import kelvara
rng = np.random.default_rng(4)
X = rng.standard_normal((3000, 10))
y = (X[:, 0] > 0).astype(float) + (X[:, 1] > 0)
long = {
    # The projections, and the inner fits of gamma 'auto' on threads.
    "projections": dict(gamma=1.0, standardize=False, count=20000, tol=1e-300, factor_tol=None,
                        max_iter=2e9, n_jobs=4),
    "inner fits": dict(standardize=False, count=200000, tol=1e-300, factor_tol=None,
                       max_iter=2e9, n_jobs=4),
}
small = lambda: kelvara.MetricLearner(gamma=1.0, standardize=False, count=300,
                                      n_jobs=4).fit(X[:400], y[:400]).B_
def tasks():
    return len(os.listdir("/proc/self/task"))
first, before = small(), tasks()
for name in sys.argv[1:]:
    print("running", flush=True)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            kelvara.MetricLearner(**long[name]).fit(X, y)
        print("not interrupted", flush=True)
        sys.exit(1)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), tasks() - before, flush=True)
same = np.array_equal(first.view(np.uint64), small().view(np.uint64))
print("same bits" if same else "other bits", flush=True)
"""


def test_ctrl_c_ends_a_fit_and_leaves_no_thread():
    stages = ["projections", "inner fits"] * 2
    delays, rest, last = interrupt_child(INTERRUPT_FIT, stages, len(stages), 1.0)
    assert [words[0] for words in rest] == ["0"] * len(stages)
    assert last == "same bits"
    assert max(delays) < 0.5, delays


@pytest.mark.parametrize("edit, field", [
    (lambda F: F.update(kernel="poly"), "another kernel"),
    (lambda F: F.update(center=F["center"] + 1.0), "another kernel, centre"),
    (lambda F: F.update(points=F["points"] + 0.5), "points"),
])
def test_a_model_edited_by_hand_is_refused_not_mapped(edit, field):
    # The factor no longer gives its own kernel's values at its pivots.
    X, y = load_iris(return_X_y=True)
    learner = kelvara.MetricLearner(gamma=1.0, standardize=False).fit(X, y)
    edit(learner.factor_)
    with pytest.raises(kelvara.KelvaraError) as refused:
        learner.transform(X[:3])
    assert refused.value.identifier == "kelvara:badModel"
    assert str(refused.value).startswith("MetricLearner: the model is not a fitted model")
    assert field in str(refused.value)
