"""kelvara.PairsMetricLearner (a metric learnt from pairs of points given as
points) and the learnt metric as a callable distance (get_metric)."""

import copy
import doctest
import os
import pickle
import re
import warnings

import numpy as np
import pytest
from sklearn.base import clone, is_classifier
from sklearn.cluster import DBSCAN
from sklearn.model_selection import GridSearchCV, StratifiedKFold, cross_val_score
from sklearn.neighbors import NearestNeighbors
from sklearn.utils import estimator_checks

import kelvara
from kelvara._metric import row_distances
from kelvara._pairs import best_threshold
from conftest import SOURCE_DIR, bits, load_data


def labelled_pairs(name, m=300, seed=0):
    """m seeded pairs of a data set's distinct points, +1 when they share a
    class, and the points and labels."""
    X, y = load_data(name)
    rng = np.random.default_rng(seed)
    i, j = rng.integers(0, X.shape[0], (2, m))
    keep = np.any(X[i] != X[j], axis=1)
    i, j = i[keep], j[keep]
    return np.stack([X[i], X[j]], axis=1), np.where(y[i] == y[j], 1, -1), X


IRIS_PAIRS, IRIS_SIMILAR, IRIS = labelled_pairs("iris")
WINE_PAIRS, WINE_SIMILAR, WINE = labelled_pairs("wine")


def fitted(**options):
    return kelvara.PairsMetricLearner(**{"gamma": 1.0, **options}).fit(IRIS_PAIRS, IRIS_SIMILAR)


# ---- Learning from the pairs' points ----

def test_the_learner_is_a_metric_learner_on_the_pairs_distinct_points():
    # Pairs that share points, copies of a pair, and -0.0 beside 0.0: the
    # distinct points are the training points, the pairs their own pairs.
    base = IRIS_PAIRS[:60].copy()
    base[0, 0, 1] = 0.0
    negative = base[:1].copy()
    negative[0, 0, 1] = -0.0
    P = np.concatenate([base, base[:5, ::-1], negative])
    y = np.concatenate([IRIS_SIMILAR[:60], IRIS_SIMILAR[:5], IRIS_SIMILAR[:1]])
    model = kelvara.PairsMetricLearner(gamma=1.0).fit(P, y)
    points, rows = np.unique(P.reshape(-1, 4) + 0.0, axis=0, return_inverse=True)
    assert model.learner_.embedding_.shape[0] == points.shape[0] < 2 * 60
    own = np.column_stack([rows.reshape(-1, 2), y]).astype(float)
    direct = kelvara.MetricLearner(gamma=1.0, standardize=False, pairs=own).fit(points)
    assert np.array_equal(bits(model.learner_.B_), bits(direct.B_))
    assert np.array_equal(model.learner_.constraints_, direct.constraints_)
    # A pair and its reverse, and a point and its -0.0 copy, are one distance.
    d = model.pair_distance(P)
    assert np.array_equal(bits(d[:5]), bits(d[60:65]))
    assert bits(d[0]) == bits(d[-1])
    # The distances are those of the points' images.
    Z = model.transform(points)
    assert np.array_equal(bits(d), bits(row_distances(Z[rows[0::2]], Z[rows[1::2]])))


def test_the_defaults_are_those_of_a_fit_of_pairs_without_labels():
    # MetricLearner's 'auto' has no labels for its inner search: gamma 0.1,
    # the features as given.
    auto = kelvara.PairsMetricLearner(gamma="auto", standardize="auto").fit(IRIS_PAIRS,
                                                                           IRIS_SIMILAR)
    plain = kelvara.PairsMetricLearner().fit(IRIS_PAIRS, IRIS_SIMILAR)
    assert (plain.learner_.options_["gamma"], plain.learner_.options_["standardize"]) == (0.1,
                                                                                         False)
    assert np.array_equal(bits(auto.learner_.B_), bits(plain.learner_.B_))
    assert auto.threshold_ == plain.threshold_


