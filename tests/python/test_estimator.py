"""kelvara.MetricLearner: scikit-learn's checks, pipelines and searches, and the
same model as the toolbox's kelvara_fit."""

import doctest
import os
import re

import numpy as np
import pytest
from sklearn.model_selection import GridSearchCV, StratifiedKFold
from sklearn.neighbors import KNeighborsClassifier
from sklearn.pipeline import Pipeline
from sklearn.utils.estimator_checks import parametrize_with_checks

import kelvara
from conftest import OCTAVE_DIR, SOURCE_DIR, load_data, needs_octave, run_octave


@parametrize_with_checks([kelvara.MetricLearner(),
                          kelvara.MetricLearner(kernel="rbf", standardize=True, rank=10)])
def test_scikit_learn_estimator_checks(estimator, check):
    check(estimator)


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


def test_training_points_map_to_the_learnt_factor():
    X, y = load_data("iris")
    for kernel in ("linear", "rbf", "poly"):
        model = kelvara.MetricLearner(kernel=kernel, standardize=True, rank=20).fit(X, y)
        np.testing.assert_allclose(model.transform(X), model.embedding_, rtol=0, atol=1e-8)


@pytest.mark.parametrize("option, value", [
    ("gamma", 0), ("gamma", -1.0), ("gamma", np.inf), ("gamma", "fast"),
    ("thresh", np.nan), ("max_iters", -1), ("kernel", "rbff"), ("kernel", 3),
    ("sigma", 0), ("degree", -2), ("offset", np.nan), ("rank", 2.5), ("rank", 0),
    ("tol", -1), ("count", 0), ("count", 1.5), ("percentiles", (5, 120)),
    ("percentiles", (5,)), ("bounds", (1, 0)), ("bounds", (1, np.inf)), ("verbose", -1),
    ("standardize", "yes"),
])
def test_bad_options_are_refused_before_any_work(option, value):
    X, y = load_data("iris")
    with pytest.raises(kelvara.KelvaraError) as refused:
        kelvara.MetricLearner(**{option: value}).fit(X, y)
    assert refused.value.identifier == "kelvara:badOption"
    assert str(refused.value).startswith("MetricLearner: " + option)


def test_a_callable_kernel_gives_the_named_kernels_model():
    X, y = load_data("iris")

    def rbf(A, B):
        D = (A ** 2).sum(axis=1)[:, None] + (B ** 2).sum(axis=1)[None, :] - 2 * (A @ B.T)
        return np.exp(-np.maximum(D, 0) / (2 * 1.5 ** 2))

    named = kelvara.MetricLearner(kernel="rbf", sigma=1.5, rank=20).fit(X, y)
    given = kelvara.MetricLearner(kernel=rbf, rank=20).fit(X, y)
    assert np.array_equal(named.constraints_, given.constraints_)
    assert np.array_equal(named.B_, given.B_)
    np.testing.assert_array_equal(named.transform(X[:5]), given.transform(X[:5]))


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


@pytest.mark.filterwarnings("ignore::kelvara.NotConvergedWarning")
@pytest.mark.parametrize("verbose, progress, stop", [(0, False, False), (1, False, True),
                                                     (2, True, True)])
def test_verbose_shows_the_projections_text(verbose, progress, stop, capsys):
    X, y = load_data("iris")
    kelvara.MetricLearner(verbose=verbose, count=2000, thresh=1e-9,
                          max_iters=60000).fit(X, y)
    out = capsys.readouterr().out
    assert ("itml iter:" in out) == progress
    assert ("itml converged to tol:" in out) == stop


def test_labels_that_allow_no_pair_are_refused():
    with pytest.raises(kelvara.KelvaraError) as refused:
        kelvara.MetricLearner().fit(np.ones((5, 2)), [0, 0, 1, 1, 1])
    assert refused.value.identifier == "kelvara:noValidPairs"


def test_the_same_seed_gives_the_same_model_and_another_seed_another():
    X, y = load_data("iris")
    a = kelvara.MetricLearner(random_state=7).fit(X, y)
    b = kelvara.MetricLearner(random_state=7).fit(X, y)
    c = kelvara.MetricLearner(random_state=8).fit(X, y)
    assert np.array_equal(a.B_, b.B_) and np.array_equal(a.constraints_, b.constraints_)
    assert not np.array_equal(a.constraints_[:, :2], c.constraints_[:, :2])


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


# ---- The toolbox's model, from Octave ----

CASES = [
    ("iris", {}, {}),
    ("wine", {"standardize": True, "gamma": 1.0},
     {"Standardize": "true", "Gamma": "1.0"}),
    ("iris", {"kernel": "rbf", "rank": 30, "random_state": 5, "count": 300},
     {"Kernel": "'rbf'", "Rank": "30", "Seed": "5", "Count": "300"}),
    ("wine", {"kernel": "poly", "standardize": True, "rank": 25, "percentiles": (10, 90)},
     {"Kernel": "'poly'", "Standardize": "true", "Rank": "25", "Percentiles": "[10 90]"}),
    ("iris", {"bounds": (0.5, 4.0), "sigma": 1.5, "kernel": "rbf", "rank": 15},
     {"Bounds": "[0.5 4.0]", "Sigma": "1.5", "Kernel": "'rbf'", "Rank": "15"}),
    ("digits", {}, {}),
    ("cancer", {"standardize": True, "kernel": "rbf"}, {"Standardize": "true", "Kernel": "'rbf'"}),
]


@needs_octave
@pytest.mark.parametrize("data, python_options, toolbox_options", CASES)
def test_the_same_model_as_the_toolbox(data, python_options, toolbox_options):
    X, y = load_data(data)
    model = kelvara.MetricLearner(**python_options).fit(X, y)
    options = "".join(f", '{k}', {v}" for k, v in toolbox_options.items())
    results, _ = run_octave(
        f"model = kelvara_fit(X, y{options}); B = model.B; C = model.constraints; "
        "pivots = model.factor.pivots(:);",
        {"X": X, "y": y}, ["B", "C", "pivots"], paths=[os.path.join(SOURCE_DIR, "toolbox")])
    C = results["C"].copy()
    C[:, :2] -= 1
    assert np.array_equal(model.constraints_[:, :3], C[:, :3])
    np.testing.assert_allclose(model.constraints_[:, 3], C[:, 3], rtol=1e-12)
    assert np.array_equal(model.factor_["pivots"], results["pivots"].ravel() - 1)
    B = results["B"]
    assert model.B_.shape == B.shape
    assert np.abs(model.B_ - B).max() <= 1e-10 * np.abs(B).max()
