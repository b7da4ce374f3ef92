"""kelvara.KNeighborsClassifier: scikit-learn's checks, the toolbox's vote (a
tie to the nearest neighbour's class) and scores bit for bit, labels of any
type, the same results at any n_jobs, and its refusals."""

import doctest
import os

import numpy as np
import pytest
from sklearn.neighbors import KNeighborsClassifier as ScikitLearnNeighbours
from sklearn.pipeline import make_pipeline
from sklearn.utils.estimator_checks import parametrize_with_checks

import kelvara
from conftest import SOURCE_DIR, bits, load_data, needs_octave, run_octave

TOOLBOX = os.path.join(SOURCE_DIR, "toolbox")


@parametrize_with_checks([kelvara.KNeighborsClassifier(),
                          kelvara.KNeighborsClassifier(n_neighbors=1, n_jobs=-1)])
def test_scikit_learn_estimator_checks(estimator, check):
    check(estimator)


# (training points, labels, queries, k, the toolbox's votes): ties of votes
# and of distances.
VOTES = [
    # 2 against 2: the class of the nearest neighbour, not the lowest label.
    ([0, 1, 3, 4], [1, 2, 2, 1], [1.4, 2.6], 4, [2, 2]),
    ([0, 1, 3, 4], [1, 1, 2, 2], [1.9, 2.1], 4, [1, 2]),
    # 1 against 1 against 1 against 1: the nearest's.
    ([0, 1, 3, 4], [4, 3, 2, 1], [0.2, 3.9], 4, [4, 1]),
    # Equally near training points: the one listed first is the nearer.
    ([1, -1], [7, 8], [0], 1, [7]),
    ([-1, 1, 5, 5], [8, 7, 9, 9], [0], 2, [8]),
    # Fewer training points than k: all of them vote.
    ([0, 1, 5], [1, 2, 2], [0], 10, [2]),
]


@pytest.mark.parametrize("points, labels, queries, k, expected", VOTES)
def test_a_tied_vote_goes_to_the_nearest_neighbours_class(points, labels, queries, k, expected):
    X, Q = np.array(points, float)[:, None], np.array(queries, float)[:, None]
    knn = kelvara.KNeighborsClassifier(n_neighbors=k).fit(X, labels)
    assert knn.predict(Q).tolist() == expected
    # The same labels as text come back as text, in the same vote.
    text = kelvara.KNeighborsClassifier(n_neighbors=k).fit(X, [f"c{v}" for v in labels])
    assert text.predict(Q).tolist() == [f"c{v}" for v in expected]


def test_scores_are_the_shares_of_the_neighbours_and_predict_breaks_their_ties():
    X = np.array([[0.0], [1.0], [3.0], [4.0]])
    knn = kelvara.KNeighborsClassifier(n_neighbors=4).fit(X, ["b", "a", "a", "b"])
    assert knn.classes_.tolist() == ["a", "b"]
    assert knn.predict_proba([[1.4], [9.0]]).tolist() == [[0.5, 0.5], [0.5, 0.5]]
    # Scikit-learn's own classifier takes the lowest label of a tie.
    assert knn.predict([[1.4], [9.0]]).tolist() == ["a", "b"]
    assert ScikitLearnNeighbours(4).fit(X, ["b", "a", "a", "b"]).predict([[9.0]]) == ["a"]
    three = kelvara.KNeighborsClassifier(n_neighbors=3).fit(X, [2, 0, 0, 7])
    assert three.predict_proba([[0.9]]).tolist() == [[2 / 3, 1 / 3, 0.0]]


def test_predict_is_the_largest_score_and_of_tied_ones_the_nearest_neighbours():
    # What scikit-learn's check_classifiers_train asks of predict_proba, but
    # for the ties (its data, at the default n_neighbors).
    from sklearn.datasets import make_blobs
    X, y = make_blobs(n_samples=300, random_state=0)
    knn = kelvara.KNeighborsClassifier().fit(X, y)
    predicted, scores = knn.predict(X), knn.predict_proba(X)
    assert np.mean(predicted == y) > 0.83
    top = scores == scores.max(axis=1, keepdims=True)
    assert np.all(top[np.arange(300), predicted])
    tied = top.sum(axis=1) > 1
    assert np.any(tied)
    assert np.array_equal(np.argmax(scores, axis=1)[~tied], predicted[~tied])
    nearest = y[knn.kneighbors(X, return_distance=False)]
    for i in np.flatnonzero(tied):
        assert predicted[i] == next(c for c in nearest[i] if top[i, c])


def _tied_fixture():
    # Coordinates on a grid of quarters, so that many distances and votes tie.
    rows = np.arange(1, 121)[:, None]
    Z = np.round(np.mod(rows * np.sqrt([2.0, 3.0]), 1) * 8) / 4
    y = np.mod(np.arange(120), 5) + 1.0
    return Z[:80], y[:80], Z[80:]