# Distances, labels, the threshold chosen: midpoints of the best gap, half
# the smallest or twice the largest at the ends, the smallest of the best.
THRESHOLDS = {
    "separable": ([4, 1, 5, 2], [-1, 1, -1, 1], 3.0),
    "all similar": ([1, 2], [1, 1], 4.0),
    "all dissimilar": ([1, 2], [-1, -1], 0.5),
    "overlapping, two equally good": ([1, 2, 3, 4], [1, -1, 1, -1], 1.5),
    "tied distances of both labels": ([1, 1, 1, 3], [1, 1, -1, -1], 2.0),
    "zero distances": ([0, 0, 2], [-1, 1, -1], 0.0),
    "one pair": ([0.25], [1], 0.5),
}


@pytest.mark.parametrize("distances, y, expected", THRESHOLDS.values(), ids=THRESHOLDS.keys())
def test_the_threshold_gets_the_most_training_pairs_right(distances, y, expected):
    d, y = np.array(distances, dtype=float), np.array(y, dtype=float)
    assert best_threshold(d, y) == expected
    # No cut does better: every threshold between and beyond the distances.
    cuts = np.concatenate([[-1.0], d, d + 1e-9])
    best = max(np.sum(np.where(d <= t, 1, -1) == y) for t in cuts)
    assert np.sum(np.where(d <= expected, 1, -1) == y) == best


@pytest.mark.parametrize("name, pairs, similar, options", [
    ("iris", IRIS_PAIRS, IRIS_SIMILAR, dict(gamma=1.0)),
    ("wine, standardised", WINE_PAIRS, WINE_SIMILAR, dict(gamma=1.0, standardize=True)),
    ("iris, rbf", IRIS_PAIRS, IRIS_SIMILAR, dict(gamma=1.0, kernel="rbf", n_components=20)),
])
def test_predict_score_and_the_scores_agree_with_the_threshold(name, pairs, similar, options):
    model = kelvara.PairsMetricLearner(**options).fit(pairs, similar)
    d = model.pair_distance(pairs)
    assert np.all(d >= 0) and np.all(np.isfinite(d))
    assert np.array_equal(bits(model.pair_score(pairs)), bits(-d))
    assert np.array_equal(bits(model.decision_function(pairs)), bits(-d))
    predicted = model.predict(pairs)
    assert predicted.dtype.kind == "i" and set(np.unique(predicted)) <= {-1, 1}
    assert np.array_equal(predicted, np.where(d <= model.threshold_, 1, -1))
    # The training accuracy is the best any threshold gives on these distances.
    best = max(np.mean(np.where(d <= t, 1, -1) == similar) for t in np.concatenate([[-1.0], d]))
    assert model.score(pairs, similar) == best
    assert list(model.classes_) == [-1, 1]
    # Lists of lists and float32 points are the same pairs.
    assert np.array_equal(model.predict(pairs.tolist()), predicted)
    assert np.allclose(model.pair_distance(pairs.astype(np.float32)), d, rtol=1e-5)


# ---- In scikit-learn's model selection ----

def euclidean_scores(pairs, similar, cv):
    """The held-out accuracy of a threshold on the Euclidean distance, chosen
    on each split's training pairs as the learner chooses its own."""
    d = np.sqrt(((pairs[:, 0] - pairs[:, 1]) ** 2).sum(axis=1))
    scores = []
    for train, test in cv.split(pairs, similar):
        t = best_threshold(d[train], similar[train])
        scores.append(np.mean(np.where(d[test] <= t, 1, -1) == similar[test]))
    return np.array(scores)


@pytest.mark.parametrize("pairs, similar, options", [
    (IRIS_PAIRS, IRIS_SIMILAR, dict(gamma=1.0)),
    (WINE_PAIRS, WINE_SIMILAR, dict(gamma=1.0, standardize=True)),
], ids=["iris", "wine, standardised"])
def test_cross_validation_splits_pairs_and_beats_the_euclidean_threshold(pairs, similar,
                                                                         options):
    cv = StratifiedKFold(3, shuffle=True, random_state=0)
    learner = kelvara.PairsMetricLearner(**options)
    scores = cross_val_score(learner, pairs, similar, cv=cv, error_score="raise")
    # Each split's score is the learner fitted on its training pairs.
    train, test = next(cv.split(pairs, similar))
    alone = clone(learner).fit(pairs[train], similar[train])
    assert scores[0] == alone.score(pairs[test], similar[test])
    assert scores.mean() > euclidean_scores(pairs, similar, cv).mean() + 0.02
    assert scores.min() > 0.85
    # A scorer of a binary classifier ranks the pairs by decision_function.
    auc = cross_val_score(learner, pairs, similar, cv=cv, scoring="roc_auc",
                          error_score="raise")
    assert auc.min() > 0.9


