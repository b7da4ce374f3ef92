"""The choices MetricLearner's 'auto' defaults make, pinned literally: the same
on every machine, BLAS and n_jobs (tests/toolbox/default_choices.m pins the
same choices in Octave)."""

import os
import warnings

import numpy as np
import pytest
from threadpoolctl import threadpool_limits

import kelvara
from conftest import load_data


def _copies(X, y):
    # Every point twice: copies of a held-out point sit among the training points.
    return np.vstack([X, X]), np.concatenate([y, y])


CASES = [
    # name, data, change, options, gamma, standardize, kept, kernel
    ("iris", "iris", None, {}, 1.0, False, "learnt", "linear"),
    ("wine", "wine", None, {}, 0.1, True, "discriminant", "linear"),
    ("digits", "digits", None, {}, 0.1, False, "starting", "linear"),
    ("iris rbf", "iris", None,
     {"bounds": (0.5, 4.0), "sigma": 1.5, "kernel": "rbf", "n_components": 15},
     0.1, False, "starting", "rbf"),
    ("iris copies", "iris", _copies, {}, 10.0, False, "learnt", "linear"),
    ("wine auto", "wine", None, {"kernel": "auto"}, 0.1, True, "discriminant", "linear"),
]
# How choice_reason_ starts for each metric a model may hold.
KEPT = {"learnt": "learnt: ", "starting": "kept the starting metric",
        "discriminant": "kept the within-class discriminant metric"}


@pytest.mark.parametrize("threads", sorted({1, 4, os.cpu_count() or 1}))
@pytest.mark.parametrize("name, data, change, options, gamma, standardize, kept, kernel",
                         CASES, ids=[c[0] for c in CASES])
def test_the_same_choices_at_any_thread_count(threads, name, data, change, options, gamma,
                                              standardize, kept, kernel):
    X, y = load_data(data)
    if change is not None:
        X, y = change(X, y)
    with threadpool_limits(limits=threads, user_api="blas"), warnings.catch_warnings():
        warnings.simplefilter("ignore", kelvara.DroppedTraceWarning)
        model = kelvara.MetricLearner(n_jobs=threads, **options).fit(X, y)
    assert model.options_["gamma"] == gamma
    assert model.options_["standardize"] == standardize
    assert model.learnt_ == (kept == "learnt") and model.kernel_ == kernel
    assert model.options_["kernel"] == kernel
    assert model.choice_reason_.startswith(KEPT[kept])


@pytest.mark.parametrize("draw", ["uniform", "stratified", "neighbours"])
def test_each_pair_draw_gives_a_table_of_valid_pairs(draw):
    X, y = load_data("iris")
    model = kelvara.MetricLearner(gamma=1.0, count=200, pair_draw=draw).fit(X, y)
    C = model.constraints_
    assert model.options_["pair_draw"] == draw and C.shape == (200, 4)
    i, j = C[:, 0].astype(int), C[:, 1].astype(int)
    assert np.all(i != j)
    assert np.array_equal(C[:, 2], np.where(y[i] == y[j], 1.0, -1.0))
    if draw != "uniform":
        assert set(y[i[C[:, 2] == 1]]) == set(y)


def test_an_unknown_pair_draw_is_refused():
    X, y = load_data("iris")
    with pytest.raises(kelvara.KelvaraError) as refused:
        kelvara.MetricLearner(pair_draw="nearest").fit(X, y)
    assert refused.value.identifier == "kelvara:badOption"
    assert "pair_draw" in str(refused.value)