@needs_octave
def test_votes_and_scores_are_the_toolboxs_bit_for_bit():
    Z, y, Q = _tied_fixture()
    # On the coordinates themselves (kelvara_knn, and the scores of
    # kelvara_predict's call: y is its own class number, 1..5), and through
    # a model learnt on them (kelvara_predict).
    out, _ = run_octave("[~, label] = kelvara_knn(Z, y, Q, []);"
                        "[~, score] = kelvara_core('classify', [], Z, y, Q, 4, 0, 5, 1, "
                        "'off', 'knn');"
                        "model = kelvara_fit(Z, y, 'Gamma', 1, 'Standardize', false);"
                        "[predicted, shares] = kelvara_predict(model, Q);",
                        {"Z": Z, "y": y, "Q": Q}, ["label", "score", "predicted", "shares"],
                        paths=[TOOLBOX])
    knn = kelvara.KNeighborsClassifier(n_neighbors=4).fit(Z, y)
    assert np.array_equal(knn.predict(Q), out["label"].ravel())
    assert np.array_equal(bits(knn.predict_proba(Q)), bits(out["score"]))
    learner = kelvara.MetricLearner(gamma=1.0, standardize=False).fit(Z, y)
    learnt = kelvara.KNeighborsClassifier(n_neighbors=4).fit(learner.embedding_, y)
    mapped = learner.transform(Q)
    assert np.array_equal(learnt.predict(mapped), out["predicted"].ravel())
    assert np.array_equal(bits(learnt.predict_proba(mapped)), bits(out["shares"]))
    # Both hold tied votes, and ties that the lowest label would break otherwise.
    for scores in (out["score"], out["shares"]):
        assert np.any(np.sum(scores == scores.max(axis=1, keepdims=True), axis=1) > 1)
    lowest = ScikitLearnNeighbours(4, algorithm="brute").fit(Z, y).predict(Q)
    assert np.any(lowest != out["label"].ravel())


@pytest.mark.parametrize("n_jobs", [4, -1])
def test_the_same_results_at_any_n_jobs(n_jobs):
    X, y = load_data("digits")
    train, test = X[::2], X[1::2]
    one = kelvara.KNeighborsClassifier(n_neighbors=6).fit(train, y[::2])
    many = kelvara.KNeighborsClassifier(n_neighbors=6, n_jobs=n_jobs).fit(train, y[::2])
    assert np.array_equal(one.predict(test), many.predict(test))
    assert np.array_equal(bits(one.predict_proba(test)), bits(many.predict_proba(test)))
    for a, b in zip(one.kneighbors(test), many.kneighbors(test)):
        assert np.array_equal(a, b)


def test_kneighbors_are_exact_and_leave_each_training_point_out_of_its_own():
    X = np.array([[0.0, 0.0], [3.0, 4.0], [0.0, 1.0], [0.0, 1.0]])
    knn = kelvara.KNeighborsClassifier(n_neighbors=2).fit(X, [0, 1, 0, 1])
    distances, indices = knn.kneighbors([[0.0, 0.0]])
    assert indices.tolist() == [[0, 2]] and distances.tolist() == [[0.0, 1.0]]
    own = knn.kneighbors(n_neighbors=1, return_distance=False)
    assert own.tolist() == [[2], [2], [3], [2]]
    with pytest.raises(kelvara.KelvaraError, match="ask for fewer") as refused:
        knn.kneighbors(n_neighbors=4)
    assert refused.value.identifier == "kelvara:badOption"


def test_after_a_metric_learner_it_votes_in_the_learnt_space():
    X, y = load_data("iris")
    model = make_pipeline(kelvara.MetricLearner(gamma=1.0, standardize=False),
                          kelvara.KNeighborsClassifier(n_neighbors=4))
    model.fit(X[::2], y[::2])
    learner = model[0]
    alone = kelvara.KNeighborsClassifier(n_neighbors=4).fit(learner.embedding_, y[::2])
    assert np.array_equal(model.predict(X[1::2]), alone.predict(learner.transform(X[1::2])))
    assert model.score(X[1::2], y[1::2]) > 0.9


@pytest.mark.parametrize("params, said", [
    (dict(n_neighbors=0), "n_neighbors must be a positive whole number"),
    (dict(n_neighbors=2.5), "n_neighbors must be a positive whole number"),
    (dict(n_neighbors="4"), "n_neighbors must be a positive whole number"),
    (dict(n_neighbors=True), "n_neighbors must be a positive whole number"),
    (dict(n_jobs=0), "n_jobs must be None"),
    (dict(n_jobs=1.5), "n_jobs must be None"),
])
def test_bad_parameters_are_refused_at_fit(params, said):
    with pytest.raises(kelvara.KelvaraError, match=said) as refused:
        kelvara.KNeighborsClassifier(**params).fit([[0.0], [1.0]], [0, 1])
    assert refused.value.identifier == "kelvara:badOption"
    assert str(refused.value).startswith("KNeighborsClassifier: ")


def test_docstring_examples_run():
    import kelvara._neighbours
    failed, attempted = doctest.testmod(kelvara._neighbours)
    assert attempted > 0 and failed == 0