def test_grid_search_over_gamma_refits_the_best():
    grid = [0.01, 0.1, 1.0, 10.0]
    search = GridSearchCV(kelvara.PairsMetricLearner(), {"gamma": grid},
                          cv=StratifiedKFold(3, shuffle=True, random_state=1),
                          error_score="raise")
    search.fit(IRIS_PAIRS, IRIS_SIMILAR)
    assert search.best_params_["gamma"] in grid
    # The smallest gamma trusts the starting metric most and scores worst here.
    assert search.best_params_["gamma"] != 0.01
    refit = kelvara.PairsMetricLearner(gamma=search.best_params_["gamma"]).fit(IRIS_PAIRS,
                                                                               IRIS_SIMILAR)
    best = search.best_estimator_
    assert np.array_equal(bits(best.learner_.B_), bits(refit.learner_.B_))
    assert best.threshold_ == refit.threshold_
    assert search.score(IRIS_PAIRS, IRIS_SIMILAR) == refit.score(IRIS_PAIRS, IRIS_SIMILAR)


@pytest.mark.parametrize("check", [
    estimator_checks.check_no_attributes_set_in_init,
    estimator_checks.check_get_params_invariance,
    estimator_checks.check_set_params,
], ids=lambda check: check.__name__)
def test_the_scikit_learn_checks_that_take_no_data(check):
    # scikit-learn's other checks fit 2-D points, which pairs are not.
    check("PairsMetricLearner", kelvara.PairsMetricLearner())


def test_parameters_clone_and_pickle():
    estimator_checks.check_parameters_default_constructible("PairsMetricLearner",
                                                            kelvara.PairsMetricLearner())
    assert is_classifier(kelvara.PairsMetricLearner())
    learner = kelvara.PairsMetricLearner(gamma=0.5, kernel="rbf", n_components=20, percentiles=(10, 90))
    params = learner.get_params()
    assert clone(learner).get_params() == params
    assert set(params) == {"gamma", "tol", "max_iter", "standardize", "kernel", "sigma",
                           "degree", "offset", "n_components", "factor_tol", "percentiles",
                           "bounds", "verbose", "n_jobs"}
    # MetricLearner's parameters, by the same names and, but for gamma and
    # standardize, the same defaults; tol is the threshold from the start (no
    # earlier meaning to keep), so its default is the threshold's own.
    ours, inner = kelvara.PairsMetricLearner().get_params(), kelvara.MetricLearner().get_params()
    own = ("gamma", "standardize", "tol", "factor_tol")
    assert {k: ours[k] for k in own} == {"gamma": 0.1, "standardize": False, "tol": 1e-2,
                                         "factor_tol": None}
    assert {k: v for k, v in ours.items() if k not in own} == {
        k: inner[k] for k in ours if k not in own}
    model = learner.fit(IRIS_PAIRS, IRIS_SIMILAR)
    again = pickle.loads(pickle.dumps(model))
    assert again.threshold_ == model.threshold_
    assert np.array_equal(bits(again.pair_distance(IRIS_PAIRS)),
                          bits(model.pair_distance(IRIS_PAIRS)))
    assert np.array_equal(again.predict(IRIS_PAIRS), model.predict(IRIS_PAIRS))
    # The pickle is the model, not the training points' images.
    assert getattr(again.learner_, "embedding_", None) is None


def test_the_same_model_at_any_n_jobs():
    models = [kelvara.PairsMetricLearner(gamma=1.0, kernel="rbf", n_components=20, n_jobs=n).fit(
        WINE_PAIRS, WINE_SIMILAR) for n in (None, 4, -1)]
    first = models[0]
    for model in models[1:]:
        assert np.array_equal(bits(model.learner_.B_), bits(first.learner_.B_))
        assert model.threshold_ == first.threshold_
        assert np.array_equal(bits(model.pair_distance(WINE_PAIRS)),
                              bits(first.pair_distance(WINE_PAIRS)))


# ---- The learnt metric as a callable distance ----

def metric_models():
    """(name, fitted model, its points): MetricLearner of the linear and RBF
    kernels, and the pairs learner."""
    X, y = load_data("wine")
    return [
        ("MetricLearner, linear", kelvara.MetricLearner(gamma=1.0).fit(IRIS, load_data("iris")[1]),
         IRIS),
        ("MetricLearner, rbf", kelvara.MetricLearner(gamma=1.0, kernel="rbf", n_components=20,
                                                     standardize=True).fit(X, y), X),
        ("PairsMetricLearner", fitted(), IRIS),
    ]


METRIC_MODELS = metric_models()
METRIC_IDS = [name for name, _, _ in METRIC_MODELS]


@pytest.mark.parametrize("name, model, X", METRIC_MODELS, ids=METRIC_IDS)
def test_the_metric_is_the_distance_of_the_transformed_points(name, model, X):
    d = model.get_metric()
    Z = model.transform(X)
    rng = np.random.default_rng(5)
    for a, b in rng.integers(0, X.shape[0], (40, 2)):
        expected = np.linalg.norm(Z[a] - Z[b])
        assert d(X[a], X[b]) == pytest.approx(expected, rel=1e-12, abs=1e-12)
        assert d(X[a], X[b]) == d(X[b], X[a])
    assert d(X[3], X[3]) == 0.0
    # Lists and integer points are points too.
    assert d(list(X[0]), X[1]) == d(X[0], X[1])
    assert d(np.zeros(X.shape[1], dtype=int), X[1]) == d(np.zeros(X.shape[1]), X[1])
    if name == "PairsMetricLearner":
        pairs = np.stack([X[:20], X[20:40]], axis=1)
        assert np.array_equal(bits(model.pair_distance(pairs)),
                              bits([d(u, v) for u, v in pairs]))


@pytest.mark.parametrize("name, model, X", METRIC_MODELS, ids=METRIC_IDS)
def test_the_metric_in_scikit_learns_neighbours_and_clustering(name, model, X):
    d = model.get_metric()
    points, queries = X[::3], X[1::7]
    Z, Zq = model.transform(points), model.transform(queries)
    reference = NearestNeighbors(n_neighbors=5).fit(Z).kneighbors(Zq)
    for algorithm in ("auto", "brute"):
        found = NearestNeighbors(n_neighbors=5, metric=d, algorithm=algorithm).fit(
            points).kneighbors(queries)
        assert np.array_equal(found[1], reference[1])
        exact = np.linalg.norm(Zq[:, None, :] - Z[found[1]], axis=2)
        assert np.allclose(found[0], exact, rtol=1e-12, atol=1e-12)
    # DBSCAN at the median distance to the fifth neighbour.
    eps = float(np.median(reference[0][:, -1]))
    clusters = DBSCAN(eps=eps, min_samples=4, metric=d).fit(points).labels_
    assert np.array_equal(clusters, DBSCAN(eps=eps, min_samples=4).fit(Z).labels_)
    assert len(set(clusters) - {-1}) >= 2


def test_the_metric_keeps_its_model_and_pickles():
    model = fitted()
    d = model.get_metric()
    before = d(IRIS[0], IRIS[60])
    # A refit of the learner leaves the distance made before it as it was.
    model.set_params(gamma=0.01).fit(IRIS_PAIRS, IRIS_SIMILAR)
    assert d(IRIS[0], IRIS[60]) == before
    assert model.get_metric()(IRIS[0], IRIS[60]) != before
    again = pickle.loads(pickle.dumps(d))
    assert again(IRIS[0], IRIS[60]) == before
    with pytest.raises(Exception, match="not fitted"):
        kelvara.MetricLearner().get_metric()
    with pytest.raises(Exception, match="not fitted"):
        kelvara.PairsMetricLearner().get_metric()


METRIC_REFUSALS = {
    "too short": (np.zeros(3), np.zeros(4), "kelvara:badArgument", "u must be one point"),
    "2-D": (np.zeros((1, 4)), np.zeros(4), "kelvara:badArgument", "shape (1, 4)"),
    "text": (np.zeros(4), np.array(list("abcd")), "kelvara:badArgument", "v must be"),
    "complex": (np.zeros(4, dtype=complex), np.zeros(4), "kelvara:badArgument", "complex"),
    "NaN": (np.zeros(4), np.array([0, np.nan, 0, 0]), "kelvara:badData", "v holds"),
}


@pytest.mark.parametrize("u, v, identifier, words", METRIC_REFUSALS.values(),
                         ids=METRIC_REFUSALS.keys())
def test_the_metric_refuses_what_is_not_two_points(u, v, identifier, words):
    for name, model in (("MetricLearner", METRIC_MODELS[0][1]),
                        ("PairsMetricLearner", METRIC_MODELS[2][1])):
        with pytest.raises(kelvara.KelvaraError) as refused:
            model.get_metric()(u, v)
        assert refused.value.identifier == identifier
        assert str(refused.value).startswith(f"{name} distance: ")
        assert words in str(refused.value)


# ---- Refusals ----

def with_point(pairs, k, side, value):
    P = np.array(pairs, dtype=float)
    P[k, side] = value
    return P


P6, Y6 = IRIS_PAIRS[:6], IRIS_SIMILAR[:6]
ragged = [[[1.0, 2.0], [3.0, 4.0]], [[1.0, 2.0], [3.0]]]
# The call, the identifier, words of the message.
FIT_REFUSALS = {
    "pairs of rows": ((P6[:, 0], Y6), "kelvara:badPairs", "shape (m, 2, n_features)"),
    "triples": ((np.concatenate([P6, P6[:, :1]], axis=1), Y6), "kelvara:badPairs",
                "not of shape (6, 3, 4)"),
    "no pairs": ((P6[:0], Y6[:0]), "kelvara:badPairs", "not of shape (0, 2, 4)"),
    "no features": ((np.zeros((6, 2, 0)), Y6), "kelvara:badPairs", "n_features at least 1"),
    "uneven lengths": ((ragged, [1, -1]), "kelvara:badPairs", "uneven lengths"),
    "complex": ((P6 + 1j, Y6), "kelvara:badPairs", "real numbers, not complex128"),
    "text": ((P6.astype(str), Y6), "kelvara:badPairs", "real numbers"),
    "NaN": ((with_point(P6, 4, 1, np.nan), Y6), "kelvara:badData", "the first in pair 4"),
    "Inf": ((with_point(P6, 2, 0, np.inf), Y6), "kelvara:badData", "not finite"),
    "one point twice": ((with_point(P6, 3, 1, P6[3, 0]), Y6), "kelvara:badPairs",
                        "pair 3 is one point twice"),
    "0.0 and -0.0": ((np.array([[[0.0, 1.0], [-0.0, 1.0]], [[0.0, 1.0], [2.0, 1.0]]]), [1, -1]),
                     "kelvara:badPairs", "pair 0 is one point twice"),
    "labels 1 and 0": ((P6, np.where(Y6 > 0, 1, 0)), "kelvara:badPairs", "2 * y - 1"),
    "labels 2": ((P6, np.where(Y6 > 0, 2, -1)), "kelvara:badPairs", "not 2"),
    "text labels": ((P6, np.array(["same"] * 6)), "kelvara:badPairs", "not 'same' (pair 0)"),
    "bool labels": ((P6, Y6 > 0), "kelvara:badPairs", "+1 (similar) or -1"),
    "NaN label": ((P6, np.where(np.arange(6) == 5, np.nan, Y6)), "kelvara:badPairs", "pair 5"),
    "labels too few": ((P6, Y6[:5]), "kelvara:badPairs", "one label per pair (6)"),
    "labels 2-D": ((P6, np.ones((6, 2))), "kelvara:badPairs", "shape (6, 2)"),
    "no labels": ((P6, None), "kelvara:badPairs", "requires y to be passed"),
}


@pytest.mark.parametrize("args, identifier, words", FIT_REFUSALS.values(),
                         ids=FIT_REFUSALS.keys())
def test_fit_refuses_bad_pairs_before_any_work(args, identifier, words):
    kept = copy.deepcopy(args)
    learner = kelvara.PairsMetricLearner()
    with pytest.raises(kelvara.KelvaraError) as refused:
        learner.fit(*args)
    assert refused.value.identifier == identifier
    message = str(refused.value)
    assert message.startswith("PairsMetricLearner: ") and words in message, message
    assert not hasattr(learner, "learner_")
    for given, before in zip(args, kept):
        if isinstance(given, np.ndarray):
            assert np.array_equal(given, before, equal_nan=given.dtype.kind in "fc")


MODEL = fitted()
# What a fitted learner refuses of new pairs: the method, its arguments.
USE_REFUSALS = {
    "predict, points of 3 features": (
        "predict", (IRIS_PAIRS[:, :, :3],), "kelvara:badPairs",
        "have 3 features, but this learner was fitted on points of 4"),
    "pair_distance, rows": ("pair_distance", (IRIS,), "kelvara:badPairs", "shape (m, 2"),
    "decision_function, NaN": ("decision_function", (with_point(P6, 1, 1, np.nan),),
                               "kelvara:badData", "pair 1"),
    "score, labels 0": ("score", (P6, np.zeros(6)), "kelvara:badPairs", "2 * y - 1"),
    "score, too many labels": ("score", (P6, np.ones(7)), "kelvara:badPairs",
                               "one label per pair (6)"),
}


@pytest.mark.parametrize("method, args, identifier, words", USE_REFUSALS.values(),
                         ids=USE_REFUSALS.keys())
def test_a_fitted_learner_refuses_bad_pairs(method, args, identifier, words):
    with pytest.raises(kelvara.KelvaraError) as refused:
        getattr(MODEL, method)(*args)
    assert refused.value.identifier == identifier
    assert str(refused.value).startswith("PairsMetricLearner: ")
    assert words in str(refused.value)


INNER_REFUSALS = {
    "gamma": (dict(gamma=-1.0), IRIS_PAIRS, "kelvara:badOption", "gamma must be"),
    "percentiles": (dict(percentiles=(5, 200)), IRIS_PAIRS, "kelvara:badOption",
                    "percentiles must be"),
    "points beyond double": (dict(), IRIS_PAIRS * 1e200, "kelvara:badScale",
                             "Here X is the pairs' distinct points"),
}


@pytest.mark.parametrize("options, pairs, identifier, words", INNER_REFUSALS.values(),
                         ids=INNER_REFUSALS.keys())
def test_the_metric_learners_refusals_speak_of_the_pairs_learner(options, pairs, identifier,
                                                                 words):
    with pytest.raises(kelvara.KelvaraError) as refused:
        kelvara.PairsMetricLearner(**options).fit(pairs, IRIS_SIMILAR)
    message = str(refused.value)
    assert refused.value.identifier == identifier
    assert message.startswith("PairsMetricLearner: ") and words in message, message
    assert "MetricLearner:" not in message.replace("PairsMetricLearner:", "")


def test_warnings_speak_of_the_pairs_learner_at_the_callers_line():
    # The call on one line: the warning must name that line of this file.
    call = lambda: kelvara.PairsMetricLearner(max_iter=10).fit(IRIS_PAIRS, IRIS_SIMILAR)  # noqa
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call()
    ours = [w for w in caught if issubclass(w.category, kelvara.KelvaraWarning)]
    assert [w.category for w in ours] == [kelvara.NotConvergedWarning]
    assert str(ours[0].message).startswith("PairsMetricLearner: the run stopped")
    assert (ours[0].filename, ours[0].lineno) == (__file__, call.__code__.co_firstlineno)
    # Outside the pairs learner, MetricLearner's own words again.
    with pytest.warns(kelvara.NotConvergedWarning, match="^MetricLearner: "):
        kelvara.MetricLearner(max_iter=10, gamma=1.0, standardize=True).fit(*load_data("iris"))


# ---- The examples ----

def test_the_docstring_and_readme_examples_run():
    import kelvara._pairs
    failed, attempted = doctest.testmod(kelvara._pairs)
    assert attempted > 0 and failed == 0
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        section = f.read().split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    blocks = [b for b in re.findall(r"```python\n(.*?)```", section, re.S)
              if "PairsMetricLearner" in b]
    assert len(blocks) == 1
    exec(compile(blocks[0], "README.md", "exec"), {})
